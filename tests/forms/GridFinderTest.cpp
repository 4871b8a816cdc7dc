#include "image/forms/GridFinder.h"
#include "tests/forms/FormFixtures.h"

#include <climits>

namespace FormTests {
namespace {

using Image::CCandidateRange;
using Image::CCandidateRanges;
using Image::CGridPosition;
using Image::CGridPositions;

std::vector<std::pair<int, int>> Pairs( const CGridPositions& positions )
{
	std::vector<std::pair<int, int>> pairs;
	for( const CGridPosition& p : positions ) {
		pairs.emplace_back( p.Position, p.RangeIndex );
	}
	return pairs;
}

using CPairs = std::vector<std::pair<int, int>>;

TEST( GridFinderTest, FindsTheGridOfTheCandidates )
{
	struct CCase {
		const char* Name;
		std::vector<int> Centres;
		int Pitch;
		CPairs Expected;
	};
	const CCase cases[] = {
		// The exhaustive search needs two candidates.
		{ "one candidate, pitch unknown", { 50 }, -1, {} },
		{ "one candidate, pitch known", { 50 }, 40, { { 50, 0 } } },
		// Distances 38 at the ends and 40 between centres: the median 40.
		{ "six evenly spaced", { 10, 50, 90, 130, 170, 210 }, -1, { { 10, 0 }, { 50, 1 }, { 90, 2 }, { 130, 3 }, { 170, 4 }, { 210, 5 } } },
		{ "three evenly spaced, exhaustively", { 10, 50, 90 }, -1, { { 10, 0 }, { 50, 1 }, { 90, 2 } } },
		// One divider missing: the integer mean of its neighbours.
		{ "a missing divider", { 10, 50, 90, 171, 211, 251 }, -1,
			{ { 10, 0 }, { 50, 1 }, { 90, 2 }, { 130, -1 }, { 171, 3 }, { 211, 4 }, { 251, 5 } } },
		// A step of three cells: the position nearer the later divider first.
		{ "a three-cell step", { 10, 50, 90, 130, 170, 290, 330, 370, 410, 450, 490 }, 40,
			{ { 10, 0 }, { 50, 1 }, { 90, 2 }, { 130, 3 }, { 170, 4 }, { 250, -1 }, { 210, -1 }, { 290, 5 }, { 330, 6 }, { 370, 7 }, { 410, 8 },
				{ 450, 9 }, { 490, 10 } } },
		// Noise between two dividers is skipped.
		{ "a noise stroke", { 10, 50, 66, 90, 130, 170, 210 }, 40, { { 10, 0 }, { 50, 1 }, { 90, 3 }, { 130, 4 }, { 170, 5 }, { 210, 6 } } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGridPositions out;
		EXPECT_TRUE( Image::FindGrid( RangesAt( c.Centres ), out, c.Pitch, 1 ) );
		EXPECT_EQ( Pairs( out ), c.Expected );
	}
}

TEST( GridFinderTest, ReportsNoGridWithoutCandidatesOrPitch )
{
	CGridPositions out;
	EXPECT_FALSE( Image::FindGrid( CCandidateRanges(), out, 40, 1 ) );
	EXPECT_FALSE( Image::FindGrid( CCandidateRanges(), out, -1, 1 ) );
	EXPECT_FALSE( Image::FindGrid( RangesAt( { 10, 50 } ), out, 0, 1 ) );
	// Six candidates on one column: no distance of a pixel for the pitch.
	CCandidateRanges touching;
	for( int i = 0; i < 6; i++ ) {
		touching.Add( CCandidateRange{ 7, 7, 1 } );
	}
	EXPECT_EQ( Image::EstimatePitch( touching, 1 ), -1 );
	EXPECT_FALSE( Image::FindGrid( touching, out, -1, 1 ) );
	// Candidates too close for the minimum pitch: the exhaustive search
	// keeps nothing and still succeeds.
	EXPECT_TRUE( Image::FindGrid( RangesAt( { 10, 20, 30 } ), out, -1, 40 ) );
	EXPECT_TRUE( out.IsEmpty() );
}

TEST( GridFinderTest, StepsCostTheirMismatchSkipsAndCells )
{
	const CCandidateRanges r = RangesAt( { 1, 41, 51, 121, 171 } );
	struct CCase {
		int I;
		int J;
		int Pitch;
		int Cost;
	};
	const CCase cases[] = {
		// gap 38, span 42 around one pitch: no mismatch, 10 (1 - 3 + 2).
		{ 0, 1, 40, 0 },
		// gap 48, span 52 hold no multiple of 40: min (8, 28) x 150 / 40 = 30.
		{ 0, 2, 40, 30 + 10 },
		// gap 78, span 82: two cells, one skipped candidate, 10 (2 - 3 + 4).
		{ 1, 3, 40, 30 },
		// gap 118, span 122 hold no multiple of 100: min (18, 78) x 150 / 100
		// = 27, one cell, one skipped candidate.
		{ 2, 4, 100, 27 + 10 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Image::StepCost( r, c.I, c.J, c.Pitch ), c.Cost ) << c.I << " " << c.J;
	}
	// Scaled costs round half up: 150 x 1 / 4 = 37.5 gives 38.
	EXPECT_EQ( Image::PathCost( RangesAt( { 5, 6 } ), std::vector<Image::CGridStep>{ { 0, 1, 0, 7 } }.data(), 1, 4 ), 7 );
	const CCandidateRanges shifted = RangesAt( { 5, 9, 13 } );
	EXPECT_EQ( Image::PathCost( shifted, std::vector<Image::CGridStep>{ { 1, 2, 1, 0 } }.data(), 1, 16 ), 38 );
}

TEST( GridFinderTest, TheTableEndsAtTheLastOfEqualTotals )
{
	// Two lone candidates far apart: each node ends a grid of its own at
	// equal cost; the last is taken.
	const CCandidateRanges r = RangesAt( { 10, 410 } );
	const Image::CGridTable table = Image::BuildGridTable( r, 40 );
	ASSERT_EQ( table.size(), 2u );
	EXPECT_EQ( table[0].Cost + table[0].TailCost, table[1].Cost + table[1].TailCost );
	EXPECT_EQ( table[1].Step.Prev, -1 );
	CGridPositions out;
	EXPECT_EQ( Image::ExtractBestPath( r, table, out ), table[1].Cost + table[1].TailCost );
	EXPECT_EQ( Pairs( out ), ( CPairs{ { 410, 1 } } ) );
	EXPECT_EQ( Image::ExtractBestPath( r, Image::CGridTable(), out ), INT_MAX );
	EXPECT_TRUE( out.IsEmpty() );
}

TEST( GridFinderTest, BrokenPreconditionsAreInternalErrors )
{
	CGridPositions out;
	const CCandidateRanges r = RangesAt( { 10, 50, 90 } );
	// Steps out of order, or not joined.
	const Image::CGridStep backwards[] = { { 2, 1, 1, 0 } };
	EXPECT_INTERNAL_ERROR( Image::ExpandPath( r, backwards, 1, out ) );
	const Image::CGridStep apart[] = { { 0, 1, 1, 0 }, { 0, 2, 2, 0 } };
	EXPECT_INTERNAL_ERROR( Image::ExpandPath( r, apart, 2, out ) );
	EXPECT_INTERNAL_ERROR( Image::PathCost( r, backwards, 0, 40 ) );
	const int one[] = { 1 };
	EXPECT_INTERNAL_ERROR( Image::SubsetPitch( r, one, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::SearchAllSubsets( CCandidateRanges(), out, 1 ) );
}

} // namespace
} // namespace FormTests
