// Construction, corner ordering, convexity and area of quadrangles.
#include "image/toolkit/Quadrangle.h"

#include "core/drennix/geometry/ArrayExt.h"
#include "core/drennix/geometry/ExactArithmetic.h"
#include "core/drennix/geometry/Line.h"

#include <cstdint>

namespace Image {

using namespace Drennix::Geometry;

namespace {

constexpr int CornerCount = 4;

// Orders the corners by angle around their centre (clockwise on the image)
// starting at the top-left one: the smallest x + y, then the smaller y.
template<class TPolygon>
bool SortCorners( TPolygon& quadrangle, const CFPolygon& floating )
{
	TWK_ASSERT( quadrangle.Size() == CornerCount );
	const CFPoint center = floating.GetVerticesCenter();
	double keys[CornerCount];
	typename TPolygon::CPointType corners[CornerCount];
	for( int i = 0; i < CornerCount; i++ ) {
		const CFVector v( center, floating[i] );
		// A corner at the centre has no angle to sort by. Leaving here, before the first SetAt,
		// keeps the quadrangle as it was.
		if( v.SquaredLength() < SquaredTolerance ) {
			return false;
		}
		keys[i] = Angle( CFVector( 1, 0 ), v );
		corners[i] = quadrangle[i];
	}
	Drennix::SortByKeys( keys, corners );
	int start = 0;
	for( int i = 1; i < CornerCount; i++ ) {
		// Summed as doubles, since x + y of large integer corners could overflow an int.
		const auto sum = static_cast<double>( corners[i].x ) + corners[i].y;
		const auto startSum = static_cast<double>( corners[start].x ) + corners[start].y;
		// The tie matters for a diamond: of (5, 0) and (0, 5), both with sum 5, the upper (5, 0)
		// becomes corner 0.
		if( sum < startSum || ( sum == startSum && corners[i].y < corners[start].y ) ) {
			start = i;
		}
	}
	// Rotates without changing the cyclic order: start = 3 writes the sorted corners 3, 0, 1, 2.
	for( int k = 0; k < CornerCount; k++ ) {
		quadrangle.SetAt( k, corners[( start + k ) % CornerCount] );
	}
	return true;
}

} // namespace

double GetPolygonArea( const CPolygon& polygon )
{
	const int n = polygon.Size();
	if( n < 3 ) {
		return 0;
	}
	double sum = 0;
	for( int i = 0; i < n; i++ ) {
		const CSegment side = polygon.GetSide( i );
		// Coordinates are widened to 64 bits before adding or subtracting, so extreme values don't
		// overflow. The rectangle (0, 0) to (4, 3) gets 24 from its bottom side and 0 from the
		// others, hence area 12.
		sum += static_cast<double>( int64_t{ side.first.y } + side.second.y ) * static_cast<double>( int64_t{ side.first.x } - side.second.x );
	}
	return Abs( sum ) / 2;
}

CIntQuadrangle QuadrangleFromRect( const Twk::CRect& rect )
{
	CIntQuadrangle quadrangle;
	quadrangle.SetAt( 0, Twk::CPoint( rect.left, rect.top ) );
	quadrangle.SetAt( 1, Twk::CPoint( rect.right, rect.top ) );
	quadrangle.SetAt( 2, Twk::CPoint( rect.right, rect.bottom ) );
	quadrangle.SetAt( 3, Twk::CPoint( rect.left, rect.bottom ) );
	return quadrangle;
}

// Kinds are one ahead of the side numbers: kind k ends at corner k, so QSK_Left (0) is side 3 and
// QSK_Top (1) is side 0.
CSegment GetQuadrangleSide( const CPolygon& quadrangle, int kind )
{
	TWK_ASSERT( quadrangle.Size() == CornerCount );
	switch( kind ) {
		case QSK_Left:
			return CSegment( quadrangle[3], quadrangle[0] );
		case QSK_Top:
			return CSegment( quadrangle[0], quadrangle[1] );
		case QSK_Right:
			return CSegment( quadrangle[1], quadrangle[2] );
		case QSK_Bottom:
			return CSegment( quadrangle[2], quadrangle[3] );
		default:
			TWK_INTERNAL_ERROR( "unknown quadrangle side kind" );
	}
}

bool SortQuadrangleCorners( CPolygon& quadrangle )
{
	TWK_ASSERT( quadrangle.Size() == CornerCount );
	// Sorting must come first because the convexity test depends on corner order. When only that
	// test fails, the corners stay reordered although the answer is false.
	return SortCorners( quadrangle, CFPolygon( quadrangle ) ) && IsConvexQuadrangle( quadrangle );
}

bool SortFloatQuadrangleCorners( CFPolygon& quadrangle )
{
	TWK_ASSERT( quadrangle.Size() == CornerCount );
	const CFPolygon original = quadrangle;
	return SortCorners( quadrangle, original ) && IsConvexFloatQuadrangle( quadrangle );
}

bool IsConvexQuadrangle( const CPolygon& q )
{
	TWK_ASSERT( q.Size() == CornerCount );
	// Equal opposite corners leave a diagonal without a direction, so no side could be told.
	if( q[1] == q[3] || q[0] == q[2] ) {
		return false;
	}
	using Exact::LineValue;
	// Each diagonal must strictly separate the other two corners. In (0, 0), (4, 0), (1, 1), (0,
	// 4) corners 0 and 2 lie on the same side of x + y = 4, so it fails; the fixed signs also
	// reject the reverse order.
	return LineValue( q[3], q[1], q[0] ) < 0 && LineValue( q[3], q[1], q[2] ) > 0 && LineValue( q[0], q[2], q[1] ) < 0
		&& LineValue( q[0], q[2], q[3] ) > 0;
}

bool IsConvexFloatQuadrangle( const CFPolygon& q )
{
	TWK_ASSERT( q.Size() == CornerCount );
	if( IsEqual( q[1], q[3] ) || IsEqual( q[0], q[2] ) ) {
		return false;
	}
	const CFloatLine line31( q[3], q[1] );
	const CFloatLine line02( q[0], q[2] );
	return line31.GetSide( q[0] ) == -1 && line31.GetSide( q[2] ) == 1 && line02.GetSide( q[1] ) == -1 && line02.GetSide( q[3] ) == 1;
}

} // namespace Image
