// Convex hulls, Minkowski sums, point tests, exact distances and overlaps of
// convex polygons, with property tests against brute force on seeded inputs.
#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/Segment.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::FPolygon;
using GeometryTest::MaxInt;
using GeometryTest::MinInt;
using GeometryTest::Points;
using GeometryTest::Polygon;
using GeometryTest::RandomPoints;
using GeometryTest::Vertices;

using Int128 = __int128;

// The result is twice the signed area of the triangle o, a, b: positive when b lies to the left of
// o -> a, zero when the three are collinear. The coordinate differences reach 2^32 - 1, so they
// are formed in 64 bits, and their products, about 2^64 each, need 128.
Int128 Cross( const Twk::CPoint& o, const Twk::CPoint& a, const Twk::CPoint& b )
{
	return Int128( int64_t{ a.x } - o.x ) * ( int64_t{ b.y } - o.y ) - Int128( int64_t{ a.y } - o.y ) * ( int64_t{ b.x } - o.x );
}

CPolygon Hull( const std::vector<Twk::CPoint>& points )
{
	return CreateConvexHull( points.data(), static_cast<int>( points.size() ) );
}

// The expected lists also fix the vertex order: counterclockwise from the lowest point, the
// leftmost one among equals, without duplicates or points inside a side. So { 3, 1 } comes before
// { 1, 4 } although its x is larger.
TEST( GeometryConvexHullTest, HullsOfTheWorkedExamples )
{
	const struct {
		std::vector<Twk::CPoint> points;
		std::vector<Twk::CPoint> hull;
	} cases[] = {
		{ { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 }, { 1, 1 }, { 1, 0 }, { 0, 0 } }, { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } },
		{ { { 0, 0 }, { 1, 1 }, { 2, 2 } }, { { 0, 0 }, { 2, 2 } } },
		{ { { 2, 2 }, { 0, 1 }, { 0, 2 }, { 2, 0 }, { 0, 0 } }, { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } },
		{ { { 5, 5 }, { 5, 5 }, { 5, 5 } }, { { 5, 5 } } },
		{ { { 3, 1 }, { 1, 4 } }, { { 3, 1 }, { 1, 4 } } },
		{ { { 7, -2 } }, { { 7, -2 } } },
		// The four corners of the int32 plane: cross products of about 2^65.
		{ { { MaxInt, MaxInt }, { 0, 0 }, { MinInt, MaxInt }, { MinInt, MinInt }, { MaxInt, MinInt }, { 5, -7 } },
			{ { MinInt, MinInt }, { MaxInt, MinInt }, { MaxInt, MaxInt }, { MinInt, MaxInt } } },
	};
	for( const auto& c : cases ) {
		const CPolygon hull = Hull( c.points );
		EXPECT_EQ( Vertices( hull ), c.hull );
		// The returned polygon must be the sole owner of its body.
		EXPECT_EQ( hull.GetBody()->RefCount(), 1 );
	}
	const CPolygon empty = CreateConvexHull( nullptr, 0 );
	EXPECT_TRUE( empty.IsEmpty() );
	EXPECT_EQ( empty.BoundingRect(), Twk::CRect() );
	// The output polygon starts with a vertex of its own, which must be gone afterwards. The
	// triangle is passed clockwise and has to come back counterclockwise.
	CPolygon out = Polygon( { { 1, 1 } } );
	const Twk::CPoint triangle[] = { { 0, 0 }, { 0, 4 }, { 4, 0 } };
	CreateConvexHull( out, triangle, 3 );
	EXPECT_EQ( Vertices( out ), Points<Twk::CPoint>( { { 0, 0 }, { 4, 0 }, { 0, 4 } } ) );
}

TEST( GeometryConvexHullTest, FloatingHullInPlace )
{
	// Two points differ from the plain square by only 1e-9: one lies just above the bottom side,
	// the other nearly repeats { 2, 2 }. Neither may remain as a vertex of its own.
	CFPolygon polygon = FPolygon( { { 0, 0 }, { 2, 0 }, { 1, 1e-9 }, { 2, 2 }, { 1, 1 }, { 0, 2 }, { 2 + 1e-9, 2 } } );
	MakeConvexHull( polygon.MakeUnique() );
	EXPECT_TRUE( GeometryTest::NearVertices( polygon, { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } ) );
}

// The hull edges by brute force: a -> b is one when every point lies on its
// inner side or on the segment a-b.
std::set<std::pair<int, int>> BruteForceHullEdges( const std::vector<Twk::CPoint>& points )
{
	// The pairs hold indices, so equal points in the input yield the same edge several times. The
	// caller turns them into coordinates to merge these.
	std::set<std::pair<int, int>> edges;
	const int n = static_cast<int>( points.size() );
	for( int i = 0; i < n; i++ ) {
		for( int j = 0; j < n; j++ ) {
			const Twk::CPoint& a = points[i];
			const Twk::CPoint& b = points[j];
			// With a equal to b each cross product is zero. If all points were equal, such a pair
			// would pass as an edge, while a hull of one vertex must have none.
			if( a == b ) {
				continue;
			}
			bool isEdge = true;
			for( const Twk::CPoint& p : points ) {
				const Int128 cross = Cross( a, b, p );
				const bool onSegment = cross == 0 && std::min( a.x, b.x ) <= p.x && p.x <= std::max( a.x, b.x )
					&& std::min( a.y, b.y ) <= p.y && p.y <= std::max( a.y, b.y );
				// A collinear point beyond a or b means that a -> b is only a part of a longer
				// side. Of { 0, 0 }, { 1, 0 }, { 2, 0 } just the outer two form an edge, and they
				// do so in both directions.
				if( cross < 0 || ( cross == 0 && !onSegment ) ) {
					isEdge = false;
					break;
				}
			}
			if( isEdge ) {
				edges.insert( { i, j } );
			}
		}
	}
	return edges;
}

