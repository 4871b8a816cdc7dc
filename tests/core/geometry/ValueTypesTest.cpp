// Geometry value types: tolerant equality, rounding, normalisation, angles,
// exact squared distances and their order, homogeneous points.
#include "core/drennix/geometry/Distance.h"
#include "core/drennix/geometry/HomogeneousPoint.h"
#include "core/drennix/geometry/Point.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::MaxInt;
using GeometryTest::MinInt;

// Pins down the edge behaviour of the small geometry types on which larger computations rest:
// tolerance limits, rounding ties, signed zeros, zero vectors and values at the ends of int32 and
// uint64. Floating types are checked with tolerances where rounding may show, while the integer
// ones are held to exact numerators and denominators. Degenerate input falls into two groups: some
// of it gets a defined answer, such as a saturated value or an unchanged vector, and the rest
// raises an internal error.
constexpr double Pi = std::numbers::pi;

TEST( GeometryValueTypesTest, IsEqualUsesTheL1Tolerance )
{
	// The two coordinate differences are added: 5e-9 + 5e-9 = 1e-8 still counts as equal, 6e-9 +
	// 5e-9 = 1.1e-8 does not.
	EXPECT_TRUE( IsEqual( CFPoint( 0, 0 ), CFPoint( 5e-9, 5e-9 ) ) );
	EXPECT_FALSE( IsEqual( CFPoint( 0, 0 ), CFPoint( 6e-9, 5e-9 ) ) );
}

TEST( GeometryValueTypesTest, RoundGoesHalfAwayFromZeroAndSaturates )
{
	// Ties leave zero on both sides, so 2.5 becomes 3 and -2.5 becomes -3. Values outside int32
	// stop at its limits, and a NaN becomes 0.
	const struct {
		CFPoint point;
		Twk::CPoint rounded;
	} cases[] = {
		{ { 2.5, -2.5 }, { 3, -3 } },
		{ { 0.0, -0.4 }, { 0, 0 } },
		{ { 0.5, -0.5 }, { 1, -1 } },
		{ { 0.4, 1.49 }, { 0, 1 } },
		{ { 1e20, -1e20 }, { MaxInt, MinInt } },
		{ { std::nan( "" ), 2147483646.6 }, { 0, MaxInt } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.point );
		EXPECT_EQ( c.point.Round(), c.rounded );
	}
}

TEST( GeometryValueTypesTest, MinReturnsTheSecondAndMaxTheFirstOnEquality )
{
	// The two zeros compare equal, so only the sign bit shows which argument was returned.
	const double zero = 0.0;
	const double negativeZero = -0.0;
	EXPECT_TRUE( std::signbit( Min( zero, negativeZero ) ) );
	EXPECT_FALSE( std::signbit( Max( zero, negativeZero ) ) );
	EXPECT_EQ( Min( 1.0, 2.0 ), 1.0 );
	EXPECT_EQ( Max( 1.0, 2.0 ), 2.0 );
}

TEST( GeometryValueTypesTest, GetNormalizedLeavesTooShortVectors )
{
	// A vector this short comes back as it is, neither scaled up nor refused, so a caller cannot
	// count on length 1.
	EXPECT_EQ( CFVector( 1e-9, 0 ).GetNormalized(), CFVector( 1e-9, 0 ) );
	const CFVector unit = CFVector( 3, 4 ).GetNormalized();
	EXPECT_DOUBLE_EQ( unit.x, 0.6 );
	EXPECT_DOUBLE_EQ( unit.y, 0.8 );
}

TEST( GeometryValueTypesTest, FloatingAnglesAreSignedAndZeroVectorsAreInternalErrors )
{
	// The angle runs from a to b and is positive when turning from the x axis to the y axis.
	// Opposite vectors give Pi, not -Pi.
	const struct {
		CFVector a;
		CFVector b;
		double angle;
	} cases[] = {
		{ { 1, 0 }, { 0, 1 }, Pi / 2 },
		{ { 1, 0 }, { 0, -1 }, -Pi / 2 },
		{ { 1, 0 }, { -1, 0 }, Pi },
		{ { 2, 2 }, { 1, 1 }, 0 },
	};
	for( const auto& c : cases ) {
		EXPECT_DOUBLE_EQ( Angle( c.a, c.b ), c.angle );
	}
	// The cross product is 3 * 0 - 4 * 1 = -4 and the dot product 3, over lengths 5 and 1.
	// Swapping the vectors would change the sign of the sine only.
	EXPECT_DOUBLE_EQ( SinAngle( CFVector( 3, 4 ), CFVector( 1, 0 ) ), -0.8 );
	EXPECT_DOUBLE_EQ( CosAngle( CFVector( 3, 4 ), CFVector( 1, 0 ) ), 0.6 );
	// Parallel vectors whose cosine rounds beyond 1 are kept at 1.
	EXPECT_LE( CosAngle( CFVector( 0.1, 0.7 ), CFVector( 0.3, 2.1 ) ), 1.0 );
	EXPECT_INTERNAL_ERROR( CosAngle( CFVector( 1, 0 ), CFVector( 0, 0 ) ) );
	EXPECT_INTERNAL_ERROR( SinAngle( CFVector( 0, 0 ), CFVector( 1, 0 ) ) );
	EXPECT_INTERNAL_ERROR( Angle( CFVector( 0, 0 ), CFVector( 1, 0 ) ) );
}

