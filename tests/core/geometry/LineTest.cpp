// Integer and floating lines: construction, sides, projections and crossings.
#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Polygon.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::MaxInt;
using GeometryTest::MinInt;

TEST( GeometryLineTest, IntegerLineValuesAreCrossProducts )
{
	// The coefficients follow from the points as A = y1 - y2 = 2 - 6, B = x2 - x1 = 4 - 1 and C =
	// x1 * y2 - x2 * y1 = 6 - 8 = -2.
	const CLine line( Twk::CPoint( 1, 2 ), Twk::CPoint( 4, 6 ) );
	EXPECT_EQ( line.A(), -4 );
	EXPECT_EQ( line.B(), 3 );
	EXPECT_EQ( line.C(), 1 * 6 - 4 * 2 );
	// (p2 - p1) x (p - p1) = (3, 4) x (4, 0) = -16: the normal points away.
	EXPECT_EQ( line.GetValue( Twk::CPoint( 5, 2 ) ), -16 );
	// One more step of (3, 4) beyond the second point, so still on the line: -28 + 30 - 2 = 0.
	EXPECT_EQ( line.GetValue( Twk::CPoint( 7, 10 ) ), 0 );
	// Two equal points give a zero normal and thus no direction.
	EXPECT_INTERNAL_ERROR( CLine( Twk::CPoint( 3, 3 ), Twk::CPoint( 3, 3 ) ) );
}

TEST( GeometryLineTest, IntegerLinesNearTheInt32LimitsAreExact )
{
	// Both products of C are near 2^62; the value needs the full 64 bits.
	const CLine line( Twk::CPoint( MaxInt, MinInt ), Twk::CPoint( MaxInt - 5, MinInt + 7 ) );
	EXPECT_EQ( line.A(), -7 );
	EXPECT_EQ( line.B(), -5 );
	// Two steps of (-5, 7) from the first point, so the large terms must cancel exactly.
	EXPECT_EQ( line.GetValue( Twk::CPoint( MaxInt - 10, MinInt + 14 ) ), 0 );
	// One unit above the first point only B remains, so an error of a single unit in C would show.
	EXPECT_EQ( line.GetValue( Twk::CPoint( MaxInt, MinInt + 1 ) ), -5 );
	// Starting at MinInt + 1 keeps the normal at (-MaxInt, MaxInt). Starting at MinInt would make
	// it 2^31, one more than an int32 holds.
	const CLine diagonal( Twk::CPoint( MinInt + 1, MinInt + 1 ), Twk::CPoint( 0, 0 ) );
	EXPECT_EQ( diagonal.GetValue( Twk::CPoint( MaxInt, MaxInt ) ), 0 );
	// The value is MaxInt * (2^32 - 1), just below 2^63, so it still fits in a signed 64-bit
	// integer. An overflow would turn the sign.
	EXPECT_GT( diagonal.GetValue( Twk::CPoint( MinInt, MaxInt ) ), 0 );
	// A normal that does not fit in 32 bits.
	EXPECT_INTERNAL_ERROR( CLine( Twk::CPoint( MinInt, 0 ), Twk::CPoint( MaxInt, 0 ) ) );
}

TEST( GeometryLineTest, FloatLinesAreNormalised )
{
	// The raw normal (0, 2) is divided by its length, which makes the value at a point its signed
	// distance from the line.
	const CFloatLine line( CFPoint( 0, 0 ), CFPoint( 2, 0 ) );
	EXPECT_EQ( line.A(), 0 );
	EXPECT_EQ( line.B(), 1 );
	EXPECT_EQ( line.C(), 0 );
	// GetSide treats a point this close as lying on the line. The next two checks, at twice the
	// distance, get a side.
	EXPECT_EQ( line.GetSide( CFPoint( 5, 1e-8 ) ), 0 );
	EXPECT_EQ( line.GetSide( CFPoint( 5, 2e-8 ) ), 1 );
	EXPECT_EQ( line.GetSide( CFPoint( 5, -2e-8 ) ), -1 );
	// The projection is a coordinate along the unit direction, and GetPoint turns it back into a
	// point of the line.
	EXPECT_EQ( line.GetProjection( CFPoint( 3, 7 ) ), 3 );
	EXPECT_EQ( line.ProjectPoint( CFPoint( 3, 7 ) ), CFPoint( 3, 0 ) );
	EXPECT_EQ( line.GetPoint( 3 ), CFPoint( 3, 0 ) );
	EXPECT_EQ( line.GetDirection(), CFVector( 1, 0 ) );
	EXPECT_FALSE( line.IsVertical() );
	// The segment runs from x = 4 back to x = -2, yet the interval must come out with Min below
	// Max.
	const CFInterval interval = line.GetProjection( CFSegment( CFPoint( 4, 1 ), CFPoint( -2, 5 ) ) );
	EXPECT_EQ( interval.Min, -2 );
	EXPECT_EQ( interval.Max, 4 );
	// The normal (3, 4) has length 5, so all three coefficients are divided by 5. C becomes 2,
	// which is the distance of the origin, and its square is 4.
	const CFloatLine scaled( 3, 4, 10 );
	EXPECT_DOUBLE_EQ( scaled.A(), 0.6 );
	EXPECT_DOUBLE_EQ( scaled.B(), 0.8 );
	EXPECT_DOUBLE_EQ( scaled.GetSignedDistance( CFPoint( 0, 0 ) ), 2 );
	EXPECT_DOUBLE_EQ( SquaredDistance( CFPoint( 0, 0 ), scaled ).GetValue(), 4 );
	const CFloatLine fromInteger( CLine( Twk::CPoint( 0, 0 ), Twk::CPoint( 0, 5 ) ) );
	EXPECT_TRUE( fromInteger.IsVertical() );
	EXPECT_EQ( fromInteger.A(), -1 );
}

