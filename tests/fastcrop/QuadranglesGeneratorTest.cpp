// The quadrangles generator: the pair count of each draw count, the
// separation, the 64-line cut, the first candidate, the counts that draw
// nothing, the refusal of a second use, and a brute force over seeded lists.
#include "image/fastcrop/QuadranglesGenerator.h"

#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

const Twk::CSize Size( 100, 100 );

// Lines of distinct scores at the given MiddleX values.
CSideList Lines( std::initializer_list<std::pair<float, double>> lines )
{
	CSideList list;
	for( const auto& [middle, score] : lines ) {
		CLineHypothesis line;
		line.MiddleX = middle;
		line.Score = score;
		list.push_back( std::move( line ) );
	}
	return list;
}

// Count lines, MiddleX start, start + step, ..., scores falling from top.
CSideList Ladder( int count, float start, float step, double top )
{
	CSideList list;
	for( int i = 0; i < count; i++ ) {
		CLineHypothesis line;
		line.MiddleX = start + step * static_cast<float>( i );
		line.Score = top - 0.001 * i;
		list.push_back( std::move( line ) );
	}
	return list;
}

// K = round (2 sqrt (N)) draws a direction: with every combination far
// enough apart, as many pairs. Counts below 1 draw nothing.
TEST( QuadranglesGeneratorTest, EachCountDrawsItsPairs )
{
	const CSideList left = Ladder( 12, 0, 1, 0.9 );
	const CSideList right = Ladder( 12, 90, 1, 0.8 );
	const struct {
		int N;
		size_t K;
		size_t Candidates;
	} cases[] = { { 100, 20, 100 }, { 1, 2, 1 }, { 2, 3, 2 }, { 3, 3, 3 }, { 6, 5, 6 }, { 12, 7, 12 }, { 0, 0, 0 }, { -1, 0, 0 }, { INT_MIN, 0, 0 } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.N );
		CQuadranglesGenerator generator;
		Twk::CArray<CQuadrangleHypothesis> candidates;
		generator.Generate( left, left, right, right, Size, c.N, 0.5, candidates );
		EXPECT_EQ( generator.LeftRightPairs().size(), c.K );
		EXPECT_EQ( generator.TopBottomPairs().size(), c.K );
		EXPECT_EQ( candidates.size(), c.Candidates );
	}
}

// A damaged model's count draws what the pairs allow and asks for no more
// room: 144 combinations a direction, the 64 best pairs of each combined.
TEST( QuadranglesGeneratorTest, TheLargestCountDrawsWhatThePairsGive )
{
	const CSideList left = Ladder( 12, 0, 1, 0.9 );
	const CSideList right = Ladder( 12, 90, 1, 0.8 );
	CQuadranglesGenerator generator;
	Twk::CArray<CQuadrangleHypothesis> candidates;
	generator.Generate( left, left, right, right, Size, INT_MAX, 0.5, candidates );
	EXPECT_EQ( generator.LeftRightPairs().size(), 144u );
	EXPECT_EQ( candidates.size(), 64u * 64u );
}

// d = (w + h) factor / 2 = 50: a right line exactly d beyond the left one
// is no pair, a little beyond is.
TEST( QuadranglesGeneratorTest, PairsLieMoreThanTheSeparationApart )
{
	const struct {
		float Right;
		bool Pair;
	} cases[] = { { 60, false }, { 60.25f, true }, { 59, false }, { -40, false }, { 200, true } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Right );
		const CSideList first = Lines( { { 10, 0.5 } } );
		const CSideList second = Lines( { { c.Right, 0.5 } } );
		Twk::CArray<CQuadrangleGeneratorElement> pairs;
		GenerateLinePairs( first, second, 4, 50, pairs );
		EXPECT_EQ( pairs.size(), c.Pair ? 1u : 0u );
	}
	// The separation of Generate is the size's.
	const CSideList left = Lines( { { 10, 0.5 } } );
	const CSideList right = Lines( { { 60, 0.5 } } );
	for( const auto& [size, pairs] : { std::pair{ Twk::CSize( 100, 100 ), 0u }, std::pair{ Twk::CSize( 99, 100 ), 1u } } ) {
		CQuadranglesGenerator generator;
		Twk::CArray<CQuadrangleHypothesis> candidates;
		generator.Generate( left, left, right, right, size, 10, 0.5, candidates );
		EXPECT_EQ( generator.LeftRightPairs().size(), pairs );
	}
}