TEST( GeometryConvexHullTest, HullMatchesBruteForceOnRandomPoints )
{
	// The fixed seed makes a failing trial repeatable. The small ranges produce many duplicates
	// and collinear points, the full one cross products beyond 64 bits, and the last one crowds
	// the points at the upper limit.
	std::mt19937 random( 20240609 );
	const struct {
		int low;
		int high;
	} ranges[] = { { 0, 6 }, { 0, 40 }, { -1000, 1000 }, { MinInt, MaxInt }, { MaxInt - 8, MaxInt } };
	for( const auto& range : ranges ) {
		for( int trial = 0; trial < 150; trial++ ) {
			const std::vector<Twk::CPoint> points = RandomPoints( random, 1 + trial % 30, range.low, range.high );
			SCOPED_TRACE( ::testing::Message() << "range " << range.low << " trial " << trial );
			const CPolygon hull = Hull( points );
			// The reference edges as coordinate quadruples.
			std::set<std::tuple<int, int, int, int>> edges;
			for( const auto& [i, j] : BruteForceHullEdges( points ) ) {
				edges.insert( { points[i].x, points[i].y, points[j].x, points[j].y } );
			}
			const int h = hull.Size();
			// The checks below read hull[0], so an empty hull has to end the test here.
			ASSERT_GE( h, 1 );
			for( const Twk::CPoint& p : points ) {
				EXPECT_FALSE( p.y < hull[0].y || ( p.y == hull[0].y && p.x < hull[0].x ) ) << "not the lowest first";
			}
			if( h == 1 ) {
				EXPECT_TRUE( edges.empty() );
				continue;
			}
			// This holds for a flat hull too: its two vertices give the edges a -> b and b -> a,
			// which is what the loop below walks through with h = 2.
			EXPECT_EQ( static_cast<int>( edges.size() ), h );
			for( int i = 0; i < h; i++ ) {
				EXPECT_EQ( edges.count( { hull[i].x, hull[i].y, hull[( i + 1 ) % h].x, hull[( i + 1 ) % h].y } ), 1u ) << i;
				// Each turn must be strictly to the left, so no vertex may lie inside a side. With
				// two vertices the third index wraps back to the first and the product is zero,
				// hence the condition.
				if( h > 2 ) {
					EXPECT_GT( Cross( hull[i], hull[( i + 1 ) % h], hull[( i + 2 ) % h] ), 0 );
				}
			}
			for( const Twk::CPoint& p : points ) {
				EXPECT_TRUE( IsPointInConvexPolygon( p, hull ) ) << p;
				EXPECT_TRUE( SquaredDistance( p, hull ).IsZero() ) << p;
			}
		}
	}
}

TEST( GeometryMinkowskiTest, SumsAndDifferences )
{
	const CPolygon unit = Polygon( { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } );
	const CPolygon square = Polygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } );
	EXPECT_EQ( Vertices( GetMinkowskiSum( unit, square ) ), Points<Twk::CPoint>( { { 0, 0 }, { 3, 0 }, { 3, 3 }, { 0, 3 } } ) );
	const CPolygon segment = Polygon( { { 0, 0 }, { 1, 0 } } );
	const CPolygon triangle = Polygon( { { 0, 0 }, { 1, 0 }, { 0, 1 } } );
	// The bottom sides of both operands are parallel, so they join into one side from { 0, 0 } to
	// { 2, 0 } without a vertex at { 1, 0 }.
	EXPECT_EQ( Vertices( GetMinkowskiSum( segment, triangle ) ), Points<Twk::CPoint>( { { 0, 0 }, { 2, 0 }, { 1, 1 }, { 0, 1 } } ) );
	// The difference is the sum with the negated triangle { 0, 0 }, { -1, 0 }, { 0, -1 }: the
	// square grows by one to the left and downwards, and its lower left corner is cut off.
	EXPECT_EQ(
		Vertices( GetMinkowskiDifference( square, triangle ) ), Points<Twk::CPoint>( { { 0, -1 }, { 2, -1 }, { 2, 2 }, { -1, 2 }, { -1, 0 } } ) );
	const CFPolygon floating = GetMinkowskiSum( CFPolygon( unit ), CFPolygon( square ) );
	EXPECT_TRUE( GeometryTest::NearVertices( floating, { { 0, 0 }, { 3, 0 }, { 3, 3 }, { 0, 3 } } ) );
	const CFPolygon floatingDifference = GetMinkowskiDifference( CFPolygon( square ), CFPolygon( triangle ) );
	EXPECT_TRUE( GeometryTest::NearVertices( floatingDifference, { { 0, -1 }, { 2, -1 }, { 2, 2 }, { -1, 2 }, { -1, 0 } } ) );
	// The arguments keep their bodies.
	EXPECT_EQ( triangle.GetBody()->RefCount(), 1 );
	EXPECT_EQ( Vertices( triangle ), Points<Twk::CPoint>( { { 0, 0 }, { 1, 0 }, { 0, 1 } } ) );
	// An operand needs at least two vertices here, as the segment above has: a single point and an
	// empty polygon are both refused.
	EXPECT_INTERNAL_ERROR( GetMinkowskiSum( Polygon( { { 0, 0 } } ), square ) );
	EXPECT_INTERNAL_ERROR( GetMinkowskiDifference( square, CPolygon() ) );
	// -(-2^31) is formed in 64 bits; the difference itself is small.
	const CPolygon low = Polygon( { { MinInt, MinInt }, { MinInt + 2, MinInt }, { MinInt, MinInt + 2 } } );
	// A triangle minus itself is symmetric about the origin, so the three sides and their
	// opposites make a hexagon.
	EXPECT_EQ( Vertices( GetMinkowskiDifference( low, low ) ),
		Points<Twk::CPoint>( { { 0, -2 }, { 2, -2 }, { 2, 0 }, { 0, 2 }, { -2, 2 }, { -2, 0 } } ) );
	// A result beyond int32 is refused.
	const CPolygon high = Polygon( { { MaxInt - 2, MaxInt - 2 }, { MaxInt, MaxInt - 2 }, { MaxInt, MaxInt } } );
	EXPECT_INTERNAL_ERROR( GetMinkowskiDifference( high, low ) );
}

