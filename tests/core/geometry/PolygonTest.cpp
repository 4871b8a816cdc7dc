// Polygons with shared copy-on-write bodies, fixed quadrangles and the array
// helpers of the polygon algorithms.
#include "core/drennix/geometry/ArrayExt.h"
#include "core/drennix/geometry/FixedPolygon.h"
#include "core/drennix/geometry/Polygon.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::FPolygon;
using GeometryTest::MaxInt;
using GeometryTest::Points;
using GeometryTest::Polygon;
using GeometryTest::Vertices;

TEST( GeometryPolygonTest, CopiesShareTheBodyUntilTheFirstChange )
{
	CPolygon first = Polygon( { { 0, 0 }, { 1, 0 }, { 1, 1 } } );
	CPolygon copy = first;
	EXPECT_EQ( first.GetBody(), copy.GetBody() );
	EXPECT_EQ( first.GetBody()->RefCount(), 2 );
	// The body is shared here, so the change must first give copy a body of its own. Both counts
	// then drop to 1 and first keeps its three vertices.
	copy.Add( Twk::CPoint( 0, 1 ) );
	EXPECT_NE( first.GetBody(), copy.GetBody() );
	EXPECT_EQ( first.GetBody()->RefCount(), 1 );
	EXPECT_EQ( copy.GetBody()->RefCount(), 1 );
	EXPECT_EQ( Vertices( first ), Points<Twk::CPoint>( { { 0, 0 }, { 1, 0 }, { 1, 1 } } ) );
	EXPECT_EQ( copy.Size(), 4 );
	// A sole owner writes in place.
	const auto* body = copy.GetBody();
	copy.SetAt( 0, Twk::CPoint( -1, -1 ) );
	EXPECT_EQ( copy.GetBody(), body );
}

TEST( GeometryPolygonTest, MovedFromPolygonsReadEmptyAndRefuseWriting )
{
	CFPolygon source = FPolygon( { { 0, 0 }, { 1, 0 } } );
	CFPolygon target = std::move( source );
	EXPECT_EQ( target.Size(), 2 );
	EXPECT_EQ( source.Size(), 0 );
	// Reading a moved-from polygon gives size 0, but writing is refused until it has been assigned
	// again, as below.
	EXPECT_INTERNAL_ERROR( source.MakeUnique() );
	EXPECT_INTERNAL_ERROR( source.Add( CFPoint( 1, 1 ) ) );
	source = target;
	EXPECT_EQ( source.Size(), 2 );
}

TEST( GeometryPolygonTest, FloatingRectanglePolygon )
{
	const CFPolygon polygon( CFRect( 0, 0, 4, 2 ) );
	EXPECT_EQ( Vertices( polygon ), Points<CFPoint>( { { 0, 0 }, { 4, 0 }, { 4, 2 }, { 0, 2 } } ) );
	EXPECT_EQ( polygon.GetArea(), 8 );
	// The mean of the four vertices: x = (0 + 4 + 4 + 0) / 4 and y = (0 + 0 + 2 + 2) / 4.
	EXPECT_EQ( polygon.GetVerticesCenter(), CFPoint( 2, 1 ) );
	EXPECT_EQ( polygon.BoundingRect(), CFRect( 0, 0, 4, 2 ) );
	// Side 3 closes the polygon from the last vertex to the first. Valid indices end there, so 4
	// is refused.
	EXPECT_EQ( polygon.GetSide( 3 ), CFSegment( CFPoint( 0, 2 ), CFPoint( 0, 0 ) ) );
	EXPECT_INTERNAL_ERROR( polygon.GetSide( 4 ) );
}

TEST( GeometryPolygonTest, IntegerBoundingRectangles )
{
	CPolygon polygon = Polygon( { { 0, 0 }, { 10, 0 }, { 10, 5 } } );
	Twk::CRect computed;
	// The two calls differ for integers: GetBoundingRect returns the largest coordinates
	// themselves, (10, 5), while BoundingRect ends one past them, at (11, 6).
	polygon.GetBoundingRect( computed );
	EXPECT_EQ( computed, Twk::CRect( 0, 0, 10, 5 ) );
	EXPECT_EQ( polygon.BoundingRect(), Twk::CRect( 0, 0, 11, 6 ) );
	// Added after the rectangle has been asked for, so an outdated answer would show. The new
	// vertex moves the left edge to -3 and the bottom to 7 + 1 = 8.
	polygon.Add( Twk::CPoint( -3, 7 ) );
	EXPECT_EQ( polygon.BoundingRect(), Twk::CRect( -3, 0, 11, 8 ) );
	EXPECT_EQ( CPolygon().BoundingRect(), Twk::CRect() );
	polygon.DeleteAll();
	EXPECT_EQ( polygon.BoundingRect(), Twk::CRect() );
	// One past the largest coordinate saturates at the int32 limit.
	EXPECT_EQ( Polygon( { { MaxInt, MaxInt } } ).BoundingRect(), Twk::CRect( MaxInt, MaxInt, MaxInt, MaxInt ) );
	CFRect floating;
	CFPolygon().GetBoundingRect( floating );
	EXPECT_EQ( floating, CFRect() );
	// Floating rectangles end at the largest coordinate itself, without the extra unit of the
	// integer ones.
	EXPECT_EQ( FPolygon( { { 1, 2 }, { -1, 5 } } ).BoundingRect(), CFRect( -1, 2, 1, 5 ) );
}

