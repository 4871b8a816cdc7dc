// Feature points between a side line's corners: the running sums, corners at
// infinity and not finite, the unbuilt object, index checks, and a brute
// force over random points and corners.
#include "image/crop/FeaturePointProjections.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CHomogeneousPoint;
using Image::CFeaturePoint;
using Image::CFeaturePointProjections;

// A corner built with this value still has a place in the order: the cases below expect it to be
// treated as a corner at infinity.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// The x axis: the position along it is x.
const CFloatLine Axis( CFPoint( 0, 0 ), CFPoint( 1, 0 ) );

// The weights make the runs of points distinguishable when read with the count: 30 is either the
// third point alone or the first two together, 50 the last two, 60 all three.
const Twk::CArray<CFeaturePoint> ThreePoints = { { 1, 0, 10 }, { 2, 0, 20 }, { 3, 0, 30 } };

// Points and line come last so that they can be left out; a case then only states its two lists of
// candidate corners.
CFeaturePointProjections Build( const Twk::CArray<CHomogeneousPoint>& previous, const Twk::CArray<CHomogeneousPoint>& next,
	const Twk::CArray<CFeaturePoint>& points = ThreePoints, const CFloatLine& line = Axis )
{
	return CFeaturePointProjections( line, points, previous, next );
}