TEST( GeometryPointInConvexPolygonTest, ExactAndTolerantTests )
{
	const CPolygon square = Polygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } );
	const CFPolygon floating( square );
	const struct {
		Twk::CPoint point;
		bool inside;
		bool strictlyInside;
	} cases[] = {
		{ { 1, 1 }, true, true },
		{ { 2, 1 }, true, false },
		{ { 0, 0 }, true, false },
		{ { 1, 2 }, true, false },
		{ { 0, 1 }, true, false },  // on the closing side
		{ { 0, 2 }, true, false },
		{ { 1, 0 }, true, false },
		{ { 3, 1 }, false, false },
		{ { 1, -1 }, false, false },
		{ { -1, 0 }, false, false },
		{ { 1, 3 }, false, false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.point );
		EXPECT_EQ( IsPointInConvexPolygon( c.point, square ), c.inside );
		// The last argument asks for the strict test. Without it the boundary counts as inside, as
		// it does in the integer overload; with it only the interior does.
		EXPECT_EQ( IsPointInConvexPolygon( CFPoint( c.point ), floating, false ), c.inside );
		EXPECT_EQ( IsPointInConvexPolygon( CFPoint( c.point ), floating, true ), c.strictlyInside );
	}
	// The degenerate polygons: an empty one holds no point, one vertex holds just itself, and two
	// vertices hold the points of their segment, such as its midpoint { 2, 1 }.
	EXPECT_FALSE( IsPointInConvexPolygon( Twk::CPoint( 0, 0 ), CPolygon() ) );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( 3, 3 ), Polygon( { { 3, 3 } } ) ) );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( 2, 1 ), Polygon( { { 0, 0 }, { 4, 2 } } ) ) );
	EXPECT_FALSE( IsPointInConvexPolygon( Twk::CPoint( 2, 2 ), Polygon( { { 0, 0 }, { 4, 2 } } ) ) );
	EXPECT_TRUE( IsPointInConvexPolygon( CFPoint( 2, 1 + 5e-9 ), FPolygon( { { 0, 0 }, { 4, 2 } } ), false ) );
	// A segment has no interior, so even a point exactly on it fails the strict test.
	EXPECT_FALSE( IsPointInConvexPolygon( CFPoint( 2, 1 ), FPolygon( { { 0, 0 }, { 4, 2 } } ), true ) );
	// Inside by 1e-9: the boundary within tolerance.
	EXPECT_TRUE( IsPointInConvexPolygon( CFPoint( 2 - 1e-9, 1 ), floating, false ) );
	EXPECT_FALSE( IsPointInConvexPolygon( CFPoint( 2 - 1e-9, 1 ), floating, true ) );
	// The whole int32 plane.
	const CPolygon huge = Polygon( { { MinInt, MinInt }, { MaxInt, MinInt }, { MaxInt, MaxInt }, { MinInt, MaxInt } } );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( MaxInt, 0 ), huge ) );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( 12345, -678 ), huge ) );
	// The left corner is at MinInt + 1, which leaves room for a point one step outside it at
	// MinInt.
	const CPolygon diamond = Polygon( { { 0, MinInt }, { MaxInt, 0 }, { 0, MaxInt }, { MinInt + 1, 0 } } );
	EXPECT_FALSE( IsPointInConvexPolygon( Twk::CPoint( MinInt, 0 ), diamond ) );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( MinInt + 1, 0 ), diamond ) );
	// MaxInt / 2 + 1 is 2^30, so the coordinates add up to 2^31, while the upper right side is the
	// line x + y = 2^31 - 1. The point is outside by a single unit.
	EXPECT_FALSE( IsPointInConvexPolygon( Twk::CPoint( MaxInt / 2 + 1, MaxInt / 2 + 1 ), diamond ) );
}

