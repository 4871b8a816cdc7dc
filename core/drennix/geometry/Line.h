// Straight lines: the integer line A*x + B*y + C = 0 through two integer points
// and the normalised floating line a*x + b*y + c = 0 (a*a + b*b = 1) with its
// constructions, sides, projections and intersections. Side searches, crop
// hypotheses, deskew and the polygon algorithms build on them.
#pragma once

#include "core/drennix/geometry/Distance.h"
#include "core/drennix/geometry/HomogeneousPoint.h"
#include "core/drennix/geometry/Point.h"

#include <cstdint>

namespace Drennix::Geometry {

class CFPolygon;

// The integer line through p1 towards p2: A = y1 - y2, B = x2 - x1,
// C = x1*y2 - x2*y1. Its value at p is (p2 - p1) x (p - p1), positive on the
// side of the normal (A, B).
class CLine {
public:
	// The placeholder line (0, 0, 0), only to be assigned.
	constexpr CLine() = default;
	// Internal error when the points are equal or a coordinate difference
	// does not fit in 32 bits.
	CLine( const Twk::CPoint& p1, const Twk::CPoint& p2 );
	// The line of these coefficients; internal error when a = b = 0.
	CLine( int a, int b, int64_t c );

	int A() const { return a; }
	int B() const { return b; }
	int64_t C() const { return c; }
	// A*x + B*y + C, exact while the value fits in 64 bits (always for points
	// whose differences from the line's points fit in 32 bits); beyond that the
	// value saturates, keeping its sign.
	int64_t GetValue( const Twk::CPoint& p ) const;

private:
	int a = 0;
	int b = 0;
	int64_t c = 0;
};

class CFloatLine {
public:
	// The placeholder line (0, 0, 0), only to be assigned.
	constexpr CFloatLine() = default;
	// Internal error when abs(a) + abs(b) <= 1e-8; normalised.
	CFloatLine( double a, double b, double c );
	// The line through two points; internal error when they coincide within
	// the point tolerance. Normalised, with the normal (p1.y - p2.y, p2.x - p1.x).
	CFloatLine( const CFPoint& p1, const CFPoint& p2 );
	explicit CFloatLine( const CLine& line );

	// The line through p and p + direction.
	static CFloatLine CreateByDirection( const CFVector& direction, const CFPoint& p );
	// The line through p with the given normal.
	static CFloatLine CreateByNormal( const CFVector& normal, const CFPoint& p );

	// Internal error for a zero normal.
	void Normalize();

	double A() const { return a; }
	double B() const { return b; }
	double C() const { return c; }

	CFVector GetDirection() const { return CFVector( b, -a ); }
	CFVector GetNormal() const { return CFVector( a, b ); }
	bool IsVertical() const { return Abs( b ) <= SideTolerance; }
	double GetSignedDistance( const CFPoint& p ) const { return a * p.x + b * p.y + c; }
	// 0 within the side tolerance, else the sign of the signed distance.
	int GetSide( const CFPoint& p ) const;
	// The coordinate of a point along the line's direction.
	double GetProjection( const CFPoint& p ) const { return b * p.x - a * p.y; }
	CFInterval GetProjection( const CFSegment& segment ) const;
	// Internal error for a polygon without vertices.
	CFInterval GetProjection( const CFPolygon& polygon ) const;
	// The foot of the perpendicular from p.
	CFPoint ProjectPoint( const CFPoint& p ) const;
	// The point at coordinate t along the line; internal error for the placeholder line.
	CFPoint GetPoint( double t ) const;

private:
	double a = 0;
	double b = 0;
	double c = 0;
};

// Cosine of the acute angle between two lines.
double CosAngle( const CFloatLine& line1, const CFloatLine& line2 );

inline CFSquaredDistance SquaredDistance( const CFPoint& p, const CFloatLine& line )
{
	return CFSquaredDistance( Sqr( line.GetSignedDistance( p ) ) );
}

inline CFSquaredDistance SquaredDistance( const CFloatLine& line, const CFPoint& p )
{
	return SquaredDistance( p, line );
}

// The lines are not parallel.
bool HasIntersection( const CFloatLine& line1, const CFloatLine& line2 );
// The crossing as a homogeneous point with W >= 0; parallel lines give a point
// at infinity, one line twice gives its direction at infinity.
CHomogeneousPoint GetIntersection( const CFloatLine& line1, const CFloatLine& line2 );

} // namespace Drennix::Geometry
