// Segment tests, intersections and distances, floating and exact integer.
#include "core/drennix/geometry/Segment.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::MaxInt;
using GeometryTest::MinInt;

// Runs segment predicates and distances over tables of hand-worked cases, in double coordinates
// and again in 32-bit integer ones. Seg and ISeg only shorten building the two segment types. The
// floating results are compared with a tolerance or as doubles. The integer distances are
// fractions, so those tests look at numerator and denominator separately and thereby also fix
// which formula was used: squared cross product over squared length for a foot inside the segment,
// or a plain squared distance over 1 for an end.
CFSegment Seg( double x0, double y0, double x1, double y1 )
{
	return CFSegment( CFPoint( x0, y0 ), CFPoint( x1, y1 ) );
}

// Takes the corners as ints, so the values at the ends of the int32 range reach the exact
// overloads without passing through double.
CSegment ISeg( int x0, int y0, int x1, int y1 )
{
	return CSegment( Twk::CPoint( x0, y0 ), Twk::CPoint( x1, y1 ) );
}

TEST( GeometrySegmentTest, SegmentAndLine )
{
	// The coefficients are A, B, C of Ax + By + C = 0, so 0, 1, 0 is y = 0.
	const CFloatLine xAxis( 0, 1, 0 );
	CFPoint point;
	EXPECT_TRUE( GetIntersection( Seg( 2, -1, 2, 3 ), xAxis, point ) );
	EXPECT_EQ( point, CFPoint( 2, 0 ) );
	// Neither segment reaches the axis: the lower ends are at heights 5e-9 and 1e-7. The first
	// counts as touching and the second does not, so the tolerance lies between the two.
	EXPECT_TRUE( HasIntersection( Seg( 2, 5e-9, 4, 3 ), xAxis ) );
	EXPECT_FALSE( HasIntersection( Seg( 2, 1e-7, 4, 3 ), xAxis ) );
	EXPECT_FALSE( GetIntersection( Seg( 0, 1, 4, 3 ), xAxis, point ) );
	// Along the line: its midpoint.
	EXPECT_TRUE( GetIntersection( Seg( 1, 0, 5, 0 ), xAxis, point ) );
	EXPECT_EQ( point, CFPoint( 3, 0 ) );
	// A degenerate segment on the line has no line of its own.
	EXPECT_INTERNAL_ERROR( GetIntersection( Seg( 1, 0, 1, 0 ), xAxis, point ) );
}

TEST( GeometrySegmentTest, FloatingSegmentIntersections )
{
	// When intersect is false the point is left empty and not compared.
	const struct {
		CFSegment s1;
		CFSegment s2;
		bool intersect;
		CFPoint point;
	} cases[] = {
		{ Seg( 0, 0, 4, 0 ), Seg( 2, 0, 6, 0 ), true, { 3, 0 } },     // collinear overlap: its middle
		{ Seg( 0, 0, 4, 0 ), Seg( 6, 0, 1, 0 ), true, { 2.5, 0 } },   // opposite directions
		{ Seg( 0, 0, 0, 4 ), Seg( 0, 3, 0, 9 ), true, { 0, 3.5 } },   // vertical overlap
		{ Seg( 0, 0, 2, 2 ), Seg( 0, 2, 2, 0 ), true, { 1, 1 } },
		{ Seg( 0, 0, 1, 0 ), Seg( 1, 0, 1, 5 ), true, { 1, 0 } },     // shared end
		{ Seg( 0, 0, 0, 0 ), Seg( -1, -1, 1, 1 ), true, { 0, 0 } },   // degenerate segment
		{ Seg( -1, -1, 1, 1 ), Seg( 0, 0, 0, 0 ), true, { 0, 0 } },
		{ Seg( 0, 0, 1, 0 ), Seg( 2, 0, 3, 0 ), false, {} },          // x projections apart
		{ Seg( 0, 0, 4, 4 ), Seg( 3, 0, 4, 1 ), false, {} },          // both ends on one side
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.s1.Start() << c.s1.End() << " " << c.s2.Start() << c.s2.End() );
		EXPECT_EQ( HasIntersection( c.s1, c.s2 ), c.intersect );
		// Starts far from the expected points, so a call that answers true without setting the
		// point fails.
		CFPoint point( -100, -100 );
		EXPECT_EQ( GetIntersection( c.s1, c.s2, point ), c.intersect );
		if( c.intersect ) {
			EXPECT_NEAR( point.x, c.point.x, 1e-12 );
			EXPECT_NEAR( point.y, c.point.y, 1e-12 );
		}
	}
}