TEST( GeometryConvexDistanceTest, WorkedExamples )
{
	const CPolygon square = Polygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } );
	const struct {
		Twk::CPoint point;
		uint64_t numerator;
		uint64_t denominator;
	} cases[] = {
		{ { 5, 1 }, 36, 4 },  // side region: A = -2, B = 0, C = 4, v = -6
		{ { 4, 4 }, 8, 1 },   // vertex region
		{ { 1, 1 }, 0, 1 },   // inside
		{ { 2, 1 }, 0, 4 },   // on a side: the line branch with v = 0
		{ { -1, -3 }, 10, 1 },
		{ { 1, -3 }, 36, 4 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.point );
		const CSquaredDistance d = SquaredDistance( c.point, square );
		// Both parts are compared, so the unreduced fraction is fixed as well. Beside a side it is
		// the squared line value over the squared length of the side: { 1, -3 } lies 3 below a
		// side of length 2, which gives 6 * 6 = 36 over 4, that is 9.
		EXPECT_EQ( d.Numerator(), c.numerator );
		EXPECT_EQ( d.Denominator(), c.denominator );
	}
	EXPECT_TRUE( SquaredDistance( Twk::CPoint( 4, 5 ), Polygon( { { 1, 1 } } ) ) == CSquaredDistance( 25, 1 ) );
	EXPECT_INTERNAL_ERROR( SquaredDistance( Twk::CPoint( 0, 0 ), CPolygon() ) );
	EXPECT_INTERNAL_ERROR( SquaredDistance( CSegment(), CPolygon() ) );
	// The repeated vertex { 1, 0 } makes a side of zero length, and the call is expected to refuse
	// it.
	EXPECT_INTERNAL_ERROR( SquaredDistance( Twk::CPoint( 5, 5 ), Polygon( { { 0, 0 }, { 1, 0 }, { 1, 0 } } ) ) );

	const CPolygon right = Polygon( { { 2, 0 }, { 4, 0 }, { 4, 2 }, { 2, 2 } } );
	// The squares share the side x = 2: touching counts as an intersection, and the distance is
	// zero.
	EXPECT_TRUE( HasIntersection( square, right ) );
	EXPECT_TRUE( SquaredDistance( square, right ).IsZero() );
	const CPolygon a = Polygon( { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } );
	const CPolygon b = Polygon( { { 3, 0 }, { 4, 0 }, { 4, 1 }, { 3, 1 } } );
	EXPECT_FALSE( HasIntersection( a, b ) );
	EXPECT_TRUE( SquaredDistance( a, b ) == CSquaredDistance( 4, 1 ) );
	EXPECT_TRUE( SquaredDistance( b, a ) == CSquaredDistance( 4, 1 ) );
	EXPECT_TRUE( SquaredDistance( CSegment( { 5, -1 }, { 5, 3 } ), square ) == CSquaredDistance( 9, 1 ) );
	EXPECT_TRUE( SquaredDistance( CSegment( { 1, 1 }, { 1, 2 } ), square ).IsZero() );
	EXPECT_TRUE( SquaredDistance( Polygon( { { 5, 1 } } ), square ) == CSquaredDistance( 9, 1 ) );
	// The nearest points lie in the middle of the segment x = 6, not at its ends; the gap of 4
	// gives 16.
	EXPECT_TRUE( SquaredDistance( square, Polygon( { { 6, -1 }, { 6, 5 } } ) ) == CSquaredDistance( 16, 1 ) );
	// Two polygons near 2^31 whose difference is small.
	const CPolygon nearLimit1 = Polygon( { { MaxInt - 10, MaxInt - 10 }, { MaxInt - 8, MaxInt - 10 }, { MaxInt - 8, MaxInt - 8 } } );
	const CPolygon nearLimit2 = Polygon( { { MaxInt - 4, MaxInt - 10 }, { MaxInt, MaxInt - 10 }, { MaxInt - 4, MaxInt } } );
	// The gap runs from x = MaxInt - 8 to x = MaxInt - 4, so the squared distance is 16 although
	// the coordinates are near the limit.
	EXPECT_TRUE( SquaredDistance( nearLimit1, nearLimit2 ) == CSquaredDistance( 16, 1 ) );
	EXPECT_FALSE( HasIntersection( nearLimit1, nearLimit2 ) );
}

TEST( GeometryConvexDistanceTest, OverlapsOfFloatingPolygons )
{
	const CFPolygon square = FPolygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } );
	EXPECT_TRUE( HasIntersection( square, FPolygon( { { 2, 0 }, { 4, 0 }, { 4, 2 }, { 2, 2 } } ) ) );
	// A gap of 5e-9 is within the tolerance and counts as touching; the gap of 0.1 on the next
	// line does not.
	EXPECT_TRUE( HasIntersection( square, FPolygon( { { 2 + 5e-9, 0 }, { 4, 0 }, { 4, 2 } } ) ) );
	EXPECT_FALSE( HasIntersection( square, FPolygon( { { 2.1, 0 }, { 4, 0 }, { 4, 2 } } ) ) );
	EXPECT_TRUE( HasIntersection( square, FPolygon( { { 1, 1 } } ) ) );
	EXPECT_TRUE( HasIntersection( FPolygon( { { 1, 1 } } ), square ) );
	EXPECT_FALSE( HasIntersection( square, CFPolygon() ) );
	EXPECT_FALSE( HasIntersection( CPolygon(), Polygon( { { 0, 0 } } ) ) );
}

