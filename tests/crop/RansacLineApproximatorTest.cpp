// The random-sampling line fit: its draws and iteration counts, its scoring
// and refusals, its errors, a brute force over all pairs, and the same result
// from every run.
#include "image/crop/RansacLineApproximator.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Image::CRansacLineApproximatorParams;
using Image::CRansacPoint;

// The score a fit reports when no candidate line was ever scored.
constexpr double Lowest = std::numeric_limits<double>::lowest();

// With the default ratio of 0 the fit runs its default number of iterations, 1000, and the
// probability plays no part.
CRansacLineApproximatorParams Params( double tolerance, double ratio = 0, double probability = 0, bool positiveSlopeOnly = false )
{
	CRansacLineApproximatorParams params;
	params.Tolerance = tolerance;
	params.InlierRatio = ratio;
	params.Probability = probability;
	params.PositiveSlopeOnly = positiveSlopeOnly;
	return params;
}

// What one run leaves behind; State is the generator's state after the last draw, so it also tells
// how far the run has drawn.
struct CFit {
	CFloatLine Line;
	double Score = 0;
	uint64_t State = 0;
};

// Starts each run from its own copy of the state, which the fit advances in place. The line goes
// in default-constructed, which lets a test see whether a run replaced it, and the returned line
// is checked against the one written through the reference.
CFit Fit( const Twk::CArray<CRansacPoint>& points, const CRansacLineApproximatorParams& params, uint64_t state = 42 )
{
	CFit fit;
	fit.State = state;
	const CFloatLine returned = Image::ApproximateLineByRansac( fit.State, fit.Line, points, params, fit.Score );
	EXPECT_EQ( returned.A(), fit.Line.A() );
	EXPECT_EQ( returned.C(), fit.Line.C() );
	return fit;
}

// There is no tolerance: a line with flipped signs or one differing last bit counts as another
// line. Expected lines are therefore built by LineThrough from the same points in the drawn order.
bool SameLine( const CFloatLine& a, const CFloatLine& b )
{
	return a.A() == b.A() && a.B() == b.B() && a.C() == b.C();
}

// Points on a circle: every pair gives another line.
Twk::CArray<CRansacPoint> CirclePoints( int count )
{
	Twk::CArray<CRansacPoint> points;
	for( int i = 0; i < count; i++ ) {
		// The index stops short of count, so the full turn is never reached and the first point is
		// not repeated. Ten points stand 36 degrees apart.
		const double angle = 2 * 3.14159265358979323846 * i / count;
		points.push_back( CRansacPoint{ 50 + 40 * std::cos( angle ), 50 + 40 * std::sin( angle ), 1.0 } );
	}
	return points;
}

CFloatLine LineThrough( const CRansacPoint& p, const CRansacPoint& q )
{
	return CFloatLine( CFPoint( p.X, p.Y ), CFPoint( q.X, q.Y ) );
}

// The first pair of a run by the rule itself: an index is (x - 1) / D with
// D = floor((2^64 - 1) / n), valid below n; an invalid first index skips
// the iteration, an invalid second one is drawn again.
std::pair<size_t, size_t> FirstDistinctPair( uint64_t state, size_t count )
{
	// Needs a nonzero state and at least two points; with one point both indexes are always 0 and
	// the loop never ends. For n = 10 the division leaves a remainder of 5, so the few highest
	// states give index 10, which is why the range must be checked. For n = 3 it comes out even
	// and every index is valid.
	const uint64_t divisor = UINT64_MAX / count;
	for( ;; ) {
		state = Image::AdvanceRansacState( state );
		const uint64_t i = ( state - 1 ) / divisor;
		// Starting over without drawing a second index matters: one draw more or less here would
		// shift every later pair.
		if( i >= count ) {
			continue;
		}
		// Starting at the invalid value count makes the loop draw at least once.
		uint64_t j = count;
		while( j >= count ) {
			state = Image::AdvanceRansacState( state );
			j = ( state - 1 ) / divisor;
		}
		// Two equal indexes have used up their draws as well; the search goes on from the advanced
		// state.
		if( i != j ) {
			return { static_cast<size_t>( i ), static_cast<size_t>( j ) };
		}
	}
}