TEST( GeometryLineTest, ConstructionsByDirectionAndNormal )
{
	// The direction is scaled to unit length and the line is x = 3, so the height of the tested
	// point does not matter.
	const CFloatLine byDirection = CFloatLine::CreateByDirection( CFVector( 0, 2 ), CFPoint( 3, 1 ) );
	EXPECT_EQ( byDirection.GetSide( CFPoint( 3, 100 ) ), 0 );
	EXPECT_EQ( byDirection.GetDirection(), CFVector( 0, 1 ) );
	const CFloatLine byNormal = CFloatLine::CreateByNormal( CFVector( 0, 3 ), CFPoint( 1, 2 ) );
	EXPECT_EQ( byNormal.GetNormal(), CFVector( 0, 1 ) );
	EXPECT_DOUBLE_EQ( byNormal.GetSignedDistance( CFPoint( 7, 5 ) ), 3 );
}

TEST( GeometryLineTest, IntegerLinesFromCoefficients )
{
	// At (13, 256) the terms are -3328 + 768 + 2560 = 0.
	const CLine line( -256, 3, int64_t{ 10 } * 256 );
	EXPECT_EQ( line.A(), -256 );
	EXPECT_EQ( line.B(), 3 );
	EXPECT_EQ( line.C(), 2560 );
	EXPECT_EQ( line.GetValue( Twk::CPoint( 10, 0 ) ), 0 );
	EXPECT_EQ( line.GetValue( Twk::CPoint( 13, 256 ) ), 0 );
	// A default line may hold all zeros, but the constructor from coefficients refuses a zero
	// normal, whatever C is.
	const CLine placeholder;
	EXPECT_EQ( placeholder.A(), 0 );
	EXPECT_EQ( placeholder.B(), 0 );
	EXPECT_EQ( placeholder.C(), 0 );
	EXPECT_INTERNAL_ERROR( CLine( 0, 0, 5 ) );
}

TEST( GeometryLineTest, DegenerateLinesAreInternalErrors )
{
	// The normal is not zero, but its length of about 7.1e-9 is already too short to normalise.
	// The next case does the same with two points 5e-9 apart.
	EXPECT_INTERNAL_ERROR( CFloatLine( 5e-9, 5e-9, 1 ) );
	EXPECT_INTERNAL_ERROR( CFloatLine( CFPoint( 1, 1 ), CFPoint( 1 + 5e-9, 1 ) ) );
	// Default lines can be created but have no direction, so operations that need one must refuse
	// them.
	EXPECT_INTERNAL_ERROR( CFloatLine().Normalize() );
	EXPECT_INTERNAL_ERROR( CFloatLine().GetPoint( 1 ) );
	EXPECT_INTERNAL_ERROR( CFloatLine().ProjectPoint( CFPoint( 1, 1 ) ) );
	// An empty polygon has no extent, hence no interval to return.
	EXPECT_INTERNAL_ERROR( CFloatLine( 1, 0, 0 ).GetProjection( CFPolygon() ) );
}

TEST( GeometryLineTest, IntersectionsAreHomogeneous )
{
	const CFloatLine x1( 1, 0, -1 );
	const CFloatLine y2( 0, 1, -2 );
	EXPECT_TRUE( HasIntersection( x1, y2 ) );
	EXPECT_EQ( GetIntersection( x1, y2 ).ToPoint(), CFPoint( 1, 2 ) );
	EXPECT_EQ( GetIntersection( y2, x1 ).ToPoint(), CFPoint( 1, 2 ) );
	// Parallel or equal lines still give a result: a point at infinity whose X and Y hold the
	// direction (-B, A). Test IsInfinite or HasIntersection before calling ToPoint.
	const CHomogeneousPoint same = GetIntersection( y2, y2 );
	EXPECT_TRUE( same.IsInfinite() );
	EXPECT_EQ( same.X, -y2.B() );
	EXPECT_EQ( same.Y, y2.A() );
	const CFloatLine parallel( 0, 1, -3 );
	EXPECT_FALSE( HasIntersection( y2, parallel ) );
	EXPECT_TRUE( GetIntersection( y2, parallel ).IsInfinite() );
	// The normals (1, 0) and (-0.7071, 0.7071) have a negative dot product, yet the expected
	// cosine is positive: the orientation of the lines does not count.
	EXPECT_NEAR( CosAngle( CFloatLine( 1, 0, 0 ), CFloatLine( CFPoint( 0, 0 ), CFPoint( 1, 1 ) ) ), 0.7071, 1e-4 );
	EXPECT_EQ( CosAngle( y2, y2 ), 1 );
}

TEST( GeometryLineTest, PolygonProjection )
{
	const CFloatLine line( CFPoint( 0, 0 ), CFPoint( 1, 1 ) );
	// The projections are (x + y) * sqrt( 0.5 ), so the sums 0, 2, 4 and 2 put the limits at the
	// first and third vertices.
	const CFInterval interval = line.GetProjection( GeometryTest::FPolygon( { { 0, 0 }, { 2, 0 }, { 2, 2 }, { -1, 3 } } ) );
	EXPECT_NEAR( interval.Min, 0, 1e-12 );
	EXPECT_NEAR( interval.Max, 4 * std::sqrt( 0.5 ), 1e-12 );
}

} // namespace
