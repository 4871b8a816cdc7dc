// The toolkit's integer-point line functions.
#include "image/regions/LinesGeometry.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace Image::LinesGeometry;
using GeometryTest::MaxInt;
using GeometryTest::MinInt;
using P = Twk::CPoint;

// Checks line crossings, angles and the segment crossing test on small points with results worked
// out by hand, and on points at the limits of int, where plain int differences would overflow.
// Angles at a vertex are in radians, while direction angles and angles between segments are in
// degrees.
constexpr double Pi = std::numbers::pi;

TEST( LinesGeometryTest, LineCrossingsRoundHalfAwayFromZero )
{
	EXPECT_EQ( GetLinesIntersection( P( 0, 0 ), P( 2, 2 ), P( 0, 2 ), P( 2, 0 ) ), P( 1, 1 ) );
	// The exact crossing is (3/4, 1/4), and each coordinate is rounded by itself to give (1, 0).
	EXPECT_EQ( GetLinesIntersection( P( 0, 0 ), P( 3, 1 ), P( 0, 1 ), P( 1, 0 ) ), P( 1, 0 ) );
	// The lines go on past their points: the first pair does not reach x = -3. There y is -1.5,
	// which rounds to -2.
	EXPECT_EQ( GetLinesIntersection( P( 0, 0 ), P( -2, -1 ), P( -3, 0 ), P( -3, 5 ) ), P( -3, -2 ) );
	EXPECT_EQ( GetLinesIntersection( P( MinInt, MinInt ), P( MaxInt, MaxInt ), P( MinInt, MaxInt ), P( MaxInt, MinInt ) ), P( -1, -1 ) );
	// Parallel lines have no single crossing, and in the next call two equal points fix no line.
	// Both are errors.
	EXPECT_INTERNAL_ERROR( GetLinesIntersection( P( 0, 0 ), P( 1, 1 ), P( 0, 1 ), P( 1, 2 ) ) );
	EXPECT_INTERNAL_ERROR( GetLinesIntersection( P( 0, 0 ), P( 0, 0 ), P( 0, 1 ), P( 1, 2 ) ) );
}

TEST( LinesGeometryTest, Angles )
{
	const struct {
		int dx;
		int dy;
		double degrees;
	} directions[] = { { 1, 0, 0 }, { 0, 1, 90 }, { -1, 0, 180 }, { 0, -1, 270 }, { 0, 0, 0 }, { 1, 1, 45 }, { 1, -1, 315 }, { MinInt, MinInt, 225 } };
	for( const auto& d : directions ) {
		EXPECT_NEAR( GetDirectionAngle( d.dx, d.dy ), d.degrees, 1e-12 ) << d.dx << " " << d.dy;
	}
	EXPECT_DOUBLE_EQ( GetAngleAtVertex( P( 0, 0 ), P( 1, 0 ), P( 0, 1 ) ), Pi / 2 );
	// Opposite arms give 0 here, not Pi, whereas GetAngleBetweenSegments gives 180 for opposite
	// directions.
	EXPECT_EQ( GetAngleAtVertex( P( 0, 0 ), P( 1, 0 ), P( -1, 0 ) ), 0 );
	EXPECT_EQ( GetAngleAtVertex( P( 0, 0 ), P( 0, 0 ), P( 0, 1 ) ), 0 );
	EXPECT_EQ( GetAngleAtVertex( P( 0, 0 ), P( 1, 0 ), P( 3, 0 ) ), 0 );
	// The vertex comes first, so the arms are (2, 0) and (-2, 2), which are 135 degrees apart.
	EXPECT_NEAR( GetAngleAtVertex( P( 1, 1 ), P( 3, 1 ), P( -1, 3 ) ), 3 * Pi / 4, 1e-12 );
	EXPECT_EQ( GetAngleBetweenSegments( P( 0, 0 ), P( 1, 0 ), P( 0, 0 ), P( -1, 0 ) ), 180 );
	EXPECT_EQ( GetAngleBetweenSegments( P( 0, 0 ), P( 1, 0 ), P( 3, 3 ), P( 3, 3 ) ), 0 );
	EXPECT_NEAR( GetAngleBetweenSegments( P( 0, 0 ), P( 1, 0 ), P( 5, 5 ), P( 5, 7 ) ), 90, 1e-12 );
	EXPECT_NEAR( GetAngleBetweenSegments( P( MinInt, 0 ), P( MaxInt, 0 ), P( 0, MinInt ), P( 0, MaxInt ) ), 90, 1e-12 );
}

TEST( LinesGeometryTest, SegmentTestCountsZeroAsNegative )
{
	const struct {
		P p0, p1, p2, p3;
		bool intersect;
	} cases[] = {
		{ P( 0, 0 ), P( 2, 2 ), P( 0, 2 ), P( 2, 0 ), true },
		{ P( 0, 0 ), P( 2, 0 ), P( 2, 0 ), P( 2, 2 ), true },   // touching at an end
		{ P( 0, 0 ), P( 2, 0 ), P( 2, 2 ), P( 2, 0 ), false },  // the same, the second reversed
		{ P( 0, 0 ), P( 1, 0 ), P( 2, 0 ), P( 3, 0 ), false },  // extents apart
		{ P( 0, 0 ), P( 4, 4 ), P( 3, 0 ), P( 4, 1 ), false },
		{ P( MinInt, MinInt ), P( MaxInt, MaxInt ), P( MinInt, MaxInt ), P( MaxInt, MinInt ), true },
	};
	for( const auto& c : cases ) {
		// A zero side test counts as negative, so the order of points matters when an end touches.
		// Seen from (2, 0)-(2, 2), the points (0, 0) and (2, 0) give plus and zero, which differ.
		// Reversed, they give minus and zero, which count as the same side.
		EXPECT_EQ( SegmentsIntersect( c.p0, c.p1, c.p2, c.p3 ), c.intersect ) << c.p0 << c.p1 << c.p2 << c.p3;
	}
}

} // namespace