TEST( GeometryValueTypesTest, IntegerAnglesAreExactAtTheInt32Limits )
{
	EXPECT_INTERNAL_ERROR( CosAngle( CVector( 1, 0 ), CVector( 0, 0 ) ) );
	EXPECT_DOUBLE_EQ( CosAngle( CVector( 3, 4 ), CVector( 6, 8 ) ), 1.0 );
	// The dot product is 2^62 + 2^62 = 2^63, one more than int64_t can hold.
	EXPECT_DOUBLE_EQ( CosAngle( CVector( MinInt, MinInt ), CVector( MinInt, MinInt ) ), 1.0 );
	EXPECT_DOUBLE_EQ( CosAngle( CVector( MinInt, 0 ), CVector( MaxInt, 0 ) ), -1.0 );
	EXPECT_DOUBLE_EQ( Angle( CVector( MaxInt, 0 ), CVector( 0, MinInt ) ), -Pi / 2 );
	EXPECT_DOUBLE_EQ( Angle( CVector( MaxInt, 0 ), CVector( 0, MaxInt ) ), Pi / 2 );
	// The cross product 2^62 + 2^31 - 1 needs more than a 32-bit product.
	EXPECT_GT( Angle( CVector( MaxInt, MinInt ), CVector( MaxInt, MaxInt ) ), 0 );
}

TEST( GeometryValueTypesTest, RectanglesSegmentsAndIntervals )
{
	// The rectangle is left, top, right, bottom, and the top is the smaller y.
	const CFRect rect( Twk::CRect( 1, 2, 5, 8 ) );
	EXPECT_EQ( rect.TopLeft(), CFPoint( 1, 2 ) );
	EXPECT_EQ( rect.TopRight(), CFPoint( 5, 2 ) );
	EXPECT_EQ( rect.BottomRight(), CFPoint( 5, 8 ) );
	EXPECT_EQ( rect.BottomLeft(), CFPoint( 1, 8 ) );
	EXPECT_EQ( rect.GetCenter(), CFPoint( 3, 5 ) );
	const CFSegment segment( CSegment( Twk::CPoint( 1, 1 ), Twk::CPoint( 4, -3 ) ) );
	EXPECT_EQ( segment.Start(), CFPoint( 1, 1 ) );
	EXPECT_EQ( segment.Direction(), CFVector( 3, -4 ) );
	EXPECT_EQ( segment.GetCenter(), CFPoint( 2.5, -1 ) );
	// An interval of one point is not empty; it is empty only when its end comes before its start.
	EXPECT_FALSE( CFInterval( 2, 2 ).IsEmpty() );
	EXPECT_TRUE( CFInterval( 3, 2 ).IsEmpty() );
}

TEST( GeometryValueTypesTest, FloatingSquaredDistances )
{
	const CFSquaredDistance d = SquaredDistance( CFPoint( 0, 0 ), CFPoint( 3, 4 ) );
	EXPECT_EQ( d.GetValue(), 25 );
	EXPECT_EQ( d.GetDistance(), 5 );
	// IsLess and IsGreaterThan take a plain distance, not a squared one: 5.1 stands for 26.01
	// against 25. Equality is not less.
	EXPECT_TRUE( d.IsLess( 5.1 ) );
	EXPECT_FALSE( d.IsLess( 5 ) );
	EXPECT_TRUE( d.IsGreaterThan( 4.9 ) );
	// The constructor, unlike those two, takes the squared value.
	EXPECT_TRUE( CFSquaredDistance( 1 ) < d );
}

