#include "image/forms/CharBoxSeriesFinder.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CCandidateRanges;
using Image::CCharBoxSeriesFinder;
using Image::CMarkingCell;

// A row of boxes 3-pixel lines thick between rows 15 and 83 from column 20,
// the top and bottom lines broken in the gaps between the boxes.
struct CBoxes {
	int Count = 5;
	int Width = 54;
	int Gap = 6;
	// Inner box sides drawn this far inside their boxes.
	int Inset = 0;
	// The top line starts this far right of the first box (and of its left
	// side).
	int TopShort = 0;
	// A black column in the middle of the gap after this box.
	int Fragment = -1;
	bool LastRightSide = true;

	int Pitch() const { return Width + Gap; }
	int X( int i ) const { return 20 + i * Pitch(); }
	int Right() const { return X( Count - 1 ) + Width; }
};

cv::Mat BoxesMat( const CBoxes& b )
{
	std::vector<Twk::CRect> rects;
	for( int i = 0; i < b.Count; i++ ) {
		const int x = b.X( i );
		rects.push_back( Twk::CRect( i == 0 ? x + b.TopShort : x, 15, x + b.Width, 18 ) );
		rects.push_back( Twk::CRect( x, 80, x + b.Width, 83 ) );
		const int leftSide = i == 0 ? x : x + b.Inset;
		const int rightSide = i == b.Count - 1 ? x + b.Width - 3 : x + b.Width - 3 - b.Inset;
		// Under a short top line the first side starts below it.
		rects.push_back( Twk::CRect( leftSide, i == 0 && b.TopShort > 0 ? 22 : 15, leftSide + 3, 83 ) );
		if( i < b.Count - 1 || b.LastRightSide ) {
			rects.push_back( Twk::CRect( rightSide, 15, rightSide + 3, 83 ) );
		}
		if( i == b.Fragment ) {
			const int middle = x + b.Width + b.Gap / 2;
			rects.push_back( Twk::CRect( middle, 15, middle + 1, 18 ) );
		}
	}
	return PaintedMat( b.Right() + 20, 100, rects );
}

std::vector<CMarkingCell> AssumedSides( const CCharBoxSeriesFinder& finder )
{
	std::vector<CMarkingCell> cells;
	for( const CMarkingCell& cell : finder.GetCells() ) {
		if( cell.Kind == 5 ) {
			cells.push_back( cell );
		}
	}
	return cells;
}

TEST( CharBoxSeriesFinderTest, FindsTheBoxesAndTheirSides )
{
	for( const int count : { 1, 5, 10 } ) {
		SCOPED_TRACE( count );
		CBoxes boxes;
		boxes.Count = count;
		const auto data = DataOf( BoxesMat( boxes ) );
		CCharBoxSeriesFinder finder( data.Ptr(), CellParams( 11 ) );
		ASSERT_TRUE( finder.Find() );
		EXPECT_EQ( finder.GetParams().CellCount, count );
		EXPECT_NEAR( finder.GetParams().CellPitch, count == 1 ? boxes.Width : boxes.Pitch(), 1 );
		// Two sides a boundary between boxes, each within a pixel.
		ASSERT_EQ( static_cast<int>( finder.BoxSideLines().size() ), 2 * ( count - 1 ) );
		for( int i = 1; i < count; i++ ) {
			const Twk::CRect& left = finder.BoxSideLines()[static_cast<size_t>( 2 * ( i - 1 ) )].Bounds;
			const Twk::CRect& right = finder.BoxSideLines()[static_cast<size_t>( 2 * i - 1 )].Bounds;
			EXPECT_TRUE( Near( left, Twk::CRect( boxes.X( i ) - boxes.Gap - 3, 15, boxes.X( i ) - boxes.Gap, 83 ) ) ) << left.left << " " << left.right;
			EXPECT_TRUE( Near( right, Twk::CRect( boxes.X( i ), 15, boxes.X( i ) + 3, 83 ) ) ) << right.left << " " << right.right;
		}
		// The frame's sides are the outer boundaries' strokes; the sides
		// beyond them are assumed.
		const std::vector<CMarkingCell> assumed = AssumedSides( finder );
		ASSERT_GE( assumed.size(), 2u );
		for( const CMarkingCell& cell : assumed ) {
			// Thickness2 as measured (3-pixel lines measure 4).
			EXPECT_EQ( cell.Width, finder.Thickness2() );
			EXPECT_EQ( cell.Rect.Width(), finder.Thickness2() );
			EXPECT_EQ( cell.Height, cell.Rect.Height() );
			if( count > 1 ) {
				EXPECT_TRUE( cell.Rect.right <= 21 || cell.Rect.left >= boxes.Right() - 1 ) << cell.Rect.left;
			}
		}
		const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
		ExpectTrailingPieces( *description, finder.BoxSideLines() );
	}
}