TEST( GeometryPolygonTest, AreasAndCentres )
{
	EXPECT_EQ( FPolygon( { { 0, 0 }, { 2, 0 } } ).GetArea(), 0 );
	EXPECT_EQ( FPolygon( { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } ).GetArea(), 1 );
	// The same square in the opposite order: the area does not take a sign from the direction of
	// the vertices.
	EXPECT_EQ( FPolygon( { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } } ).GetArea(), 1 );
	// A non-convex simple polygon: the fan still gives its area.
	EXPECT_EQ( FPolygon( { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 2, 1 }, { 0, 4 } } ).GetArea(), 10 );
	// The mean over no vertices is not a number, so callers must rule out an empty polygon first.
	EXPECT_TRUE( std::isnan( CFPolygon().GetVerticesCenter().x ) );
}

TEST( GeometryPolygonTest, ConversionsRoundHalfAwayFromZero )
{
	// The halves tell the rounding rules apart: 2.5 must give 3, where rounding to even would give
	// 2, and -0.5 must give -1.
	const CFPolygon floating = FPolygon( { { 0.5, -0.5 }, { 2.5, 0.4 }, { 2.6, 3.5 }, { -1.5, 3.49 } } );
	const CFixedPolygon<CPolygon, 4> quadrangle( floating );
	EXPECT_EQ( Vertices( quadrangle ), Points<Twk::CPoint>( { { 1, -1 }, { 3, 0 }, { 3, 4 }, { -2, 3 } } ) );
	// The source must have exactly four vertices. The extra parentheses keep the comma of the
	// template arguments from splitting the macro argument.
	EXPECT_INTERNAL_ERROR( ( CFixedPolygon<CPolygon, 4>( FPolygon( { { 0, 0 }, { 1, 1 }, { 2, 0 } } ) ) ) );
	// A fixed polygon has all its vertices from the start, set to zero, and an assignment of
	// another size is refused.
	CFixedPolygon<CFPolygon, 4> fixed;
	EXPECT_EQ( Vertices( fixed ), Points<CFPoint>( { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } ) );
	EXPECT_INTERNAL_ERROR( fixed = FPolygon( { { 0, 0 } } ) );
	EXPECT_EQ( Vertices( CFixedPolygon<CPolygon, 4>() ).size(), 4u );
	// Converting back keeps the rounded values: the last vertex was (-1.5, 3.49) and stays (-2,
	// 3).
	const CFPolygon back( quadrangle );
	EXPECT_EQ( back[3], CFPoint( -2, 3 ) );
}

TEST( GeometryPolygonTest, ManyVerticesGrowBeyondTheInlineRoom )
{
	CFPolygon polygon;
	for( int i = 0; i < 100; i++ ) {
		polygon.Add( CFPoint( i, i * i ) );
	}
	const CFPolygon copy = polygon;
	// The body is shared with copy, so the deletion must work on a separate one. There the
	// vertices move down by one, which puts vertex 99 at index 98, while copy keeps its first
	// vertex.
	polygon.DeleteAt( 0 );
	EXPECT_EQ( polygon.Size(), 99 );
	EXPECT_EQ( copy.Size(), 100 );
	EXPECT_EQ( polygon[98], CFPoint( 99, 99 * 99 ) );
	EXPECT_EQ( copy[0], CFPoint( 0, 0 ) );
}

TEST( GeometryArrayExtTest, RotateReverseAndSortByKeys )
{
	// The rotation is to the left: the element at index k comes first. Shifts wrap at the size, so
	// with five elements 7 acts as 2 and 5 changes nothing.
	const struct {
		int k;
		std::vector<char> expected;
	} rotations[] = {
		{ 0, { 'a', 'b', 'c', 'd', 'e' } },
		{ 2, { 'c', 'd', 'e', 'a', 'b' } },
		{ 7, { 'c', 'd', 'e', 'a', 'b' } },
		{ 5, { 'a', 'b', 'c', 'd', 'e' } },
	};
	for( const auto& r : rotations ) {
		std::vector<char> array = { 'a', 'b', 'c', 'd', 'e' };
		Drennix::RotateArray( array, r.k );
		EXPECT_EQ( array, r.expected ) << r.k;
	}
	std::vector<char> array = { 'a', 'b', 'c' };
	std::vector<char> empty;
	EXPECT_INTERNAL_ERROR( Drennix::RotateArray( array, -1 ) );
	// With no elements there is no size to wrap the shift by, so even a valid shift is refused.
	EXPECT_INTERNAL_ERROR( Drennix::RotateArray( empty, 1 ) );
	// The range is half-open: indices 1 and 2 are reversed and 3 is the end. An end before the
	// start, or past the size, is refused.
	Drennix::ReverseArray( array, 1, 3 );
	EXPECT_EQ( array, ( std::vector<char>{ 'a', 'c', 'b' } ) );
	EXPECT_INTERNAL_ERROR( Drennix::ReverseArray( array, 2, 1 ) );
	EXPECT_INTERNAL_ERROR( Drennix::ReverseArray( array, 0, 4 ) );

	for( const int size : { 5, 40 } ) {
		std::vector<double> keys;
		std::vector<CFPoint> points;
		for( int i = 0; i < size; i++ ) {
			// 7 has no common factor with 5 or 40, so the keys are each of 0 to size - 1 once, out
			// of order: 0, 2, 4, 1, 3 for size 5. Sorted, key i must be i.
			keys.push_back( ( i * 7 ) % size );
			// The point carries its key as x, which shows afterwards that the points were moved
			// along with their keys.
			points.emplace_back( keys.back(), i );
		}
		Drennix::SortByKeys( keys, points );
		for( int i = 0; i < size; i++ ) {
			EXPECT_EQ( keys[i], i );
			EXPECT_EQ( points[i].x, i );
		}
	}
	// Two keys for three points: arrays of different length cannot be paired.
	std::vector<double> keys = { 1, 2 };
	std::vector<CFPoint> points( 3 );
	EXPECT_INTERNAL_ERROR( Drennix::SortByKeys( keys, points ) );
}

} // namespace