TEST( GeometrySegmentTest, FloatingDistances )
{
	EXPECT_DOUBLE_EQ( SquaredDistance( Seg( 0, 0, 1, 0 ), Seg( 2, 0, 3, 0 ) ).GetValue(), 1 );
	EXPECT_DOUBLE_EQ( SquaredDistance( Seg( 0, 0, 2, 2 ), Seg( 0, 2, 2, 0 ) ).GetValue(), 0 );
	// The foot (1, 0) is inside the segment, which gives 3^2 = 9. The next two points project
	// outside it and are measured to the nearer end: (5, 4) to (2, 0) is 3^2 + 4^2 = 25.
	EXPECT_DOUBLE_EQ( SquaredDistance( CFPoint( 1, 3 ), Seg( 0, 0, 2, 0 ) ).GetValue(), 9 );
	EXPECT_DOUBLE_EQ( SquaredDistance( CFPoint( -3, 4 ), Seg( 0, 0, 2, 0 ) ).GetValue(), 25 );
	EXPECT_DOUBLE_EQ( SquaredDistance( CFPoint( 5, 4 ), Seg( 0, 0, 2, 0 ) ).GetValue(), 25 );
	EXPECT_DOUBLE_EQ( SquaredDistance( CFPoint( 5, 4 ), Seg( 1, 1, 1, 1 ) ).GetValue(), 25 );
	// The segments do not cross, so the end (1, 2) over the x axis decides: 2^2 = 4.
	EXPECT_DOUBLE_EQ( SquaredDistance( Seg( 0, 0, 4, 0 ), Seg( 1, 2, 3, 5 ) ).GetValue(), 4 );
}

TEST( GeometrySegmentTest, ExactSegmentTestCountsTouchingEnds )
{
	const struct {
		CSegment s1;
		CSegment s2;
		bool intersect;
	} cases[] = {
		{ ISeg( 0, 0, 2, 2 ), ISeg( 2, 2, 3, 0 ), true },
		{ ISeg( 0, 0, 2, 0 ), ISeg( 1, 1, 1, 3 ), false },
		{ ISeg( 0, 0, 2, 0 ), ISeg( 1, 0, 1, 3 ), true },  // an end on the other segment
		{ ISeg( 0, 0, 4, 0 ), ISeg( 2, 0, 6, 0 ), true },  // collinear overlap
		{ ISeg( 0, 0, 1, 0 ), ISeg( 2, 0, 3, 0 ), false },
		// Cross products of about 2^64: beyond 64-bit arithmetic.
		{ ISeg( MinInt, MinInt, MaxInt, MaxInt ), ISeg( MinInt, MaxInt, MaxInt, MinInt ), true },
		{ ISeg( MinInt, MinInt, MaxInt, MaxInt - 1 ), ISeg( MinInt, MinInt + 1, MaxInt - 1, MaxInt ), false },
		{ ISeg( MinInt, MinInt, MaxInt, MaxInt ), ISeg( MinInt, MinInt + 1, MaxInt - 1, MaxInt ), false },
		{ ISeg( MaxInt - 4, MaxInt - 4, MaxInt, MaxInt ), ISeg( MaxInt - 4, MaxInt, MaxInt, MaxInt - 4 ), true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.s1.first << c.s1.second << " " << c.s2.first << c.s2.second );
		// Both argument orders are tried because the test must be symmetric. The squared distance
		// must be zero for the same pairs, which ties the two exact functions together.
		EXPECT_EQ( HasIntersection( c.s1, c.s2 ), c.intersect );
		EXPECT_EQ( HasIntersection( c.s2, c.s1 ), c.intersect );
		EXPECT_EQ( SquaredDistance( c.s1, c.s2 ).IsZero(), c.intersect );
	}
}