TEST( CharBoxSeriesFinderTest, OneGridPositionLeavesPitchAndCountUnknown )
{
	// A pitch of 1 makes every step at least four cells: the grid is one
	// divider.
	const auto data = DataOf( BoxesMat( CBoxes{} ) );
	CCharBoxSeriesFinder finder( data.Ptr(), CellParams( 11, -1, 1 ) );
	ASSERT_TRUE( finder.Find() );
	EXPECT_EQ( finder.GetParams().CellPitch, -1 );
	EXPECT_EQ( finder.GetParams().CellCount, -1 );
}

TEST( CharBoxSeriesFinderTest, AssumesTheSidesOfBoundariesWithoutNearStrokes )
{
	{
		SCOPED_TRACE( "no stroke right of the last boundary" );
		CBoxes boxes;
		boxes.LastRightSide = false;
		const auto data = DataOf( BoxesMat( boxes ) );
		CCharBoxSeriesFinder finder( data.Ptr(), CellParams( 11 ) );
		ASSERT_TRUE( finder.Find() );
		ASSERT_EQ( finder.RightLine(), nullptr );
		// Both sides of the last boundary, Thickness2 wide, meeting there.
		const std::vector<CMarkingCell> assumed = AssumedSides( finder );
		ASSERT_GE( assumed.size(), 2u );
		const CMarkingCell& left = assumed[assumed.size() - 2];
		const CMarkingCell& right = assumed.back();
		// Right of the last stroke (the last box's left side) by more than
		// twice the mean gap.
		EXPECT_GT( left.Rect.left, boxes.X( boxes.Count - 1 ) + 3 + 10 );
		EXPECT_EQ( left.Rect.Width(), finder.Thickness2() );
		EXPECT_EQ( right.Rect.Width(), finder.Thickness2() );
		EXPECT_LE( right.Rect.left - left.Rect.right, 1 );
	}
	{
		SCOPED_TRACE( "distant strokes" );
		// The inner sides 20 pixels inside their boxes, farther from the gaps
		// than twice their width and than a third of the pitch apart: each
		// boundary takes the stroke right of it and assumes its left side.
		CBoxes boxes;
		boxes.Inset = 20;
		boxes.Width = 80;
		const auto data = DataOf( BoxesMat( boxes ) );
		CCharBoxSeriesFinder finder( data.Ptr(), CellParams( 11 ) );
		ASSERT_TRUE( finder.Find() );
		EXPECT_EQ( finder.GetParams().CellCount, boxes.Count );
		ASSERT_EQ( static_cast<int>( finder.BoxSideLines().size() ), boxes.Count - 1 );
		for( int i = 1; i < boxes.Count; i++ ) {
			const Twk::CRect& side = finder.BoxSideLines()[static_cast<size_t>( i - 1 )].Bounds;
			EXPECT_NEAR( side.left, boxes.X( i ) + boxes.Inset, 1 );
		}
		int inner = 0;
		for( const CMarkingCell& cell : AssumedSides( finder ) ) {
			const bool beforeAGap = cell.Rect.right > 30 && cell.Rect.right < boxes.Right() - 10;
			if( beforeAGap ) {
				// Ending at the gap's first column, a column after the box's
				// last.
				EXPECT_EQ( ( cell.Rect.right - 20 ) % boxes.Pitch(), boxes.Width + 1 ) << cell.Rect.right;
				inner++;
			}
		}
		EXPECT_EQ( inner, boxes.Count - 1 );
	}
}