TEST( GeometryValueTypesTest, ExactDistancesCompareAsFractions )
{
	constexpr uint64_t max = UINT64_MAX;
	// Fractions are equal when their cross products are, as 1 * 6 = 3 * 2. For max / (max - 1)
	// against its neighbour the products are close to 2^128 and differ by just 1, so they need the
	// full 128 bits.
	const struct {
		CSquaredDistance a;
		CSquaredDistance b;
		bool less;
		bool equal;
	} cases[] = {
		{ { 1, 3 }, { 2, 6 }, false, true },
		{ { 2, 6 }, { 1, 3 }, false, true },
		{ { 1, 3 }, { 1, 2 }, true, false },
		{ { uint64_t{ 1 } << 63, 1 }, { max, 1 }, true, false },
		{ { max, 1 }, { uint64_t{ 1 } << 63, 1 }, false, false },
		// x / (x - 1) falls as x grows: apart by about 2^-128, equal as doubles.
		{ { max, max - 1 }, { max - 1, max - 2 }, true, false },
		{ { max - 1, max - 2 }, { max, max - 1 }, false, false },
		{ { max, max }, { 1, 1 }, false, true },
		{ { 0, 7 }, { 0, 1 }, false, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.a.Numerator() << "/" << c.a.Denominator() << " vs " << c.b.Numerator() << "/"
											<< c.b.Denominator() );
		EXPECT_EQ( c.a < c.b, c.less );
		EXPECT_EQ( c.a == c.b, c.equal );
	}
	EXPECT_TRUE( CSquaredDistance( 0, 5 ).IsZero() );
	// The root is taken of the quotient: 8 / 2 = 4 gives 2.
	EXPECT_DOUBLE_EQ( CSquaredDistance( 8, 2 ).GetDistance(), 2 );
	EXPECT_INTERNAL_ERROR( CSquaredDistance( 1, 0 ) );
}

TEST( GeometryValueTypesTest, ExactPointDistancesStayExactNearTheLimits )
{
	// Differences reach 2^32 - 1, too wide for int. The case of 2^31 in both directions sums to
	// 2^63, which fits an unsigned 64-bit value but not a signed one.
	const struct {
		Twk::CPoint a;
		Twk::CPoint b;
		uint64_t numerator;
	} cases[] = {
		{ { 0, 0 }, { 3, 4 }, 25 },
		{ { MaxInt, MaxInt }, { MaxInt - 3, MaxInt - 4 }, 25 },
		{ { MinInt, MinInt }, { MinInt + 4, MinInt + 3 }, 25 },
		// (2^32 - 1)^2 fits in 64 bits.
		{ { MinInt, 0 }, { MaxInt, 0 }, 0xFFFFFFFE00000001ULL },
		{ { MinInt, MinInt }, { 0, 0 }, uint64_t{ 1 } << 63 },
		// 2 (2^32 - 1)^2 does not: it saturates.
		{ { MinInt, MinInt }, { MaxInt, MaxInt }, UINT64_MAX },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << c.a << " " << c.b );
		const CSquaredDistance d = SquaredDistance( c.a, c.b );
		EXPECT_EQ( d.Numerator(), c.numerator );
		// A distance between points is whole, and stays over 1 even when the numerator saturates.
		EXPECT_EQ( d.Denominator(), 1u );
	}
	EXPECT_DOUBLE_EQ( Distance( Twk::CPoint( 1, 1 ), Twk::CPoint( 4, 5 ) ), 5 );
	EXPECT_DOUBLE_EQ( Distance( Twk::CPoint( MinInt, 0 ), Twk::CPoint( MaxInt, 0 ) ), 4294967295.0 );
}

TEST( GeometryValueTypesTest, HomogeneousPointsKeepWNonNegative )
{
	// A negative W turns the sign of all three coordinates, which leaves the point itself
	// unchanged: -2 / 2 = -1 and -4 / 2 = -2.
	const CHomogeneousPoint p( 2, 4, -2 );
	EXPECT_EQ( p.X, -2 );
	EXPECT_EQ( p.Y, -4 );
	EXPECT_EQ( p.W, 2 );
	EXPECT_EQ( p.ToPoint(), CFPoint( -1, -2 ) );
	const CHomogeneousPoint infinite( 1, 1, 0 );
	EXPECT_TRUE( infinite.IsInfinite() );
	// W counts as zero up to and including 1e-8 here.
	EXPECT_TRUE( CHomogeneousPoint( 1, 1, 1e-8 ).IsInfinite() );
	EXPECT_FALSE( CHomogeneousPoint( 1, 1, 2e-8 ).IsInfinite() );
	EXPECT_INTERNAL_ERROR( infinite.ToPoint() );
}

} // namespace