// When the best combinations fail the separation, fewer than K pairs come,
// or none, and then no candidate.
TEST( QuadranglesGeneratorTest, RejectedDrawsCount )
{
	// Values 1.7 (too close), 1.1, 1.0 (too close), 0.4: K = 2 draws keep one.
	const CSideList left = Lines( { { 80, 0.9 }, { 10, 0.3 } } );
	const CSideList right = Lines( { { 90, 0.8 }, { 95, 0.1 } } );
	Twk::CArray<CQuadrangleGeneratorElement> pairs;
	GenerateLinePairs( left, right, 2, 50, pairs );
	ASSERT_EQ( pairs.size(), 1u );
	EXPECT_EQ( pairs[0].First, &left[1] );
	EXPECT_EQ( pairs[0].Second, &right[0] );
	EXPECT_DOUBLE_EQ( pairs[0].Value, 1.1 );
	pairs.clear();
	GenerateLinePairs( left, right, 4, 50, pairs );
	EXPECT_EQ( pairs.size(), 2u );

	const CSideList close = Lines( { { 80, 0.9 }, { 60, 0.3 } } );
	pairs.clear();
	GenerateLinePairs( close, right, 2, 50, pairs );
	EXPECT_TRUE( pairs.empty() );
	CQuadranglesGenerator generator;
	Twk::CArray<CQuadrangleHypothesis> candidates;
	generator.Generate( close, left, right, right, Size, 1, 1.0, candidates );
	EXPECT_TRUE( generator.LeftRightPairs().empty() );
	EXPECT_TRUE( candidates.empty() );
	// An empty list gives no pairs.
	pairs.clear();
	GenerateLinePairs( CSideList(), right, 2, 50, pairs );
	EXPECT_TRUE( pairs.empty() );
}

// With 70 left lines only the 64 best take part.
TEST( QuadranglesGeneratorTest, OnlyTheSixtyFourBestLinesOfAListArePaired )
{
	CSideList left = Ladder( 70, 0, 0.1f, 0.9 );
	std::shuffle( left.begin(), left.end(), std::mt19937( 3 ) );
	const CSideList right = Lines( { { 90, 0.5 } } );
	Twk::CArray<CQuadrangleGeneratorElement> pairs;
	GenerateLinePairs( left, right, 1000, 50, pairs );
	ASSERT_EQ( pairs.size(), 64u );
	for( const CQuadrangleGeneratorElement& pair : pairs ) {
		EXPECT_GE( pair.First->Score, 0.9 - 0.001 * 63 - 1e-9 );
	}
	EXPECT_TRUE( std::is_sorted( pairs.begin(), pairs.end(), []( const auto& a, const auto& b ) { return a.Value > b.Value; } ) );
}

// The first candidate joins the best left-right pair and the best top-bottom
// pair, its lines in the order left, top, right, bottom; nothing else set.
TEST( QuadranglesGeneratorTest, TheFirstCandidateJoinsTheBestPairs )
{
	const CSideList left = Lines( { { 5, 0.2 }, { 10, 0.7 } } );
	const CSideList top = Lines( { { 12, 0.6 }, { 3, 0.1 } } );
	const CSideList right = Lines( { { 95, 0.4 }, { 90, 0.8 } } );
	const CSideList bottom = Lines( { { 85, 0.3 }, { 88, 0.9 } } );
	CQuadranglesGenerator generator;
	Twk::CArray<CQuadrangleHypothesis> candidates;
	generator.Generate( left, top, right, bottom, Size, 16, 0.5, candidates );
	ASSERT_EQ( candidates.size(), 16u );
	const CQuadrangleHypothesis& first = candidates.front();
	EXPECT_EQ( first.Lines[0], &left[1] );
	EXPECT_EQ( first.Lines[1], &top[0] );
	EXPECT_EQ( first.Lines[2], &right[1] );
	EXPECT_EQ( first.Lines[3], &bottom[1] );
	EXPECT_EQ( first.Quadrangle[2], Twk::CPoint( 0, 0 ) );
	EXPECT_EQ( first.SecondLevelScore, 0 );
}

// Output that is not empty, a second generation and a used line-pair
// generator are internal errors.
TEST( QuadranglesGeneratorTest, ASecondUseIsRefused )
{
	const CSideList left = Lines( { { 10, 0.5 } } );
	const CSideList right = Lines( { { 90, 0.5 } } );
	CQuadranglesGenerator generator;
	Twk::CArray<CQuadrangleHypothesis> candidates;
	generator.Generate( left, left, right, right, Size, 4, 0.5, candidates );
	ASSERT_EQ( candidates.size(), 1u );
	Twk::CArray<CQuadrangleHypothesis> again;
	EXPECT_INTERNAL_ERROR( generator.Generate( left, left, right, right, Size, 4, 0.5, again ) );
	EXPECT_INTERNAL_ERROR( CQuadranglesGenerator().Generate( left, left, right, right, Size, 4, 0.5, candidates ) );

	Twk::CArray<CQuadrangleGeneratorElement> pairs;
	CLinePairGenerator used;
	GenerateLinePairs( used, left, right, 4, 0, pairs );
	ASSERT_EQ( pairs.size(), 1u );
	Twk::CArray<CQuadrangleGeneratorElement> more;
	EXPECT_INTERNAL_ERROR( GenerateLinePairs( used, left, right, 4, 0, more ) );
	CLinePairGenerator filled;
	filled.VariantSets.resize( 1 );
	EXPECT_INTERNAL_ERROR( GenerateLinePairs( filled, left, right, 4, 0, more ) );
	EXPECT_INTERNAL_ERROR( GenerateLinePairs( left, right, 4, 0, pairs ) );
	EXPECT_TRUE( more.empty() );
}