// The exact squared distance of a point from a segment as a fraction, independently.
std::pair<Int128, Int128> ReferencePointSegment( const Twk::CPoint& p, const Twk::CPoint& s1, const Twk::CPoint& s2 )
{
	const int64_t dx = int64_t{ s2.x } - s1.x, dy = int64_t{ s2.y } - s1.y;
	const int64_t wx = int64_t{ p.x } - s1.x, wy = int64_t{ p.y } - s1.y;
	// t is the projection of p onto the segment, scaled so that 0 stands for s1 and length for s2.
	// Outside this span the nearest point is an end point.
	const Int128 t = Int128( dx ) * wx + Int128( dy ) * wy;
	const Int128 length = Int128( dx ) * dx + Int128( dy ) * dy;
	if( t <= 0 || length == 0 ) {
		return { Int128( wx ) * wx + Int128( wy ) * wy, 1 };
	}
	if( t >= length ) {
		const int64_t ex = int64_t{ p.x } - s2.x, ey = int64_t{ p.y } - s2.y;
		return { Int128( ex ) * ex + Int128( ey ) * ey, 1 };
	}
	const Int128 cross = Int128( dx ) * wy - Int128( dy ) * wx;
	// The fraction stays exact, with no division. For p = { 1, 3 } and the segment { 0, 0 }, { 2,
	// 0 }: t = 2, length = 4, cross = 6, so 36 / 4 = 9. The square of cross must fit 128 bits,
	// which rules out segments spanning the whole int32 range; callers keep to small spans.
	return { cross * cross, length };
}

bool ReferenceInside( const Twk::CPoint& p, const CPolygon& polygon )
{
	const int n = polygon.Size();
	if( n <= 2 ) {
		// With one vertex, n - 1 is 0 and the segment shrinks to that point. The polygon must not
		// be empty.
		const auto d = ReferencePointSegment( p, polygon[0], polygon[n - 1] );
		return d.first == 0;
	}
	for( int i = 0; i < n; i++ ) {
		// Only a negative product rejects, so the boundary counts as inside. This relies on the
		// vertices being counterclockwise.
		if( Cross( polygon[i], polygon[( i + 1 ) % n], p ) < 0 ) {
			return false;
		}
	}
	return true;
}

// The smallest distance between the outlines, or 0 when one polygon holds a
// vertex of the other (then they overlap or touch).
std::pair<Int128, Int128> ReferencePolygonDistance( const CPolygon& p, const CPolygon& q )
{
	for( const Twk::CPoint& v : p ) {
		if( ReferenceInside( v, q ) ) {
			return { 0, 1 };
		}
	}
	for( const Twk::CPoint& v : q ) {
		if( ReferenceInside( v, p ) ) {
			return { 0, 1 };
		}
	}
	// Two polygons can overlap with no vertex of either inside the other, like the bars of a
	// cross, so the sides are tested against each other too.
	for( int i = 0; i < p.Size(); i++ ) {
		for( int j = 0; j < q.Size(); j++ ) {
			if( HasIntersection( p.GetSide( i ), q.GetSide( j ) ) ) {
				return { 0, 1 };
			}
		}
	}
	std::pair<Int128, Int128> best( -1, 1 );
	auto consider = [&best]( const std::pair<Int128, Int128>& d ) {
		// A negative numerator marks that there is no candidate yet. The fractions are compared by
		// cross multiplication, which keeps the order because the denominators are positive.
		if( best.first < 0 || d.first * best.second < best.first * d.second ) {
			best = d;
		}
	};
	// For polygons that are apart, the smallest distance is reached at a vertex of at least one of
	// them, so vertices against sides, taken both ways, are enough.
	for( const Twk::CPoint& v : p ) {
		for( int j = 0; j < q.Size(); j++ ) {
			consider( ReferencePointSegment( v, q.GetSide( j ).first, q.GetSide( j ).second ) );
		}
	}
	for( const Twk::CPoint& v : q ) {
		for( int i = 0; i < p.Size(); i++ ) {
			consider( ReferencePointSegment( v, p.GetSide( i ).first, p.GetSide( i ).second ) );
		}
	}
	return best;
}

