// Lines, intersections, bisectors and motions of the strict plane geometry.
#include "core/drennix/geometry/TwoDimensionalGeometry.h"

#include <cmath>

namespace Drennix::TwoDimensionalGeometry {

using Geometry::Abs;

namespace {

CLine2D Normalized( double a, double b, double c )
{
	CLine2D line( a, b, c );
	line.Normalize();
	return line;
}

} // namespace

CLine2D::CLine2D( const CFPoint& p1, const CFPoint& p2 ) : a( p1.y - p2.y ), b( p2.x - p1.x )
{
	TWK_ASSERT( Abs( a ) + Abs( b ) > Tolerance );
	Normalize();
	// c is computed from the already scaled normal, so that the line passes through p1. Points (1,
	// 2) and (4, 2) give the normal (0, 3), scaled to (0, 1), and c = -2.
	c = -( a * p1.x + b * p1.y );
}

CLine2D CLine2D::CreateByNormal( double nx, double ny, const CFPoint& p )
{
	return CLine2D( nx, ny, -( nx * p.x + ny * p.y ) );
}

CLine2D CLine2D::CreateByDirection( double dx, double dy, const CFPoint& p )
{
	// The normal is (dy, -dx), opposite to that of the two-point constructor for the same
	// direction, so signed distances change sign between the two. Direction (1, 0) through (3, 2)
	// gives (0, -1, 2).
	return CLine2D( dy, -dx, dx * p.y - dy * p.x );
}

void CLine2D::Normalize( bool makeBNonNegative )
{
	const double n = std::sqrt( a * a + b * b );
	TWK_ASSERT( n > 0 );
	const double k = 1 / n;
	a *= k;
	b *= k;
	c *= k;
	// A vertical line has b = 0 and keeps whichever sign a has.
	if( makeBNonNegative && b < 0 ) {
		a = -a;
		b = -b;
		c = -c;
	}
}

bool CLine2D::IsNormalized() const
{
	return Abs( a * a + b * b - 1 ) <= Tolerance;
}

double GetSignedDistance( const CFPoint& p, const CLine2D& line )
{
	// This is a distance only for a normalised line; otherwise it is scaled by the length of the
	// normal.
	return line.A() * p.x + line.B() * p.y + line.C();
}

double GetSignedDistance( const Twk::CPoint& p, const CLine2D& line )
{
	return GetSignedDistance( CFPoint( p ), line );
}

CHomogeneousPoint GetIntersection( const CLine2D& line1, const CLine2D& line2 )
{
	return Geometry::CrossLines( line1.A(), line1.B(), line1.C(), line2.A(), line2.B(), line2.C(), Tolerance );
}

bool IsInfinite( const CHomogeneousPoint& point )
{
	return Abs( point.W ) <= Tolerance;
}

CFPoint ToPoint( const CHomogeneousPoint& point )
{
	TWK_ASSERT( Abs( point.W ) > Tolerance );
	const double k = 1 / point.W;
	return CFPoint( point.X * k, point.Y * k );
}

CLine2D GetBisector( const CLine2D& line1, const CLine2D& line2 )
{
	// Turning the second normal when the two disagree selects the bisector of the smaller angle
	// between them. For (0, 1, 0) and (0, -1, 4), the lines y = 0 and y = 4, the sign is -1 and
	// the sum (0, 2, -4) is the line y = 2.
	const double sign = line1.A() * line2.A() + line1.B() * line2.B() >= 0 ? 1 : -1;
	const double a = line1.A() + sign * line2.A();
	const double b = line1.B() + sign * line2.B();
	if( Abs( a ) <= Tolerance && Abs( b ) <= Tolerance ) {
		return Normalized( line1.A(), line1.B(), line1.C() );
	}
	return Normalized( a, b, line1.C() + sign * line2.C() );
}

CMotion2D::CMotion2D( double ux, double uy, const CFPoint& shift ) : ux( ux ), uy( uy ), px( shift.x ), py( shift.y )
{
	TWK_ASSERT( Abs( ux * ux + uy * uy - 1 ) <= Tolerance );
}

CLine2D CMotion2D::TransformLine( const CLine2D& line ) const
{
	const double a = line.A();
	const double b = line.B();
	// The normal is rotated, and c changes by the shift's product with the rotated normal. Without
	// rotation, the shift (3, 0) takes x = 1, that is (1, 0, -1), to (1, 0, -4), or x = 4.
	return Normalized( uy * a + ux * b, uy * b - ux * a, line.C() - ( px * uy - py * ux ) * a - ( px * ux + py * uy ) * b );
}

CLine2D CMotion2D::InverseTransformLine( const CLine2D& line ) const
{
	const double a = line.A();
	const double b = line.B();
	// Undoes TransformLine by rotating the normal back with the transposed matrix, which is the
	// inverse only because (ux, uy) has unit length.
	return Normalized( uy * a - ux * b, ux * a + uy * b, line.C() + px * a + py * b );
}

} // namespace Drennix::TwoDimensionalGeometry