TEST( FeaturePointProjectionsTest, PointsBetweenThePreviousAndTheNextCorner )
{
	struct CCase {
		const char* Name;
		CHomogeneousPoint Previous;
		CHomogeneousPoint Next;
		int Count;
		double Weight;
	};
	// A corner without a finite position counts as lying before every point. As a previous corner
	// it leaves out nothing, so with the next at 2.5 the points 1 and 2 give 10 + 20 = 30; as a
	// next corner it leaves nothing inside. A w of 1e-8 is already infinity: divided out, it would
	// put the corner at 1e8, past all points, and the count would be 0 instead of 2.
	const CCase cases[] = {
		{ "corners at 1.5 and 2.5", { 1.5, 0, 1 }, { 2.5, 0, 1 }, 1, 20 },
		{ "swapped", { 2.5, 0, 1 }, { 1.5, 0, 1 }, 0, 0 },
		{ "homogeneous corners (3, 0, 2) and (5, 0, 2)", { 3, 0, 2 }, { 5, 0, 2 }, 1, 20 },
		{ "corners off the line project onto it", { 1.5, 40, 1 }, { 3.5, -7, 1 }, 2, 50 },
		{ "previous at infinity", { 1, 0, 0 }, { 2.5, 0, 1 }, 2, 30 },
		{ "previous with w of 1e-8", { 1, 0, 1e-8 }, { 2.5, 0, 1 }, 2, 30 },
		{ "next at infinity lies before every point", { 0, 0, 1 }, { 1, 0, 0 }, 0, 0 },
		{ "previous not a number", { NaN, 0, 1 }, { 3.5, 0, 1 }, 3, 60 },
		{ "previous with w not a number", { 2, 0, NaN }, { 2.5, 0, 1 }, 2, 30 },
		{ "previous at an infinite position", { -Infinity, 0, 1 }, { 2.5, 0, 1 }, 2, 30 },
		{ "previous at the far infinite end", { Infinity, 0, 1 }, { 2.5, 0, 1 }, 2, 30 },
		{ "points at the corners count as inside", { 1, 0, 1 }, { 3, 0, 1 }, 3, 60 },
		{ "both corners on one point", { 2, 0, 1 }, { 2, 0, 1 }, 1, 20 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// One candidate on each side, so the pair (0, 0) is the only valid one.
		const CFeaturePointProjections projections = Build( { c.Previous }, { c.Next } );
		EXPECT_EQ( projections.GetInsideCount( 0, 0 ), c.Count );
		EXPECT_DOUBLE_EQ( projections.GetInsideWeight( 0, 0 ), c.Weight );
		// The totals cover all points and must not move with the corners.
		EXPECT_EQ( projections.TotalCount(), 3 );
		EXPECT_DOUBLE_EQ( projections.TotalWeight(), 60 );
	}
}

// The first index picks the previous corner, the second the next one, and each pair must give the
// same figures as if it had been built alone.
TEST( FeaturePointProjectionsTest, EveryPairOfCandidateCorners )
{
	// Previous corners at 0.5, infinity and 2.5; next corners at 3.5 and 1.5.
	const CFeaturePointProjections projections = Build( { { 0.5, 0, 1 }, { 0, 0, 0 }, { 2.5, 0, 1 } }, { { 3.5, 0, 1 }, { 1.5, 0, 1 } } );
	ASSERT_TRUE( projections.IsInitialized() );
	// The sizes are asserted, not just expected, because the element reads below would run past
	// the end of a shorter list.
	ASSERT_EQ( projections.PreviousCorners().size(), 3u );
	ASSERT_EQ( projections.NextCorners().size(), 2u );
	// A previous corner stores what lies before it: at 2.5 these are the points 1 and 2, with
	// weights 10 + 20.
	EXPECT_EQ( projections.PreviousCorners()[2].Count, 2 );
	EXPECT_DOUBLE_EQ( projections.PreviousCorners()[2].Weight, 30 );
	// Rows are previous corners, columns next corners. The row for infinity equals the row for
	// 0.5, since no point lies before either. In the last cell the previous corner at 2.5 is past
	// the next one at 1.5: one point up to the next less two before the previous would be -1, yet
	// the answer has to be 0.
	const int counts[3][2] = { { 3, 1 }, { 3, 1 }, { 1, 0 } };
	const double weights[3][2] = { { 60, 10 }, { 60, 10 }, { 30, 0 } };
	for( int i = 0; i < 3; i++ ) {
		for( int j = 0; j < 2; j++ ) {
			SCOPED_TRACE( testing::Message() << i << ", " << j );
			EXPECT_EQ( projections.GetInsideCount( i, j ), counts[i][j] );
			EXPECT_DOUBLE_EQ( projections.GetInsideWeight( i, j ), weights[i][j] );
		}
	}
}

TEST( FeaturePointProjectionsTest, PositionsThatAreNotFinite )
{
	// A line of infinite parameters (not a number once normalised) leaves every
	// point out; its corners lie at infinity.
	const CFloatLine broken( Infinity, 1, 0 );
	const CFeaturePointProjections projections = Build( { { 1, 0, 1 } }, { { 2, 0, 1 } }, ThreePoints, broken );
	// The points are left out of the totals too, not only out of the inside figures.
	EXPECT_EQ( projections.TotalCount(), 0 );
	EXPECT_EQ( projections.TotalWeight(), 0 );
	EXPECT_EQ( projections.GetInsideCount( 0, 0 ), 0 );
	// Points far out on a diagonal line stay finite and ordered.
	const CFloatLine diagonal( CFPoint( 0, 0 ), CFPoint( 1, 1 ) );
	// The extreme integer coordinates would overflow if they were added or multiplied as 32-bit
	// integers.
	const Twk::CArray<CFeaturePoint> far = { { INT32_MIN, INT32_MIN, 1 }, { 0, 0, 2 }, { INT32_MAX, INT32_MAX, 4 } };
	// The next corner's coordinates are finite as given, but 1.5e308 / 0.5 exceeds the largest
	// double and becomes infinite. The previous corner at (-1, -1) has two points after it, so the
	// zero count below comes from the next corner alone.
	const CFeaturePointProjections wide = Build( { { -1, -1, 1 } }, { { 1.5e308, 1.5e308, 0.5 } }, far, diagonal );
	EXPECT_EQ( wide.TotalCount(), 3 );
	// The next corner's position is not finite: it lies at infinity, before every point.
	EXPECT_EQ( wide.GetInsideCount( 0, 0 ), 0 );
}

TEST( FeaturePointProjectionsTest, UnbuiltObjectsAndBadIndexesRaise )
{
	// A default-constructed object may be asked whether it is initialized; the other getters
	// called here must raise instead of returning zeros that look like a result.
	const CFeaturePointProjections empty;
	EXPECT_FALSE( empty.IsInitialized() );
	EXPECT_EQ( TestSupport::RaisedError( [&] { empty.GetInsideCount( 0, 0 ); } ), "internal" );
	EXPECT_EQ( TestSupport::RaisedError( [&] { empty.GetInsideWeight( 0, 0 ); } ), "internal" );
	EXPECT_EQ( TestSupport::RaisedError( [&] { empty.TotalCount(); } ), "internal" );
	EXPECT_EQ( TestSupport::RaisedError( [&] { empty.TotalWeight(); } ), "internal" );
	EXPECT_EQ( TestSupport::RaisedError( [&] { empty.PreviousCorners(); } ), "internal" );

	const CFeaturePointProjections built = Build( { { 1, 0, 1 }, { 2, 0, 1 } }, { { 3, 0, 1 } } );
	// Two previous corners and one next corner allow i of 0 or 1 and j of 0. Each pair breaks one
	// index by a single step, below or above its range, while the other stays valid.
	for( const auto& [i, j] : { std::pair{ -1, 0 }, std::pair{ 2, 0 }, std::pair{ 0, -1 }, std::pair{ 0, 1 } } ) {
		SCOPED_TRACE( testing::Message() << i << ", " << j );
		EXPECT_EQ( TestSupport::RaisedError( [&] { built.GetInsideCount( i, j ); } ), "internal" );
		EXPECT_EQ( TestSupport::RaisedError( [&] { built.GetInsideWeight( i, j ); } ), "internal" );
	}
	// No points and no corners build an object of zeros.
	const CFeaturePointProjections nothing = Build( {}, {}, {} );
	// Being initialized depends on having been built, not on holding any points.
	EXPECT_TRUE( nothing.IsInitialized() );
	EXPECT_EQ( nothing.TotalCount(), 0 );
}

TEST( FeaturePointProjectionsTest, InsideFiguresEqualABruteForce )
{
	// The fixed seed makes a failing trial repeat with the same standard library.
	std::mt19937 random( 5 );
	std::uniform_int_distribution<int> coordinate( -50, 50 );
	std::uniform_int_distribution<int> weight( 0, 255 );
	for( int trial = 0; trial < 200; trial++ ) {
		SCOPED_TRACE( trial );
		// The second x is at least -50 + 101 = 51 and the first at most 50, so the two points
		// never coincide and the line always has a direction.
		const CFloatLine line( CFPoint( coordinate( random ), coordinate( random ) ), CFPoint( coordinate( random ) + 101, coordinate( random ) ) );
		// A count of 0 is drawn now and then, which brings the empty list into the comparison.
		Twk::CArray<CFeaturePoint> points( static_cast<size_t>( std::uniform_int_distribution<int>( 0, 40 )( random ) ) );
		for( CFeaturePoint& point : points ) {
			point = CFeaturePoint{ coordinate( random ), coordinate( random ), static_cast<double>( weight( random ) ) };
		}
		// Corners on points now and then (ties), some at infinity.
		const auto corner = [&]() -> CHomogeneousPoint {
			const int kind = std::uniform_int_distribution<int>( 0, 5 )( random );
			if( kind == 0 ) {
				return CHomogeneousPoint( 1, 0, 0 );
			}
			// Without points there is nothing to tie with, and the corner falls through to the
			// ordinary kind.
			if( kind == 1 && !points.empty() ) {
				const CFeaturePoint& p = points[static_cast<size_t>( random() % points.size() )];
				// Doubled coordinates with a w of 2 divide back to the point exactly, so its
				// projection equals the point's own and the inclusive comparison is really tested.
				return CHomogeneousPoint( p.X * 2.0, p.Y * 2.0, 2 );
			}
			// The quarter keeps x off the whole numbers the points use and is exact in binary.
			return CHomogeneousPoint( coordinate( random ) + 0.25, coordinate( random ), 1 );
		};
		Twk::CArray<CHomogeneousPoint> previous( 4 );
		Twk::CArray<CHomogeneousPoint> next( 3 );
		std::generate( previous.begin(), previous.end(), corner );
		std::generate( next.begin(), next.end(), corner );
		const CFeaturePointProjections projections( line, points, previous, next );
		// The same placement rule written out directly: any w not above 1e-8 puts the corner
		// before everything.
		const auto position = [&]( const CHomogeneousPoint& p ) {
			return p.W > 1e-8 ? line.GetProjection( CFPoint( p.X / p.W, p.Y / p.W ) ) : -Infinity;
		};
		for( size_t i = 0; i < previous.size(); i++ ) {
			for( size_t j = 0; j < next.size(); j++ ) {
				int count = 0;
				double sum = 0;
				for( const CFeaturePoint& point : points ) {
					const double t = line.GetProjection( CFPoint( point.X, point.Y ) );
					// Both ends are inclusive. If the previous corner lies past the next one, no t
					// meets both conditions and the count stays 0 without a special case.
					if( t >= position( previous[i] ) && t <= position( next[j] ) ) {
						count++;
						sum += point.Weight;
					}
				}
				EXPECT_EQ( projections.GetInsideCount( static_cast<int>( i ), static_cast<int>( j ) ), count );
				EXPECT_NEAR( projections.GetInsideWeight( static_cast<int>( i ), static_cast<int>( j ) ), sum, 1e-9 );
			}
		}
	}
}

} // namespace