TEST( GeometryConvexDistanceTest, DistancesMatchADirectMinimumOnRandomPolygons )
{
	std::mt19937 random( 77 );
	const struct {
		int low;
		int high;
	} ranges[] = { { 0, 12 }, { -500, 500 }, { MaxInt - 40, MaxInt } };
	for( const auto& range : ranges ) {
		for( int trial = 0; trial < 300; trial++ ) {
			SCOPED_TRACE( ::testing::Message() << "range " << range.low << " trial " << trial );
			// The counts cycle with periods 7 and 5, so 300 trials go through every pair of them.
			// Small counts and narrow ranges also give hulls of one or two vertices.
			const CPolygon p = Hull( RandomPoints( random, 1 + trial % 7, range.low, range.high ) );
			const CPolygon q = Hull( RandomPoints( random, 1 + trial % 5, range.low, range.high ) );
			const auto expected = ReferencePolygonDistance( p, q );
			const CSquaredDistance d = SquaredDistance( p, q );
			// Cross multiplication compares the values exactly, whatever form the two fractions
			// have.
			EXPECT_TRUE( Int128( d.Numerator() ) * expected.second == expected.first * Int128( d.Denominator() ) )
				<< static_cast<double>( d.Numerator() ) / static_cast<double>( d.Denominator() ) << " instead of "
				<< static_cast<double>( expected.first ) / static_cast<double>( expected.second );
			EXPECT_EQ( HasIntersection( p, q ), expected.first == 0 );
			// The tolerance cannot blur this result: a vertex off a side is at least 1 / length
			// away from its line, about 7e-4 for coordinates spanning 1000, far more than the gap
			// of 5e-9 accepted above.
			EXPECT_EQ( HasIntersection( CFPolygon( p ), CFPolygon( q ) ), expected.first == 0 );
			// A point against the same reference.
			const Twk::CPoint point = RandomPoints( random, 1, range.low, range.high )[0];
			const auto expectedPoint = ReferencePolygonDistance( Polygon( { point } ), q );
			const CSquaredDistance pointDistance = SquaredDistance( point, q );
			EXPECT_TRUE( Int128( pointDistance.Numerator() ) * expectedPoint.second == expectedPoint.first * Int128( pointDistance.Denominator() ) );
			EXPECT_EQ( IsPointInConvexPolygon( point, q ), expectedPoint.first == 0 );
		}
	}
}

// A squared distance as a long double (saturated ones at 2^64 - 1).
long double Value( const CSquaredDistance& d )
{
	return static_cast<long double>( d.Numerator() ) / static_cast<long double>( d.Denominator() );
}

// The squared distance of a point from a segment, in long double from exact
// products.
long double ApproximatePointSegment( const Twk::CPoint& p, const Twk::CPoint& s1, const Twk::CPoint& s2 )
{
	const int64_t dx = int64_t{ s2.x } - s1.x, dy = int64_t{ s2.y } - s1.y;
	const int64_t wx = int64_t{ p.x } - s1.x, wy = int64_t{ p.y } - s1.y;
	const Int128 t = Int128( dx ) * wx + Int128( dy ) * wy;
	const Int128 length = Int128( dx ) * dx + Int128( dy ) * dy;
	// The squares are taken in long double because cross can reach about 2^65 here, and its square
	// of 2^130 would overflow 128 bits.
	const auto square = []( long double v ) { return v * v; };
	if( t <= 0 || length == 0 ) {
		return square( static_cast<long double>( wx ) ) + square( static_cast<long double>( wy ) );
	}
	if( t >= length ) {
		return square( static_cast<long double>( int64_t{ p.x } - s2.x ) ) + square( static_cast<long double>( int64_t{ p.y } - s2.y ) );
	}
	const Int128 cross = Int128( dx ) * wy - Int128( dy ) * wx;
	return square( static_cast<long double>( cross ) ) / static_cast<long double>( length );
}

// Inside or on the boundary, from exact cross products only.
bool ExactlyInside( const Twk::CPoint& p, const CPolygon& polygon )
{
	// Nothing is squared here, so the answer is exact over the whole int32 range. The polygon must
	// be non-empty and counterclockwise.
	const int n = polygon.Size();
	if( n == 1 ) {
		return p == polygon[0];
	}
	if( n == 2 ) {
		const Twk::CPoint& a = polygon[0];
		const Twk::CPoint& b = polygon[1];
		return Cross( a, b, p ) == 0 && std::min( a.x, b.x ) <= p.x && p.x <= std::max( a.x, b.x ) && std::min( a.y, b.y ) <= p.y
			&& p.y <= std::max( a.y, b.y );
	}
	for( int i = 0; i < n; i++ ) {
		if( Cross( polygon[i], polygon[( i + 1 ) % n], p ) < 0 ) {
			return false;
		}
	}
	return true;
}

// Points near the extremes of the int32 range.
std::vector<Twk::CPoint> ExtremePoints( std::mt19937& random, int count )
{
	std::uniform_int_distribution<int> any( MinInt, MaxInt );
	std::uniform_int_distribution<int> near( 0, 1000 );
	std::vector<Twk::CPoint> points;
	// Each coordinate falls with about equal chance within 1000 of the lower limit, within 1000 of
	// the upper one, or anywhere, so many points gather at the corners and edges of the plane.
	const auto coordinate = [&] {
		switch( random() % 3 ) {
			case 0:
				return MinInt + near( random );
			case 1:
				return MaxInt - near( random );
			default:
				return any( random );
		}
	};
	for( int i = 0; i < count; i++ ) {
		// x is drawn in a statement of its own: the order in which function arguments are
		// evaluated is unspecified, and two draws in one call could swap the coordinates.
		const int x = coordinate();
		points.emplace_back( x, coordinate() );
	}
	return points;
}

// a * x + b * y = gcd(x, y) (the gcd is returned, positive).
int64_t Bezout( int64_t x, int64_t y, int64_t& a, int64_t& b )
{
	// Extended Euclid. Before and after each step oldR = oldS * x + oldT * y and r = s * x + t *
	// y. For x = 4 and y = 6 it ends with oldR = 2, oldS = -1, oldT = 1, since -4 + 6 = 2.
	int64_t oldR = x, r = y, oldS = 1, s = 0, oldT = 0, t = 1;
	while( r != 0 ) {
		const int64_t q = oldR / r;
		oldR = std::exchange( r, oldR - q * r );
		oldS = std::exchange( s, oldS - q * s );
		oldT = std::exchange( t, oldT - q * t );
	}
	// Division truncates towards zero, so negative input can leave a negative oldR. Flipping all
	// three signs keeps the equation and makes the gcd positive.
	a = oldR < 0 ? -oldS : oldS;
	b = oldR < 0 ? -oldT : oldT;
	return oldR < 0 ? -oldR : oldR;
}

