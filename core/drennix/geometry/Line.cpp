// Integer and floating lines and their intersections.
#include "core/drennix/geometry/Line.h"

#include "core/drennix/geometry/ExactArithmetic.h"

#include <climits>
#include <cmath>

namespace Drennix::Geometry {

namespace {

// Integer lines keep exact coefficients, while floating lines are scaled to a unit normal on
// construction. Signed distances, projections, angles and crossings of floating lines then need no
// division by a length. The scaling is also what lets fixed tolerances mean the same for every
// line, however far apart its defining points were.
int NarrowDifference( int64_t difference )
{
	TWK_ASSERT( difference >= INT_MIN && difference <= INT_MAX );
	return static_cast<int>( difference );
}

} // namespace

CLine::CLine( const Twk::CPoint& p1, const Twk::CPoint& p2 ) :
	a( NarrowDifference( int64_t{ p1.y } - p2.y ) ),
	b( NarrowDifference( int64_t{ p2.x } - p1.x ) ),
	c( int64_t{ p1.x } * p2.y - int64_t{ p2.x } * p1.y )
{
	TWK_ASSERT( !( p1 == p2 ) );
}

CLine::CLine( int a, int b, int64_t c ) : a( a ), b( b ), c( c )
{
	TWK_ASSERT( a != 0 || b != 0 );
}

int64_t CLine::GetValue( const Twk::CPoint& p ) const
{
	// The sum is formed in 128 bits because it can leave 64 bits; clamping afterwards preserves
	// the side of the line.
	const Exact::Int128 value = Exact::Int128( a ) * p.x + Exact::Int128( b ) * p.y + c;
	if( value > INT64_MAX ) {
		return INT64_MAX;
	}
	if( value < INT64_MIN ) {
		return INT64_MIN;
	}
	return static_cast<int64_t>( value );
}

CFloatLine::CFloatLine( double a, double b, double c ) : a( a ), b( b ), c( c )
{
	TWK_ASSERT( Abs( a ) + Abs( b ) > PointTolerance );
	Normalize();
}

CFloatLine::CFloatLine( const CFPoint& p1, const CFPoint& p2 ) : a( p1.y - p2.y ), b( p2.x - p1.x )
{
	TWK_ASSERT( Abs( a ) + Abs( b ) > PointTolerance );
	// Uses the unscaled a and b, so Normalize must come after it. Points (0, 0) and (4, 0) give
	// (0, 4, 0), then (0, 1, 0), and (1, 3) lies at distance 3.
	c = -( a * p1.x + b * p1.y );
	Normalize();
}

CFloatLine::CFloatLine( const CLine& line ) :
	CFloatLine( static_cast<double>( line.A() ), static_cast<double>( line.B() ), static_cast<double>( line.C() ) )
{
}

CFloatLine CFloatLine::CreateByDirection( const CFVector& direction, const CFPoint& p )
{
	return CFloatLine( p, p + direction );
}

CFloatLine CFloatLine::CreateByNormal( const CFVector& normal, const CFPoint& p )
{
	// The normal is turned into a direction whose own normal, by the two-point constructor, is the
	// given one again, sign included.
	return CFloatLine( p, p + CFVector( normal.y, -normal.x ) );
}

void CFloatLine::Normalize()
{
	const double n = std::sqrt( a * a + b * b );
	TWK_ASSERT( n > 0 );
	const double k = 1 / n;
	a *= k;
	b *= k;
	c *= k;
}

int CFloatLine::GetSide( const CFPoint& p ) const
{
	const double value = GetSignedDistance( p );
	if( Abs( value ) <= SideTolerance ) {
		return 0;
	}
	return value > 0 ? 1 : -1;
}

CFInterval CFloatLine::GetProjection( const CFSegment& segment ) const
{
	const double start = GetProjection( segment.Start() );
	const double end = GetProjection( segment.End() );
	// The segment may run against the line's direction, so its ends are put in order.
	return CFInterval( Min( start, end ), Max( start, end ) );
}

CFPoint CFloatLine::ProjectPoint( const CFPoint& p ) const
{
	// The two lines have perpendicular unit normals, so W is about 1 and ToPoint can't meet a
	// point at infinity.
	const CFloatLine perpendicular( p, p + GetNormal() );
	return GetIntersection( perpendicular, *this ).ToPoint();
}

CFPoint CFloatLine::GetPoint( double t ) const
{
	TWK_ASSERT( a != 0 || b != 0 );
	// Starts at the foot of the perpendicular from the origin, (-a*c, -b*c), and goes t along (b,
	// -a); GetProjection of the result gives t back.
	return CFPoint( b * t - a * c, -b * c - a * t );
}

double CosAngle( const CFloatLine& line1, const CFloatLine& line2 )
{
	// Rounding can push the product of unit normals just above 1, which would break a later
	// arccosine.
	return Min( 1.0, Abs( line1.A() * line2.A() + line1.B() * line2.B() ) );
}

bool HasIntersection( const CFloatLine& line1, const CFloatLine& line2 )
{
	// For unit normals this is the sine of the angle between the lines, so the tolerance is an
	// angular one.
	return Abs( line1.A() * line2.B() - line2.A() * line1.B() ) > ParallelTolerance;
}

CHomogeneousPoint GetIntersection( const CFloatLine& line1, const CFloatLine& line2 )
{
	return CrossLines( line1.A(), line1.B(), line1.C(), line2.A(), line2.B(), line2.C(), InfinityTolerance );
}

} // namespace Drennix::Geometry