// The 64 best of a list by Score.
Twk::CArray<const CLineHypothesis*> Best64( const CSideList& lines )
{
	Twk::CArray<const CLineHypothesis*> best;
	for( const CLineHypothesis& line : lines ) {
		best.push_back( &line );
	}
	std::sort( best.begin(), best.end(), []( const CLineHypothesis* a, const CLineHypothesis* b ) { return a->Score > b->Score; } );
	best.resize( std::min<size_t>( best.size(), 64 ) );
	return best;
}

// Every pair of the best lines by value, the first K drawn, those far
// enough apart kept.
Twk::CArray<CQuadrangleGeneratorElement> BrutePairs( const CSideList& first, const CSideList& second, int k, double d )
{
	Twk::CArray<CQuadrangleGeneratorElement> all;
	for( const CLineHypothesis* f : Best64( first ) ) {
		for( const CLineHypothesis* s : Best64( second ) ) {
			all.push_back( CQuadrangleGeneratorElement{ f, s, f->Score + s->Score } );
		}
	}
	std::sort( all.begin(), all.end(), []( const auto& a, const auto& b ) { return a.Value > b.Value; } );
	all.resize( std::min<size_t>( all.size(), static_cast<size_t>( k ) ) );
	Twk::CArray<CQuadrangleGeneratorElement> kept;
	for( const CQuadrangleGeneratorElement& pair : all ) {
		if( static_cast<float>( pair.Second->MiddleX - pair.First->MiddleX ) > d ) {
			kept.push_back( pair );
		}
	}
	return kept;
}

CSideList RandomLines( std::mt19937& random, float offset )
{
	std::uniform_int_distribution<int> count( 0, 80 );
	std::uniform_real_distribution<double> score( 0, 1 );
	std::uniform_real_distribution<float> middle( 0, 60 );
	CSideList lines;
	const int n = random() % 6 == 0 ? 0 : count( random );
	for( int i = 0; i < n; i++ ) {
		CLineHypothesis line;
		line.Score = score( random );
		line.MiddleX = offset + middle( random );
		lines.push_back( std::move( line ) );
	}
	return lines;
}

// Seeded lists of 0 to 80 lines: the pairs and the candidates equal a brute
// force over every pair and every combination of pairs, sorted by value.
TEST( QuadranglesGeneratorTest, GenerationEqualsABruteForce )
{
	std::mt19937 random( 2024 );
	std::uniform_int_distribution<int> count( 1, 300 );
	std::uniform_real_distribution<double> factor( 0, 0.8 );
	for( int round = 0; round < 60; round++ ) {
		SCOPED_TRACE( round );
		const CSideList left = RandomLines( random, 0 );
		const CSideList top = RandomLines( random, 0 );
		const CSideList right = RandomLines( random, 40 );
		const CSideList bottom = RandomLines( random, 40 );
		const int n = count( random );
		const double f = factor( random );
		const int k = static_cast<int>( std::lround( 2 * std::sqrt( n ) ) );
		const double d = ( Size.cx + Size.cy ) * f * 0.5;
		CQuadranglesGenerator generator;
		Twk::CArray<CQuadrangleHypothesis> candidates;
		generator.Generate( left, top, right, bottom, Size, n, f, candidates );
		const auto leftRight = BrutePairs( left, right, k, d );
		const auto topBottom = BrutePairs( top, bottom, k, d );
		ASSERT_EQ( generator.LeftRightPairs().size(), leftRight.size() );
		ASSERT_EQ( generator.TopBottomPairs().size(), topBottom.size() );
		for( size_t i = 0; i < leftRight.size(); i++ ) {
			EXPECT_EQ( generator.LeftRightPairs()[i].First, leftRight[i].First );
			EXPECT_EQ( generator.LeftRightPairs()[i].Second, leftRight[i].Second );
		}
		struct CCombination {
			std::array<const CLineHypothesis*, 4> Lines;
			double Value;
		};
		Twk::CArray<CCombination> combinations;
		for( size_t i = 0; i < std::min<size_t>( leftRight.size(), 64 ); i++ ) {
			for( size_t j = 0; j < std::min<size_t>( topBottom.size(), 64 ); j++ ) {
				const auto& lr = leftRight[i];
				const auto& tb = topBottom[j];
				combinations.push_back( CCombination{ { lr.First, tb.First, lr.Second, tb.Second }, lr.Value + tb.Value } );
			}
		}
		std::sort( combinations.begin(), combinations.end(), []( const auto& a, const auto& b ) { return a.Value > b.Value; } );
		combinations.resize( std::min<size_t>( combinations.size(), static_cast<size_t>( n ) ) );
		ASSERT_EQ( candidates.size(), combinations.size() );
		for( size_t i = 0; i < candidates.size(); i++ ) {
			EXPECT_EQ( candidates[i].Lines, combinations[i].Lines ) << i;
		}
	}
}

} // namespace
