// A small strict plane geometry with the tolerance 1e-15: lines as triples
// (a, b, c), their intersections as homogeneous points, bisectors, signed
// distances and rigid motions of lines. The receipts rectangle generator builds
// the sides of its hypotheses with it.
#pragma once

#include "core/drennix/geometry/HomogeneousPoint.h"
#include "core/drennix/geometry/Point.h"

namespace Drennix::TwoDimensionalGeometry {

using Geometry::CFPoint;
using Geometry::CHomogeneousPoint;

inline constexpr double Tolerance = 1e-15;

// The line a*x + b*y + c = 0.
class CLine2D {
public:
	constexpr CLine2D() = default;
	constexpr CLine2D( double a, double b, double c ) : a( a ), b( b ), c( c ) {}
	// The normalised line through two points; internal error when they
	// coincide within 1e-15 (L1 distance).
	CLine2D( const CFPoint& p1, const CFPoint& p2 );

	// Not normalised.
	static CLine2D CreateByNormal( double nx, double ny, const CFPoint& p );
	static CLine2D CreateByDirection( double dx, double dy, const CFPoint& p );

	// Scales to a unit normal (internal error for a zero normal); with
	// makeBNonNegative a negative b afterwards negates all three values.
	void Normalize( bool makeBNonNegative = false );
	bool IsNormalized() const;

	double A() const { return a; }
	double B() const { return b; }
	double C() const { return c; }

private:
	double a = 0;
	double b = 0;
	double c = 0;
};

double GetSignedDistance( const CFPoint& p, const CLine2D& line );
double GetSignedDistance( const Twk::CPoint& p, const CLine2D& line );
// W >= 0; one line twice gives (-b, a, 0).
CHomogeneousPoint GetIntersection( const CLine2D& line1, const CLine2D& line2 );
bool IsInfinite( const CHomogeneousPoint& point );
// Internal error for a point at infinity.
CFPoint ToPoint( const CHomogeneousPoint& point );
// The normalised bisector of two normalised lines, taken between their
// normals when these agree (sum) and otherwise with one normal turned (difference).
CLine2D GetBisector( const CLine2D& line1, const CLine2D& line2 );

// A rigid motion: the unit rotation vector (ux, uy), (0, 1) for none, and a shift.
class CMotion2D {
public:
	// Internal error unless (ux, uy) is a unit vector within 1e-15.
	CMotion2D( double ux, double uy, const CFPoint& shift );

	// The line in moved coordinates, normalised.
	CLine2D TransformLine( const CLine2D& line ) const;
	CLine2D InverseTransformLine( const CLine2D& line ) const;

private:
	double ux;
	double uy;
	double px;
	double py;
};

} // namespace Drennix::TwoDimensionalGeometry