TEST( GeometrySegmentTest, ExactPointSegmentDistances )
{
	// The fractions are expected as computed, not reduced. For (1, 3) and the segment to (3, 3)
	// the cross product is 3 * 3 - 3 * 1 = 6 and the squared length 18, so 36 / 18. A foot that
	// falls just on an end takes the end's form, as in 9 / 1 for the vertical segment.
	const struct {
		Twk::CPoint p;
		CSegment s;
		uint64_t numerator;
		uint64_t denominator;
	} cases[] = {
		{ { 1, 1 }, ISeg( 0, 0, 2, 0 ), 4, 4 },     // line branch: A = 0, B = 2, v = 2
		{ { -3, 4 }, ISeg( 0, 0, 2, 0 ), 25, 1 },   // before the first end
		{ { 5, 4 }, ISeg( 0, 0, 2, 0 ), 25, 1 },    // beyond the second end
		{ { 5, 4 }, ISeg( 1, 1, 1, 1 ), 25, 1 },    // degenerate segment
		{ { 1, 3 }, ISeg( 0, 0, 3, 3 ), 36, 18 },
		// Near 2^31: all differences are small.
		{ { MaxInt - 5, MaxInt }, ISeg( MaxInt - 10, MaxInt - 9, MaxInt, MaxInt - 9 ), 8100, 100 },
		{ { MinInt, MinInt }, ISeg( MinInt + 3, MinInt, MinInt + 3, MinInt + 8 ), 9, 1 },
		// The line value (2^32 - 1)^2 is too big to square in 64 bits; the
		// fraction reduces exactly.
		{ { 0, MaxInt }, ISeg( MinInt, MinInt, MaxInt, MinInt ), 0xFFFFFFFE00000001ULL, 1 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.p << " " << c.s.first << c.s.second );
		const CSquaredDistance d = SquaredDistance( c.p, c.s );
		EXPECT_EQ( d.Numerator(), c.numerator );
		EXPECT_EQ( d.Denominator(), c.denominator );
	}
	// Comparison goes by value: the stored 4 / 4 equals 1 / 1 and is not less than it, though the
	// numerators differ.
	EXPECT_TRUE( SquaredDistance( Twk::CPoint( 1, 1 ), ISeg( 0, 0, 2, 0 ) ) == CSquaredDistance( 1, 1 ) );
	EXPECT_FALSE( SquaredDistance( Twk::CPoint( 1, 1 ), ISeg( 0, 0, 2, 0 ) ) < CSquaredDistance( 1, 1 ) );
}

TEST( GeometrySegmentTest, HugeExactDistancesKeep64SignificantBits )
{
	// A long slanted segment and a far point: v^2 / L has no 64-bit fraction.
	const Twk::CPoint p( 1 << 30, MaxInt );
	const CSegment s = ISeg( 0, 0, MaxInt, 3 );
	// The products are formed in long double, since int products of these values would overflow.
	const long double vx = MaxInt, vy = 3, wx = 1 << 30, wy = MaxInt;
	const long double cross = vx * wy - vy * wx;
	const long double expected = cross * cross / ( vx * vx + vy * vy );
	const CSquaredDistance d = SquaredDistance( p, s );
	const long double value = static_cast<long double>( d.Numerator() ) / static_cast<long double>( d.Denominator() );
	// The ratio is cast to double before it is compared. Doubles next to 1 are more than 1e-17
	// away, so the ratio has to round to 1 exactly.
	EXPECT_NEAR( static_cast<double>( value / expected ), 1.0, 1e-17 );
	// Farther than 2^32 in both directions: saturated.
	const CSquaredDistance far = SquaredDistance( Twk::CPoint( MaxInt, MaxInt ), ISeg( MinInt, MinInt, MinInt, MinInt + 1 ) );
	EXPECT_EQ( far.Numerator(), UINT64_MAX );
	EXPECT_EQ( far.Denominator(), 1u );
}

TEST( GeometrySegmentTest, ExactSegmentDistanceIsTheSmallestEndDistance )
{
	// The end (1, 2) is nearest: its cross product with (4, 0) is 8, so 64 / 16, the exact form of
	// the floating result 4.
	const CSquaredDistance d = SquaredDistance( ISeg( 0, 0, 4, 0 ), ISeg( 1, 2, 3, 5 ) );
	EXPECT_EQ( d.Numerator(), 64u );
	EXPECT_EQ( d.Denominator(), 16u );
	// Perpendicular from an end of the second onto the first.
	const CSquaredDistance e = SquaredDistance( ISeg( 0, 0, 4, 4 ), ISeg( 0, 2, -5, 2 ) );
	EXPECT_TRUE( e == CSquaredDistance( 2, 1 ) );
}

} // namespace