TEST( CharBoxSeriesFinderTest, TakesTheGapsOfTheLineThatSpansTheStrokes )
{
	struct CCase {
		const char* Name;
		CBoxes Boxes;
		// The gap band's rows: the top line's or the bottom line's.
		int Row;
	};
	CBoxes shortTop;
	shortTop.TopShort = 17;
	// The fragment leaves gaps of 6 on either side, 3 apart.
	CBoxes fragment;
	fragment.Fragment = 2;
	fragment.Gap = 15;
	const CCase cases[] = {
		{ "both lines whole", CBoxes{}, 15 },
		// More than three line heights (its rectangle 4 high) short of
		// the first stroke: the bottom line is the reference.
		{ "top line short", shortTop, 80 },
		{ "a fragment in a gap", fragment, 15 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto data = DataOf( BoxesMat( c.Boxes ) );
		CCharBoxSeriesFinder finder( data.Ptr(), CellParams( 11 ) );
		ASSERT_TRUE( finder.CFrameFieldMarkingFinder::Find() );
		const Twk::CRect series = finder.SeriesRect();
		CCandidateRanges strokes;
		Image::CNaiveCombFinder( data.Ptr(), series, series.Height() / 3 ).FindCandidates( strokes );
		CCandidateRanges gaps;
		finder.FindGaps( strokes, gaps );
		// One gap a boundary between boxes, from the column after the first
		// white one (which the projection counts with the box's run), and
		// the side lines' outer edges.
		std::vector<std::pair<int, int>> inner;
		for( const Image::CCandidateRange& gap : gaps ) {
			if( finder.IsInsideFrame( gap ) ) {
				inner.emplace_back( gap.First, gap.Last );
			}
		}
		std::vector<std::pair<int, int>> expected;
		for( int i = 1; i < c.Boxes.Count; i++ ) {
			expected.emplace_back( c.Boxes.X( i ) - c.Boxes.Gap + 1, c.Boxes.X( i ) - 1 );
		}
		EXPECT_EQ( inner, expected );
		EXPECT_EQ( gaps[0].Last, finder.LeftLine()->Bounds.left );
		// The whole search agrees.
		CCharBoxSeriesFinder whole( data.Ptr(), CellParams( 11 ) );
		ASSERT_TRUE( whole.Find() );
		EXPECT_EQ( whole.GetParams().CellCount, c.Boxes.Count );
		EXPECT_NEAR( whole.GetParams().CellPitch, c.Boxes.Pitch(), 1 );
	}
}

TEST( CharBoxSeriesFinderTest, FailsWithoutFrameOrStrokes )
{
	const auto blank = DataOf( PaintedMat( 300, 100, {} ) );
	EXPECT_FALSE( CCharBoxSeriesFinder( blank.Ptr(), CellParams( 11 ) ).Find() );
	// An underline has no strokes a third of the series' height.
	const auto underline = DataOf( PaintedMat( 300, 100, { { 20, 80, 280, 83 } } ) );
	CCharBoxSeriesFinder finder( underline.Ptr(), CellParams( 11 ) );
	EXPECT_FALSE( finder.Find() );
	EXPECT_TRUE( finder.BoxSideLines().empty() );
	EXPECT_EQ( finder.GetParams().CellCount, -1 );
}

} // namespace
} // namespace FormTests