// The state before a given one (xorshift is a bijection).
uint64_t PreviousState( uint64_t state )
{
	// Solves y = x ^ (x << shift) for x. The lowest shift bits of y are already those of x, and
	// each round makes the next shift bits right. For a shift of 13 there are 5 rounds, covering
	// 13 + 5 * 13 = 78 bits, more than the 64 needed.
	const auto undoLeft = []( uint64_t y, int shift ) {
		uint64_t x = y;
		for( int i = 0; i < 64 / shift + 1; i++ ) {
			x = y ^ ( x << shift );
		}
		return x;
	};
	// The mirror image: the highest bits are right at first and correctness spreads downwards. A
	// shift of 7 takes 10 rounds and covers 77 bits.
	const auto undoRight = []( uint64_t y, int shift ) {
		uint64_t x = y;
		for( int i = 0; i < 64 / shift + 1; i++ ) {
			x = y ^ ( x >> shift );
		}
		return x;
	};
	// The steps are undone last first: the generator shifts left by 13, right by 7 and left by 17.
	return undoLeft( undoRight( undoLeft( state, 17 ), 7 ), 13 );
}

TEST( RansacLineApproximatorTest, TheFirstDrawAdvancesState42 )
{
	// Traced by hand: 42 ^ (42 << 13) = 0x5402A, xor itself >> 7 gives 0x54AAA, and xor itself <<
	// 17 gives 0xA95514AAA.
	EXPECT_EQ( Image::AdvanceRansacState( 42 ), 45454805674u );
	EXPECT_EQ( Image::AdvanceRansacState( 42 ), 0xA95514AAAu );
}

TEST( RansacLineApproximatorTest, OneIterationOverTenPointsPairsPointZeroWithPointSix )
{
	// Ratio 0.9 of 10 points: m = 9, log(0.2) / log(1 - 72 / 90) = 1 iteration.
	const CRansacLineApproximatorParams params = Params( 1e-6, 0.9, 0.8 );
	// Asserted first, because the line, score and state below hold only for a single iteration.
	ASSERT_EQ( Image::GetRansacIterationCount( 10, params ), 1 );
	const Twk::CArray<CRansacPoint> points = CirclePoints( 10 );
	const CFit fit = Fit( points, params );
	// The first state from 42 is about 4.5e10, far below D = 1.8e18, so the first index is 0; the
	// second draw gives 6.
	EXPECT_TRUE( SameLine( fit.Line, LineThrough( points[0], points[6] ) ) );
	// Of ten equal weights the line holds just its own two points, as no third point of a circle
	// lies on it.
	EXPECT_DOUBLE_EQ( fit.Score, 0.2 );
	// One iteration takes two draws, no more.
	EXPECT_EQ( fit.State, Image::AdvanceRansacState( Image::AdvanceRansacState( 42 ) ) );
}

TEST( RansacLineApproximatorTest, IterationCounts )
{
	struct CCase {
		int Points;
		double Ratio;
		double Probability;
		int64_t Count;
	};
	// With ratio 0.1, m is a tenth of the points, rounded. 14 points give m = 1, which holds no
	// pair, hence the default of 1000. 15 points give m = 2: log(0.01) / log(1 - 2 / 210) = 481.2,
	// so 481. For 20 points the quotient 872.7 becomes 873, so it is rounded to the nearest whole
	// number, not cut off.
	const CCase cases[] = {
		{ 3, 0.1, 0.99, 1000 }, { 14, 0.1, 0.99, 1000 }, { 15, 0.1, 0.99, 481 }, { 20, 0.1, 0.99, 873 },
		{ 30, 0.1, 0.99, 665 }, { 100, 0.1, 0.99, 504 }, { 1000, 0.1, 0.99, 462 },
		// No ratio: the default, whatever the probability.
		{ 100, 0, 0, 1000 }, { 100, -0.5, 7, 1000 },
		// Every point an inlier: log(1 - 1) gives 0 iterations, hence the default.
		{ 2, 0.9, 0.5, 1000 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Points );
		EXPECT_EQ( Image::GetRansacIterationCount( c.Points, Params( 1, c.Ratio, c.Probability ) ), c.Count );
	}
}