// Lattice points a step or two off the polygon's sides, and the nearest
// lattice points to each side's line on both sides of it (line value +-gcd).
std::vector<Twk::CPoint> PointsNearTheSides( std::mt19937& random, const CPolygon& polygon, int perSide )
{
	std::vector<Twk::CPoint> points;
	std::uniform_real_distribution<long double> along( 0, 1 );
	std::uniform_int_distribution<int> off( -2, 2 );
	const auto add = [&points]( long double x, long double y ) {
		// Points that leave int32 are dropped before the cast, which would be undefined for them.
		if( x >= MinInt && x <= MaxInt && y >= MinInt && y <= MaxInt ) {
			points.emplace_back( static_cast<int>( x ), static_cast<int>( y ) );
		}
	};
	for( int i = 0; i < polygon.Size(); i++ ) {
		const CSegment side = polygon.GetSide( i );
		const int64_t dx = int64_t{ side.second.x } - side.first.x;
		const int64_t dy = int64_t{ side.second.y } - side.first.y;
		int64_t a = 0;
		int64_t b = 0;
		// A side of zero length has no direction and no gcd. With g = 0 only the random points
		// around it are added, and the divisions by g below are skipped.
		const int64_t g = dx == 0 && dy == 0 ? 0 : Bezout( dx, dy, a, b );
		for( int k = 0; k < perSide; k++ ) {
			const long double t = along( random );
			add( std::round( side.first.x + t * dx ) + off( random ), std::round( side.first.y + t * dy ) + off( random ) );
			if( g == 0 ) {
				continue;
			}
			// dx * a - dy * (-b) = g: the offset (-b, a) has line value g.
			for( const int sign : { 1, -1 } ) {
				const long double ox = static_cast<long double>( -b * sign );
				const long double oy = static_cast<long double>( a * sign );
				const long double ex = static_cast<long double>( dx / g );
				const long double ey = static_cast<long double>( dy / g );
				// ( ex, ey ) is the shortest lattice step along the side, so adding it leaves the
				// line value unchanged; the rounded projection picks the step count that lands
				// nearest to position t. For a side from { 0, 0 } to { 4, 6 }, g = 2, the offset
				// is ( -1, -1 ) and the step ( 2, 3 ). At t = 0.5 one step gives { 1, 2 }, with
				// line value 4 * 2 - 6 * 1 = 2.
				const long double steps = std::round( ( ( t * dx - ox ) * ex + ( t * dy - oy ) * ey ) / ( ex * ex + ey * ey ) );
				add( side.first.x + ox + steps * ex, side.first.y + oy + steps * ey );
			}
		}
	}
	return points;
}

// Far from the origin a side's squared length passes 2^64: a point one part in
// 2^32 off the line is not on it.
TEST( GeometryPointInConvexPolygonTest, PointsJustOffLongSidesAreNotOnThem )
{
	const Twk::CPoint p1( MinInt, MinInt );
	const Twk::CPoint p2( MaxInt, MaxInt - 2 );
	// The line value of { 0, -1 } is ( 2^32 - 1 ) * ( 2^31 - 1 ) - ( 2^32 - 3 ) * 2^31 = 1, the
	// smallest non-zero one. Over a squared length of about 2^65 the distance is tiny, but it must
	// not become zero.
	const CSquaredDistance justOff = SquaredDistance( Twk::CPoint( 0, -1 ), CSegment( p1, p2 ) );
	EXPECT_FALSE( justOff.IsZero() );
	// The origin has the line value 2^32 on the same side of the line, so it is farther away.
	EXPECT_TRUE( justOff < SquaredDistance( Twk::CPoint( 0, 0 ), CSegment( p1, p2 ) ) );
	EXPECT_TRUE( CSquaredDistance( 0, 1 ) < justOff );
	const Twk::CPoint corners[] = { p1, p2, { MaxInt, MinInt } };
	const CPolygon triangle = CreateConvexHull( corners, 3 );
	// The triangle lies below the long side. { 0, -1 } is above that side by a line value of 1,
	// and { 0, -2 } is already below it.
	EXPECT_FALSE( IsPointInConvexPolygon( Twk::CPoint( 0, -1 ), triangle ) );
	EXPECT_TRUE( IsPointInConvexPolygon( Twk::CPoint( 0, -2 ), triangle ) );
}

TEST( GeometryPointInConvexPolygonTest, MatchesExactCrossProductsAtTheInt32Extremes )
{
	std::mt19937 random( 2147483647 );
	for( int trial = 0; trial < 400; trial++ ) {
		const CPolygon polygon = Hull( ExtremePoints( random, 1 + trial % 9 ) );
		std::vector<Twk::CPoint> points = PointsNearTheSides( random, polygon, 6 );
		const std::vector<Twk::CPoint> scattered = ExtremePoints( random, 6 );
		points.insert( points.end(), scattered.begin(), scattered.end() );
		// The vertices themselves are on the boundary and must count as inside.
		points.insert( points.end(), polygon.begin(), polygon.end() );
		for( const Twk::CPoint& point : points ) {
			// The assertion ends the test at the first mismatch, so one fault does not print a
			// message for every later point.
			ASSERT_EQ( IsPointInConvexPolygon( point, polygon ), ExactlyInside( point, polygon ) )
				<< "trial " << trial << " point " << point << " polygon of " << polygon.Size();
		}
	}
}

