// The common polygon of two convex floating polygons: the worked degenerate
// contacts, and areas against a rasterised count on seeded random polygons.
#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/FloatConvexPolygonAlgorithms.h"

#include "tests/core/geometry/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::FPolygon;
using GeometryTest::NearVertices;

// The result starts with a stray vertex, so an algorithm that appended to it, or left it untouched
// for an empty intersection, would fail.
CFPolygon Intersect( const CFPolygon& p, const CFPolygon& q )
{
	CFPolygon result = FPolygon( { { 9, 9 } } );
	IntersectConvexPolygons( result, p, q );
	return result;
}

// The interior lies on the positive side of each edge, the order IsInside relies on.
const CFPolygon Square = FPolygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } );

TEST( GeometryPolygonIntersectionTest, WorkedExamples )
{
	// The expected lists fix the starting vertex as well as the order, because NearVertices
	// compares index by index. Contact along a side or in one vertex has no area and must give an
	// empty polygon.
	const struct {
		const char* name;
		CFPolygon q;
		std::initializer_list<CFPoint> expected;
	} cases[] = {
		{ "overlapping squares", FPolygon( { { 1, 1 }, { 3, 1 }, { 3, 3 }, { 1, 3 } } ), { { 2, 1 }, { 2, 2 }, { 1, 2 }, { 1, 1 } } },
		{ "itself", Square, { { 2, 0 }, { 2, 2 }, { 0, 2 }, { 0, 0 } } },
		{ "diamond through the corners", FPolygon( { { 1, -1 }, { 3, 1 }, { 1, 3 }, { -1, 1 } } ), { { 2, 0 }, { 2, 2 }, { 0, 2 }, { 0, 0 } } },
		{ "disjoint", FPolygon( { { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 6 } } ), {} },
		{ "shared side", FPolygon( { { 2, 0 }, { 4, 0 }, { 4, 2 }, { 2, 2 } } ), {} },
		{ "touching vertex", FPolygon( { { 2, 2 }, { 4, 2 }, { 4, 4 }, { 2, 4 } } ), {} },
		{ "empty", CFPolygon(), {} },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.name );
		EXPECT_TRUE( NearVertices( Intersect( Square, c.q ), c.expected ) );
	}
}

TEST( GeometryPolygonIntersectionTest, ContainedPolygonIsSharedAsItIs )
{
	// Lies strictly inside Square, so no sides cross. Both argument orders are tried because
	// either operand may be the contained one.
	const CFPolygon inner = FPolygon( { { 0.5, 0.5 }, { 1.5, 0.5 }, { 1.5, 1.5 }, { 0.5, 1.5 } } );
	const CFPolygon first = Intersect( Square, inner );
	// Equal body pointers show that the result shares the inner polygon's body and is not a
	// rebuilt copy with equal vertices.
	EXPECT_EQ( first.GetBody(), inner.GetBody() );
	const CFPolygon second = Intersect( inner, Square );
	EXPECT_EQ( second.GetBody(), inner.GetBody() );
}

// Inside or on a convex polygon in hull order (interior on the positive side).
bool IsInside( const CFPolygon& polygon, const CFPoint& p, double tolerance )
{
	const int n = polygon.Size();
	for( int i = 0; i < n; i++ ) {
		const CFPoint& a = polygon[i];
		// The modulo joins the last vertex to the first, so the closing edge is tested too.
		const CFPoint& b = polygon[( i + 1 ) % n];
		const double cross = ( b.x - a.x ) * ( p.y - a.y ) - ( b.y - a.y ) * ( p.x - a.x );
		// The cross product is the signed distance from the edge times the edge length. Scaling
		// the tolerance by that length keeps it a plain distance: for an edge of length 10, a
		// tolerance of 1e-7 admits cross products down to -1e-6.
		if( cross < -tolerance * std::hypot( b.x - a.x, b.y - a.y ) ) {
			return false;
		}
	}
	return true;
}

// The sum includes the side from the last vertex back to the first, which GetSide returns for the
// last index.
double Perimeter( const CFPolygon& polygon )
{
	double sum = 0;
	for( int i = 0; i < polygon.Size(); i++ ) {
		const CFSegment side = polygon.GetSide( i );
		sum += std::sqrt( side.Direction().SquaredLength() );
	}
	return sum;
}

// Takes the hull of 3 to 10 random points. Equal or collinear points, likelier on the grid, can
// leave fewer than 3 vertices, so callers must check the size.
CFPolygon RandomConvexPolygon( std::mt19937& random, bool onGrid, double size )
{
	std::uniform_real_distribution<double> coordinate( 0, size );
	std::uniform_int_distribution<int> gridCoordinate( 0, static_cast<int>( size ) );
	CFPolygon polygon;
	const int count = 3 + static_cast<int>( random() % 8 );
	for( int i = 0; i < count; i++ ) {
		if( onGrid ) {
			// Drawn before the call to keep the order of x and y fixed, as in RandomPoints.
			const double x = gridCoordinate( random );
			polygon.Add( CFPoint( x, gridCoordinate( random ) ) );
		} else {
			const double x = coordinate( random );
			polygon.Add( CFPoint( x, coordinate( random ) ) );
		}
	}
	MakeConvexHull( polygon.MakeUnique() );
	return polygon;
}

TEST( GeometryPolygonIntersectionTest, AreaMatchesARasterisedCount )
{
	constexpr double size = 10;
	// A power of two, so the 320 cells per axis and the area of a cell are exact in floating
	// point.
	constexpr double step = 1.0 / 32;
	constexpr int cells = static_cast<int>( size / step );
	// One generator with a fixed seed feeds both passes, so changing the number of draws in the
	// first also changes the polygons of the second.
	std::mt19937 random( 4242 );
	for( const bool onGrid : { false, true } ) {
		int compared = 0;
		for( int trial = 0; trial < 120; trial++ ) {
			SCOPED_TRACE( ::testing::Message() << ( onGrid ? "grid" : "general" ) << " trial " << trial );
			const CFPolygon p = RandomConvexPolygon( random, onGrid, size );
			const CFPolygon q = RandomConvexPolygon( random, onGrid, size );
			// Such a hull encloses no area, so the pair is skipped and not counted as compared.
			if( p.Size() < 3 || q.Size() < 3 ) {
				continue;
			}
			const CFPolygon common = Intersect( p, q );
			int count = 0;
			for( int i = 0; i < cells; i++ ) {
				for( int j = 0; j < cells; j++ ) {
					const CFPoint sample( ( i + 0.5 ) * step, ( j + 0.5 ) * step );
					if( IsInside( p, sample, 0 ) && IsInside( q, sample, 0 ) ) {
						count++;
					}
				}
			}
			const double rasterArea = count * step * step;
			// Only cells crossed by a boundary can be miscounted, so the allowance grows with
			// perimeter times cell size. Two squares of side 4 get 32 / 32 = 1.
			const double tolerance = ( Perimeter( p ) + Perimeter( q ) ) * step + 1e-9;
			EXPECT_NEAR( common.GetArea(), rasterArea, tolerance );
			// Areas could agree for a misplaced shape, so each vertex must also lie in both
			// polygons, with a little room for rounding at computed crossings.
			for( const CFPoint& v : common ) {
				EXPECT_TRUE( IsInside( p, v, 1e-7 ) && IsInside( q, v, 1e-7 ) ) << v;
			}
			compared++;
		}
		// Keeps the test from passing on skipped pairs: at least 101 of the 120 must have been
		// compared.
		EXPECT_GT( compared, 100 );
	}
}

} // namespace