TEST( RansacLineApproximatorTest, InliersAreStrictlyCloserThanTheTolerance )
{
	// The third point lies exactly 1 from the line through the other two, which puts it right on
	// the limit.
	const Twk::CArray<CRansacPoint> points = { { 0, 0, 1 }, { 10, 0, 1 }, { 5, 1, 1 } };
	const CFloatLine axis = LineThrough( points[0], points[1] );
	EXPECT_DOUBLE_EQ( Image::ScoreRansacLine( axis, points, 1.0 ), 2.0 / 3 );
	// The next double above 1 is the smallest tolerance that lets the point in.
	EXPECT_DOUBLE_EQ( Image::ScoreRansacLine( axis, points, std::nextafter( 1.0, 2.0 ) ), 1.0 );
	// Weights, not counts.
	const Twk::CArray<CRansacPoint> weighted = { { 0, 0, 1 }, { 10, 0, 1 }, { 5, 1, 6 } };
	// The heavy point is left out: (1 + 1) / 8.
	EXPECT_DOUBLE_EQ( Image::ScoreRansacLine( axis, weighted, 1.0 ), 0.25 );

	// Any pair scores 2 / 3 here: a line through the third point misses the remaining one by 10 /
	// sqrt(26), about 1.96.
	const CFit atTolerance = Fit( points, Params( 1.0 ) );
	EXPECT_DOUBLE_EQ( atTolerance.Score, 2.0 / 3 );
	// Now only the line through the first two points holds all three, so the fit must find y = 0.
	// The sign of B depends on the order in which the pair was drawn, hence the absolute value.
	const CFit beyond = Fit( points, Params( 1.0 + 1e-9 ) );
	EXPECT_DOUBLE_EQ( beyond.Score, 1.0 );
	EXPECT_NEAR( std::abs( beyond.Line.B() ), 1.0, 1e-12 );
	EXPECT_NEAR( beyond.Line.C(), 0.0, 1e-12 );
}

TEST( RansacLineApproximatorTest, TheEarliestOfEqualScoresIsKept )
{
	// A triangle with a tiny tolerance: every candidate holds its own two points.
	const Twk::CArray<CRansacPoint> points = { { 0, 0, 1 }, { 100, 0, 1 }, { 0, 100, 1 } };
	// All candidates tie at 2 / 3, so a later one may replace the first only if ties were taken.
	// The expected line is thus the first distinct pair drawn.
	const auto [i, j] = FirstDistinctPair( 42, points.size() );
	const CFit fit = Fit( points, Params( 1e-6 ) );
	EXPECT_DOUBLE_EQ( fit.Score, 2.0 / 3 );
	EXPECT_TRUE( SameLine( fit.Line, LineThrough( points[i], points[j] ) ) );

	// Draws at the ends of the index ranges: x = D gives index 0, D + 1
	// index 1, and 2^64 - 1 = 3 D index 2, the last valid one.
	const uint64_t divisor = UINT64_MAX / 3;
	for( const auto& [first, index] : { std::pair{ divisor, 0u }, std::pair{ divisor + 1, 1u }, std::pair{ UINT64_MAX, 2u } } ) {
		SCOPED_TRACE( first );
		// Stepping back one state makes the run's first draw exactly the boundary value.
		const uint64_t start = PreviousState( first );
		ASSERT_EQ( Image::AdvanceRansacState( start ), first );
		const auto [k, l] = FirstDistinctPair( start, points.size() );
		// Also shows that this first draw was used, not skipped as out of range.
		EXPECT_EQ( k, index );
		EXPECT_TRUE( SameLine( Fit( points, Params( 1e-6 ), start ).Line, LineThrough( points[k], points[l] ) ) );
	}
}