// Polygons whose difference leaves int32: the overlap test and the distance
// still answer, the distance saturated when its square does not fit 64 bits.
TEST( GeometryConvexDistanceTest, PolygonsWhoseDifferenceLeavesInt32 )
{
	const CPolygon high = Polygon( { { MaxInt - 10, MaxInt - 10 }, { MaxInt, MaxInt - 10 }, { MaxInt, MaxInt }, { MaxInt - 10, MaxInt } } );
	const CPolygon low = Polygon( { { MinInt, MinInt }, { MinInt + 10, MinInt }, { MinInt + 10, MinInt + 10 }, { MinInt, MinInt + 10 } } );
	const CPolygon whole = Polygon( { { MinInt, MinInt }, { MaxInt, MinInt }, { MaxInt, MaxInt }, { MinInt, MaxInt } } );
	const CPolygon leftHalf = Polygon( { { MinInt, 0 }, { 0, 0 }, { 0, 10 }, { MinInt, 10 } } );
	const CPolygon besideIt = Polygon( { { 5, 0 }, { MaxInt, 0 }, { MaxInt, 10 } } );
	const CPolygon touching = Polygon( { { 0, 10 }, { MaxInt, 10 }, { MaxInt, MaxInt } } );
	// The gap between the far corners is 2^32 - 21 in each direction, so its square sum of about
	// 2^65 saturates at UINT64_MAX. The pair 5 apart spans nearly the whole width, yet its
	// distance is small and must come out exactly.
	const struct {
		const char* name;
		CPolygon p;
		CPolygon q;
		bool intersect;
		CSquaredDistance distance;
	} cases[] = {
		{ "corners apart", high, low, false, CSquaredDistance( UINT64_MAX, 1 ) },
		{ "corners apart, swapped", low, high, false, CSquaredDistance( UINT64_MAX, 1 ) },
		{ "inside the whole plane", whole, high, true, CSquaredDistance( 0, 1 ) },
		{ "holding the whole plane", low, whole, true, CSquaredDistance( 0, 1 ) },
		{ "5 apart", leftHalf, besideIt, false, CSquaredDistance( 25, 1 ) },
		{ "touching at a corner", leftHalf, touching, true, CSquaredDistance( 0, 1 ) },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( HasIntersection( c.p, c.q ), c.intersect ) << c.name;
		const CSquaredDistance d = SquaredDistance( c.p, c.q );
		EXPECT_TRUE( d == c.distance ) << c.name << ": " << d.Numerator() << " / " << d.Denominator();
	}
}

TEST( GeometryConvexDistanceTest, DistancesAtTheInt32ExtremesMatchADirectMinimum )
{
	std::mt19937 random( 31 );
	const long double saturated = static_cast<long double>( UINT64_MAX );
	for( int trial = 0; trial < 300; trial++ ) {
		SCOPED_TRACE( ::testing::Message() << "trial " << trial );
		const CPolygon p = Hull( ExtremePoints( random, 3 + trial % 5 ) );
		const CPolygon q = Hull( ExtremePoints( random, 3 + trial % 4 ) );
		// Flat hulls are skipped; this test compares only polygons with an area.
		if( p.Size() < 3 || q.Size() < 3 ) {
			continue;
		}
		bool intersect = false;
		for( const Twk::CPoint& v : p ) {
			intersect = intersect || ExactlyInside( v, q );
		}
		for( const Twk::CPoint& v : q ) {
			intersect = intersect || ExactlyInside( v, p );
		}
		long double expected = -1;
		for( int i = 0; i < p.Size(); i++ ) {
			for( int j = 0; j < q.Size(); j++ ) {
				intersect = intersect || HasIntersection( p.GetSide( i ), q.GetSide( j ) );
				// i and j number the vertices as well as the sides, so the one double loop
				// measures each vertex of p against each side of q and the other way round.
				for( const long double d : { ApproximatePointSegment( p[i], q.GetSide( j ).first, q.GetSide( j ).second ),
						 ApproximatePointSegment( q[j], p.GetSide( i ).first, p.GetSide( i ).second ) } ) {
					expected = expected < 0 ? d : std::min( expected, d );
				}
			}
		}
		EXPECT_EQ( HasIntersection( p, q ), intersect );
		const long double got = Value( SquaredDistance( p, q ) );
		if( intersect ) {
			EXPECT_EQ( got, 0 );
		} else if( expected >= saturated ) {
			// From 2^64 - 1 upwards the exact square no longer matters, and the saturated value is
			// expected instead.
			EXPECT_EQ( got, saturated );
		} else {
			// The relative part allows for rounding in long double. Below an expected value of
			// 1e-6 the absolute part is the larger one; it covers points just off a long side,
			// whose squared distance can be near 2^-65.
			EXPECT_NEAR( got, expected, expected * 1e-12L + 1e-18L );
		}
	}
}

} // namespace
