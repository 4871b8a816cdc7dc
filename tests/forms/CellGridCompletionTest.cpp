#include "image/forms/CellGridCompletion.h"
#include "image/forms/GridFinder.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CCandidateRange;
using Image::CCandidateRanges;
using Image::CCellGridFrame;
using Image::CFieldMarkingParams;
using Image::CGridPositions;
using Image::CMarkingLine;

CMarkingLine LineAt( int left, int right )
{
	CMarkingLine line;
	line.Thickness = 3;
	line.AddPiece( Twk::CRect( left, 0, right, 100 ) );
	return line;
}

std::vector<int> Columns( const CGridPositions& positions )
{
	std::vector<int> columns;
	for( const Image::CGridPosition& p : positions ) {
		columns.push_back( p.Position );
	}
	return columns;
}

CFieldMarkingParams Cells( int count, int pitch )
{
	CFieldMarkingParams params;
	params.CellCount = count;
	params.CellPitch = pitch;
	return params;
}

TEST( CellGridCompletionTest, CompletesTheGridAndFitsThePitch )
{
	const CMarkingLine left10 = LineAt( 10, 13 );
	const CMarkingLine right130 = LineAt( 127, 130 );
	const CMarkingLine right172 = LineAt( 169, 172 );
	const CMarkingLine left0 = LineAt( 0, 3 );
	const CMarkingLine right247 = LineAt( 244, 247 );
	const CMarkingLine right170 = LineAt( 167, 170 );
	struct CCase {
		const char* Name;
		std::vector<int> Centres;
		CCellGridFrame Frame;
		CFieldMarkingParams Params;
		std::vector<int> Expected;
		int Pitch;
		int Count;
	};
	const CCase cases[] = {
		// Step 40, q 10: 130 and 170 are within 172 + 10, 210 is not; -30
		// is left of 10 - 10.
		{ "extended to the right limit", { 10, 50, 90 }, { &left10, &right172, nullptr, nullptr, 200 }, Cells( -1, 40 ), { 10, 50, 90, 130, 170 }, 40,
			4 },
		// Searched with the given 40, the pitch then fitted (42).
		{ "a given pitch searched, then fitted", { 30, 72, 114, 156 }, { &left0, nullptr, nullptr, nullptr, 200 }, Cells( -1, 40 ), { 30, 72, 114, 156 },
			42, 3 },
		// Seven positions: the pitch of the middle five, all counted.
		{ "seven positions", { 0, 45, 85, 125, 165, 205, 245 }, { &left0, &right247, nullptr, nullptr, 300 }, Cells( -1, 40 ),
			{ 0, 45, 85, 125, 165, 205, 245 }, 40, 6 },
		{ "one position", { 50 }, { nullptr, nullptr, nullptr, nullptr, 200 }, Cells( -1, 40 ), { 50 }, -1, -1 },
		// A step of three cells over noise strokes comes as 10, 90, 50, 130
		// (the noise leaves no larger pitch to try): fitted in column order,
		// 40 (in array order 32).
		{ "interpolated out of order", { 10, 30, 70, 110, 130 }, { &left10, &right130, nullptr, nullptr, 200 }, Cells( -1, 40 ), { 10, 90, 50, 130 }, 40, 3 },
		// The pitch from the side lines' span over the cell count: 160 / 4.
		{ "pitch from the cell count", { 10, 50, 90, 130, 170 }, { &left10, &right170, nullptr, nullptr, 200 }, Cells( 4, -1 ),
			{ 10, 50, 90, 130, 170 }, 40, 4 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CFieldMarkingParams params = c.Params;
		CGridPositions positions;
		ASSERT_TRUE( Image::CompleteCellGrid( c.Frame, params, RangesAt( c.Centres ), 1, positions ) );
		EXPECT_EQ( Columns( positions ), c.Expected );
		EXPECT_EQ( params.CellPitch, c.Pitch );
		EXPECT_EQ( params.CellCount, c.Count );
	}
}

TEST( CellGridCompletionTest, TheFitOfALongGridIsExact )
{
	// 130 dividers 60 apart: Sx S1 is about 4.1e9, past 32 bits.
	std::vector<int> centres;
	for( int i = 0; i < 130; i++ ) {
		centres.push_back( 10 + 60 * i );
	}
	const CMarkingLine left = LineAt( 10, 13 );
	const CMarkingLine right = LineAt( centres.back() - 2, centres.back() + 1 );
	CFieldMarkingParams params = Cells( -1, 60 );
	CGridPositions positions;
	ASSERT_TRUE( Image::CompleteCellGrid( CCellGridFrame{ &left, &right, nullptr, nullptr, 8000 }, params, RangesAt( centres ), 1, positions ) );
	EXPECT_EQ( Columns( positions ), centres );
	EXPECT_EQ( params.CellPitch, 60 );
	EXPECT_EQ( params.CellCount, 129 );
}

TEST( CellGridCompletionTest, WithoutSideLinesTheTopAndBottomLinesLimitTheGrid )
{
	// Left limit the smaller of the width and the lines' lefts, right limit
	// the larger of 0 and their rights.
	const CMarkingLine top = LineAt( 12, 140 );
	const CMarkingLine bottom = LineAt( 8, 170 );
	CFieldMarkingParams params = Cells( -1, 40 );
	CGridPositions positions;
	ASSERT_TRUE( Image::CompleteCellGrid( CCellGridFrame{ nullptr, nullptr, &top, &bottom, 200 }, params, RangesAt( { 50, 90 } ), 1, positions ) );
	EXPECT_EQ( Columns( positions ), ( std::vector<int>{ 10, 50, 90, 130, 170 } ) );
	EXPECT_EQ( params.CellCount, 4 );
}

TEST( CellGridCompletionTest, AFailedSearchWritesNothingAndBadCountsAreInternalErrors )
{
	CGridPositions positions;
	CFieldMarkingParams params = Cells( 5, -1 );
	// No side lines and no range: no pitch, no grid.
	EXPECT_FALSE( Image::CompleteCellGrid( CCellGridFrame{ nullptr, nullptr, nullptr, nullptr, 200 }, params, CCandidateRanges(), 1, positions ) );
	EXPECT_EQ( params, Cells( 5, -1 ) );

	const CMarkingLine left = LineAt( 100, 103 );
	const CMarkingLine right = LineAt( 40, 50 );
	params = Cells( 5, -1 );
	EXPECT_INTERNAL_ERROR( Image::CompleteCellGrid( CCellGridFrame{ &left, &right, nullptr, nullptr, 200 }, params, RangesAt( { 50 } ), 1, positions ) );
	params = Cells( 0, -1 );
	EXPECT_INTERNAL_ERROR( Image::CompleteCellGrid( CCellGridFrame{ nullptr, nullptr, nullptr, nullptr, 200 }, params, RangesAt( { 50, 90 } ), 1, positions ) );
}

} // namespace
} // namespace FormTests
