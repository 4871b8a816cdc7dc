// Integer-point line crossings, angles and the quick segment test. Products
// are taken wide enough for any int32 coordinates.
#include "image/regions/LinesGeometry.h"

#include "core/drennix/geometry/ExactArithmetic.h"

#include <cmath>
#include <numbers>

namespace Image::LinesGeometry {

using Drennix::Geometry::RoundToInt;
using Drennix::Geometry::Exact::CVector64;
using Drennix::Geometry::Exact::Int128;

namespace {

constexpr double DegreesPerRadian = 180 / std::numbers::pi;

// +1 for a positive value, -1 otherwise (zero counts as negative).
int SignOf( Int128 value )
{
	return value > 0 ? 1 : -1;
}

// The sign of (a - o) x (b - o).
int TurnSign( const Twk::CPoint& o, const Twk::CPoint& a, const Twk::CPoint& b )
{
	return SignOf( Drennix::Geometry::Exact::Cross( CVector64( o, a ), CVector64( o, b ) ) );
}

// The ranges are closed and their ends may come in either order: 0 to 5 and 9 to 5 overlap, since
// the larger minimum 5 is not above the smaller maximum 5.
bool ExtentsOverlap( int a0, int a1, int b0, int b1 )
{
	return std::max( std::min( a0, a1 ), std::min( b0, b1 ) ) <= std::min( std::max( a0, a1 ), std::max( b0, b1 ) );
}

} // namespace

// Solves the two line equations by determinants; the crossing may lie outside both segments. For
// (0, 0)-(4, 4) and (0, 4)-(4, 0), det is -32, c12 is 0 and c34 is -16, so x and y are both -64 /
// -32 = 2.
Twk::CPoint GetLinesIntersection( const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3, const Twk::CPoint& p4 )
{
	const CVector64 d1( p2, p1 );
	const CVector64 d3( p4, p3 );
	const Int128 det = Int128( d3.y ) * d1.x - Int128( d3.x ) * d1.y;
	TWK_ASSERT( det != 0 );
	const Int128 c12 = Int128( p1.x ) * p2.y - Int128( p2.x ) * p1.y;
	const Int128 c34 = Int128( p3.x ) * p4.y - Int128( p3.y ) * p4.x;
	// The numerator stays an exact integer until this conversion, so cancellation between the two
	// products loses no digits.
	const double x = static_cast<double>( c12 * d3.x - c34 * d1.x ) / static_cast<double>( det );
	const double y = static_cast<double>( c12 * d3.y - c34 * d1.y ) / static_cast<double>( det );
	return Twk::CPoint( RoundToInt( x ), RoundToInt( y ) );
}

double GetAngleAtVertex( const Twk::CPoint& vertex, const Twk::CPoint& a, const Twk::CPoint& b )
{
	if( a == vertex || b == vertex ) {
		return 0;
	}
	const CVector64 u( vertex, b );
	const CVector64 w( vertex, a );
	const double ux = static_cast<double>( u.x ), uy = static_cast<double>( u.y );
	const double wx = static_cast<double>( w.x ), wy = static_cast<double>( w.y );
	const double c = ( ux * wx + uy * wy ) / ( std::sqrt( ux * ux + uy * uy ) * std::sqrt( wx * wx + wy * wy ) );
	// Rounding can carry the cosine past 1 or -1, where acos gives NaN.
	if( c >= 1 || c <= -1 ) {
		return 0;
	}
	return std::acos( c );
}

double GetDirectionAngle( int dx, int dy )
{
	if( dx == 0 && dy == 0 ) {
		return 0;
	}
	const double x = dx;
	const double y = dy;
	const double angle = std::acos( x / std::sqrt( x * x + y * y ) ) * DegreesPerRadian;
	// The arccosine covers only 0 to 180, so the sign of dy picks the half turn: (0, -1) gives 90,
	// then 360 - 90 = 270.
	return dy >= 0 ? angle : 360 - angle;
}

double GetAngleBetweenSegments( const Twk::CPoint& p0, const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3 )
{
	using namespace Drennix::Geometry::Exact;
	const CVector64 u( p0, p1 );
	const CVector64 w( p2, p3 );
	if( u.IsZero() || w.IsZero() ) {
		return 0;
	}
	const double lengths = std::sqrt( static_cast<double>( SquaredLength( w ) ) ) * std::sqrt( static_cast<double>( SquaredLength( u ) ) );
	const double c = static_cast<double>( Dot( u, w ) ) / lengths;
	// Guards acos against rounding, as in GetAngleAtVertex, but opposite directions give 180 here,
	// not 0.
	if( c > 1 ) {
		return 0;
	}
	if( c < -1 ) {
		return 180;
	}
	return std::acos( c ) * DegreesPerRadian;
}

bool SegmentsIntersect( const Twk::CPoint& p0, const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3 )
{
	if( !ExtentsOverlap( p0.x, p1.x, p2.x, p3.x ) || !ExtentsOverlap( p0.y, p1.y, p2.y, p3.y ) ) {
		return false;
	}
	// Both ends of the second segment on one side of the first rule out a crossing. SignOf never
	// answers 0, so each product is 1 or -1.
	if( TurnSign( p3, p0, p1 ) * TurnSign( p2, p0, p1 ) > 0 ) {
		return false;
	}
	// Now the ends of the first segment must lie on different sides of the second. Collinear
	// segments give a zero cross product at every end, so each sign is -1 and the test above
	// already answers false, even if they overlap.
	return TurnSign( p0, p2, p3 ) * TurnSign( p1, p2, p3 ) < 0;
}

} // namespace Image::LinesGeometry