TEST( RansacLineApproximatorTest, WithoutAScoredCandidateTheLineStaysTheStartLine )
{
	struct CCase {
		const char* Name;
		Twk::CArray<CRansacPoint> Points;
		bool PositiveSlopeOnly;
	};
	// A pair is refused unless |dx| + |dy| is above 1e-8. The second case has 4e-9 + 4e-9 = 8e-9,
	// and a difference that is not a number fails the comparison too. The last three have usable
	// pairs, and only the slope condition refuses them.
	const CCase cases[] = {
		{ "two equal points", { { 3, 4, 1 }, { 3, 4, 1 } }, false },
		{ "points within the tolerance", { { 3, 4, 1 }, { 3 + 4e-9, 4 + 4e-9, 1 } }, false },
		{ "points with no difference", { { std::nan( "" ), 4, 1 }, { 3, 4, 1 } }, false },
		{ "horizontal (a = 0)", { { 0, 5, 1 }, { 10, 5, 1 }, { 20, 5, 1 } }, true },
		{ "vertical (b = 0)", { { 5, 0, 1 }, { 5, 10, 1 }, { 5, 20, 1 } }, true },
		{ "falling", { { 0, 10, 1 }, { 10, 0, 1 }, { 20, -10, 1 } }, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CFit fit = Fit( c.Points, Params( 1.0, 0, 0, c.PositiveSlopeOnly ) );
		// (1, 0, 0) is the line as default-constructed in Fit, untouched by all the refused
		// iterations.
		EXPECT_TRUE( SameLine( fit.Line, CFloatLine( 1, 0, 0 ) ) );
		EXPECT_EQ( fit.Score, Lowest );
	}
	// A rising line passes the refusal.
	const CFit rising = Fit( { { 0, 0, 1 }, { 10, 10, 1 }, { 20, 20, 1 } }, Params( 1.0, 0, 0, true ) );
	EXPECT_DOUBLE_EQ( rising.Score, 1.0 );
	// The slope is -A / B, a quotient that does not change if both signs flip.
	EXPECT_NEAR( -rising.Line.A() / rising.Line.B(), 1.0, 1e-12 );
}

TEST( RansacLineApproximatorTest, BrokenInputRaisesTheInternalError )
{
	const Twk::CArray<CRansacPoint> three = { { 0, 0, 1 }, { 1, 2, 1 }, { 5, 1, 1 } };
	struct CCase {
		const char* Name;
		Twk::CArray<CRansacPoint> Points;
		CRansacLineApproximatorParams Params;
		uint64_t State;
	};
	// With a ratio in use, the probability must lie strictly between 0 and 1; a ratio of 0 or less
	// skips that check. State 0 is refused because xorshift maps 0 to itself and would never leave
	// it. The total weight divides the score, so it has to be positive: the last case adds up to
	// -1.
	const CCase cases[] = {
		{ "no points", {}, Params( 1 ), 42 },
		{ "one point", { { 1, 1, 1 } }, Params( 1 ), 42 },
		{ "ratio 1", three, Params( 1, 1.0, 0.5 ), 42 },
		{ "ratio above 1", three, Params( 1, 1.5, 0.5 ), 42 },
		{ "probability 0", three, Params( 1, 0.5, 0.0 ), 42 },
		{ "probability 1", three, Params( 1, 0.5, 1.0 ), 42 },
		{ "probability not a number", three, Params( 1, 0.5, std::nan( "" ) ), 42 },
		{ "state 0", three, Params( 1 ), 0 },
		{ "zero total weight", { { 0, 0, 0 }, { 1, 2, 0 }, { 5, 1, 0 } }, Params( 1 ), 42 },
		{ "negative total weight", { { 0, 0, -1 }, { 1, 2, -1 }, { 5, 1, 1 } }, Params( 1 ), 42 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The case is constant and the fit advances the state in place, so it works on a copy.
		uint64_t state = c.State;
		CFloatLine line;
		double score = 0;
		EXPECT_EQ( TestSupport::RaisedError( [&] { Image::ApproximateLineByRansac( state, line, c.Points, c.Params, score ); } ), "internal" );
	}
	// A zero total raises only when a candidate is scored.
	const CFit unscored = Fit( { { 2, 2, 0 }, { 2, 2, 0 } }, Params( 1 ) );
	EXPECT_EQ( unscored.Score, Lowest );
}

// Seeded points near a line with outliers, weights 1 to 5.
Twk::CArray<CRansacPoint> SeededPoints( unsigned seed, int count )
{
	// The slope and all points come from this one generator, so a seed and a count fix the whole
	// set.
	std::mt19937 random( seed );
	std::uniform_real_distribution<double> coordinate( 0, 200 );
	std::normal_distribution<double> noise( 0, 0.5 );
	std::uniform_int_distribution<int> weight( 1, 5 );
	const double slope = std::uniform_real_distribution<double>( -2, 2 )( random );
	Twk::CArray<CRansacPoint> points;
	for( int i = 0; i < count; i++ ) {
		const double x = coordinate( random );
		// Every third point, starting with the first, is an outlier with a y of its own; 150
		// points contain 50 of them.
		const bool inlier = i % 3 != 0;
		const double y = inlier ? 20 + slope * x + noise( random ) : coordinate( random );
		points.push_back( CRansacPoint{ x, y, static_cast<double>( weight( random ) ) } );
	}
	return points;
}

// The best score over all ordered pairs, scored alike.
double BruteForceScore( const Twk::CArray<CRansacPoint>& points, const CRansacLineApproximatorParams& params )
{
	// If every pair is refused this value is returned, equal to the score of a fit without a
	// candidate, so such sets compare equal as well.
	double best = Lowest;
	for( const CRansacPoint& p : points ) {
		for( const CRansacPoint& q : points ) {
			// Written as a negated "greater than" so that a difference that is not a number is
			// refused too.
			if( !( std::abs( q.X - p.X ) + std::abs( q.Y - p.Y ) > 1e-8 ) ) {
				continue;
			}
			const CFloatLine line = LineThrough( p, q );
			// B is tested before the division. Zero slopes and vertical lines are refused along
			// with falling ones.
			if( params.PositiveSlopeOnly && ( line.A() == 0 || line.B() == 0 || -line.A() / line.B() < 0 ) ) {
				continue;
			}
			// Scoring is shared with the fit, so the comparison checks the search and not the
			// score itself.
			best = std::max( best, Image::ScoreRansacLine( line, points, params.Tolerance ) );
		}
	}
	return best;
}

TEST( RansacLineApproximatorTest, NeverAboveTheBruteForceAndEqualOnSmallSets )
{
	for( unsigned seed = 1; seed <= 60; seed++ ) {
		for( const bool positiveOnly : { false, true } ) {
			// Sets of 3 to 14 points. With ratio 0.1 they all get the default 1000 iterations,
			// while 14 points have only 14 * 14 = 196 index pairs; each turns up about five times
			// on average, so the best line is found and the scores can be compared exactly.
			const int count = 3 + static_cast<int>( seed % 12 );
			SCOPED_TRACE( testing::Message() << "seed " << seed << ", " << count << " points, positive only " << positiveOnly );
			const Twk::CArray<CRansacPoint> points = SeededPoints( seed, count );
			const CRansacLineApproximatorParams params = Params( 1.5, 0.1, 0.99, positiveOnly );
			EXPECT_EQ( Fit( points, params ).Score, BruteForceScore( points, params ) );
		}
	}
	for( unsigned seed = 100; seed < 110; seed++ ) {
		SCOPED_TRACE( seed );
		// 150 points get about 488 iterations for 22350 ordered pairs. The best pair may well be
		// missed, so only bounds are checked: never above the best, and within a tenth of it.
		const Twk::CArray<CRansacPoint> points = SeededPoints( seed, 150 );
		const CRansacLineApproximatorParams params = Params( 1.5, 0.1, 0.99 );
		const CFit fit = Fit( points, params );
		const double best = BruteForceScore( points, params );
		EXPECT_LE( fit.Score, best );
		EXPECT_GT( fit.Score, 0.9 * best );
	}
}

TEST( RansacLineApproximatorTest, OneInputGivesOneResultInEveryRun )
{
	const Twk::CArray<CRansacPoint> points = SeededPoints( 7, 300 );
	const CRansacLineApproximatorParams params = Params( 1.0, 0.1, 0.99 );
	const CFit first = Fit( points, params, 12345 );
	const CFit second = Fit( points, params, 12345 );
	EXPECT_TRUE( SameLine( first.Line, second.Line ) );
	EXPECT_EQ( first.Score, second.Score );
	// Equal end states mean that both runs also made the same draws, not just that they arrived at
	// the same line.
	EXPECT_EQ( first.State, second.State );
	// Another state, another sequence of draws.
	EXPECT_NE( Fit( points, params, 54321 ).State, first.State );
}

} // namespace
