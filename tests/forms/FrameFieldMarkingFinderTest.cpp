#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/FrameLineDetection.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CFieldMarkingParams;
using Image::CFrameFieldMarkingFinder;
using Image::CMarkingCell;
using Image::CMarkingLine;

CFieldMarkingParams Params( int type, int thickness1 = 3, int thickness2 = 3 )
{
	CFieldMarkingParams params;
	params.Type = type;
	params.Thickness1 = thickness1;
	params.Thickness2 = thickness2;
	return params;
}

// A 200 x 80 field framed by lines 3 pixels thick (the sides optional).
cv::Mat FrameMat( bool sides = true )
{
	std::vector<Twk::CRect> lines = { { 10, 65, 190, 68 }, { 10, 12, 190, 15 } };
	if( sides ) {
		lines.push_back( Twk::CRect( 10, 12, 13, 68 ) );
		lines.push_back( Twk::CRect( 187, 12, 190, 68 ) );
	}
	return PaintedMat( 200, 80, lines );
}

CMarkingLine Line( const Twk::CRect& bounds, int thickness = 4 )
{
	CMarkingLine line;
	line.Thickness = thickness;
	line.AddPiece( bounds );
	return line;
}

TEST( FrameFieldMarkingFinderTest, FrameIsFoundAndDescribed )
{
	const auto data = DataOf( FrameMat() );
	CFrameFieldMarkingFinder finder( data.Ptr(), Params( 2 ) );
	ASSERT_TRUE( finder.Find() );
	ASSERT_TRUE( finder.BottomLine() && finder.TopLine() && finder.LeftLine() && finder.RightLine() );
	EXPECT_TRUE( Near( finder.BottomLine()->Bounds, Twk::CRect( 10, 65, 190, 68 ) ) );
	EXPECT_TRUE( Near( finder.TopLine()->Bounds, Twk::CRect( 10, 12, 190, 15 ) ) );
	EXPECT_TRUE( Near( finder.LeftLine()->Bounds, Twk::CRect( 10, 12, 13, 68 ) ) );
	EXPECT_TRUE( Near( finder.RightLine()->Bounds, Twk::CRect( 187, 12, 190, 68 ) ) );
	// Thicknesses measured as the runs' widths plus one.
	EXPECT_EQ( finder.Thickness1(), 4 );
	EXPECT_EQ( finder.Thickness2(), 4 );
	EXPECT_TRUE( finder.GetCells().empty() );

	const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
	std::vector<Image::CMarkingLinePiece> expected;
	for( const Twk::CRect& piece : finder.BottomLine()->Pieces ) {
		expected.push_back( { piece, 10 } );
	}
	for( const Twk::CRect& piece : finder.TopLine()->Pieces ) {
		expected.push_back( { piece, 8 } );
	}
	expected.push_back( { finder.LeftLine()->Bounds, 4 } );
	expected.push_back( { finder.RightLine()->Bounds, 1 } );
	EXPECT_EQ( description->Pieces, expected );
	EXPECT_EQ( description->TopLineRect, finder.TopLine()->Bounds );
	EXPECT_EQ( description->BottomLineRect, finder.BottomLine()->Bounds );
	EXPECT_EQ( description->Params.Thickness1, 4 );

	// Ranges left of the left line's right side or right of the right line's
	// left side go.
	const int inner = finder.LeftLine()->Bounds.right;
	const int outer = finder.RightLine()->Bounds.left;
	Image::CCandidateRanges ranges;
	for( const auto& [first, last] : std::vector<std::pair<int, int>>{ { inner - 1, inner + 5 }, { inner, inner + 5 }, { 100, 110 }, { outer - 3, outer + 1 }, { outer, outer } } ) {
		ranges.Add( Image::CCandidateRange{ first, last, 1 } );
	}
	finder.ClipRangesToFrame( ranges );
	ASSERT_EQ( ranges.Size(), 3 );
	EXPECT_EQ( ranges[0].First, inner );
	EXPECT_EQ( ranges[1].First, 100 );
	EXPECT_EQ( ranges[2].First, outer );
}

TEST( FrameFieldMarkingFinderTest, TypesSearchTheirSides )
{
	const auto data = DataOf( FrameMat() );
	// 0 and 10 search nothing.
	for( const int type : { 0, 10 } ) {
		CFrameFieldMarkingFinder finder( data.Ptr(), Params( type ) );
		EXPECT_FALSE( finder.Find() );
		EXPECT_TRUE( finder.GetCells().empty() );
		EXPECT_FALSE( finder.BottomLine() || finder.TopLine() || finder.LeftLine() || finder.RightLine() );
		EXPECT_EQ( finder.Thickness1(), 3 );
	}
	// 1 and 12 search bottom lines over the whole height, no side.
	for( const int type : { 1, 12 } ) {
		CFrameFieldMarkingFinder finder( data.Ptr(), Params( type ) );
		finder.Find();
		EXPECT_NE( finder.BottomLine(), nullptr );
		EXPECT_FALSE( finder.TopLine() || finder.LeftLine() || finder.RightLine() );
		EXPECT_TRUE( finder.GetCells().empty() );
		EXPECT_EQ( finder.Thickness2(), 3 );
	}
}

TEST( FrameFieldMarkingFinderTest, UnderlineAloneIsABottomLine )
{
	struct CCase {
		int Row;
		int Thickness2;
		bool Found;
	};
	// Find holds when the line's top is below its thickness and the field is
	// wider than Thickness2.
	for( const CCase& c : std::vector<CCase>{ { 40, 3, true }, { 1, 3, false }, { 5, 3, false }, { 6, 3, true }, { 40, 199, true }, { 40, 200, false } } ) {
		SCOPED_TRACE( c.Row );
		const auto data = DataOf( PaintedMat( 200, 60, { { 20, c.Row, 180, c.Row + 3 } } ) );
		CFrameFieldMarkingFinder finder( data.Ptr(), Params( 1, 2, c.Thickness2 ) );
		EXPECT_EQ( finder.Find(), c.Found );
		ASSERT_NE( finder.BottomLine(), nullptr );
		EXPECT_EQ( finder.BottomLine()->Bounds, Twk::CRect( 20, c.Row - 1, 179, c.Row + 3 ) );
		EXPECT_EQ( finder.Thickness1(), 4 );
		EXPECT_EQ( finder.Thickness2(), c.Thickness2 );
		EXPECT_FALSE( finder.TopLine() || finder.LeftLine() || finder.RightLine() );
	}
}

TEST( FrameFieldMarkingFinderTest, BandsWithoutLinesBecomeCells )
{
	const auto blank = DataOf( PaintedMat( 120, 50, {} ) );
	CFrameFieldMarkingFinder frame( blank.Ptr(), Params( 2 ) );
	EXPECT_FALSE( frame.Find() );
	// The middle row of an empty projection is 0: no top band to search.
	const Twk::CRect whole( 0, 0, 120, 50 );
	EXPECT_EQ( frame.GetCells(), ( Twk::CArray<CMarkingCell>{ { whole, Image::MCK_Bottom }, { whole, Image::MCK_Left }, { whole, Image::MCK_Right } } ) );
	EXPECT_EQ( frame.GetCells()[0].Width, 120 );
	EXPECT_EQ( frame.GetCells()[0].Height, 50 );
	CFrameFieldMarkingFinder underline( blank.Ptr(), Params( 1 ) );
	EXPECT_FALSE( underline.Find() );
	EXPECT_EQ( underline.GetCells(), ( Twk::CArray<CMarkingCell>{ { whole, Image::MCK_Bottom } } ) );

	// Top and bottom lines without sides: no column reaches the expected
	// height, so both side cells; Thickness2 stays as given.
	const auto open = DataOf( FrameMat( false ) );
	CFrameFieldMarkingFinder finder( open.Ptr(), Params( 2, 1, 1 ) );
	EXPECT_TRUE( finder.Find() );
	EXPECT_FALSE( finder.LeftLine() || finder.RightLine() );
	const Twk::CRect field( 0, 0, 200, 80 );
	const Twk::CArray<CMarkingCell> sides = { { field, Image::MCK_Left }, { field, Image::MCK_Right } };
	EXPECT_EQ( finder.GetCells(), sides );
	EXPECT_EQ( finder.Thickness1(), 4 );
	EXPECT_EQ( finder.Thickness2(), 1 );
	const Twk::CRect bottom = finder.BottomLine()->Bounds;
	// Again: the lines are replaced, the cells follow the first run's, the
	// thicknesses go on from the first run's.
	EXPECT_TRUE( finder.Find() );
	EXPECT_EQ( finder.BottomLine()->Bounds, bottom );
	EXPECT_EQ( finder.Thickness1(), 4 );
	EXPECT_EQ( finder.Thickness2(), 1 );
	EXPECT_EQ( finder.GetCells(), ( Twk::CArray<CMarkingCell>{ sides[0], sides[1], sides[0], sides[1] } ) );
}

TEST( FrameFieldMarkingFinderTest, EqualScoresKeepTheCandidateMetFirst )
{
	// Two equal underlines: the upper one is detected first, the lower one
	// in the rows below it; both rate 100.
	const auto data = DataOf( PaintedMat( 200, 80, { { 20, 20, 180, 23 }, { 20, 50, 180, 53 } } ) );
	CFrameFieldMarkingFinder finder( data.Ptr(), Params( 1 ) );
	EXPECT_TRUE( finder.Find() );
	ASSERT_NE( finder.BottomLine(), nullptr );
	EXPECT_EQ( finder.BottomLine()->Bounds, Twk::CRect( 20, 19, 179, 23 ) );
}

TEST( FrameFieldMarkingFinderTest, ScoresOfCombinations )
{
	const CMarkingLine bottom = Line( { 10, 50, 110, 54 } );
	const CMarkingLine top = Line( { 10, 10, 110, 14 } );
	const CMarkingLine left = Line( { 8, 10, 12, 53 } );
	const CMarkingLine right = Line( { 106, 12, 110, 54 } );
	const int missing = Image::MissingFrameLineQuality();
	EXPECT_EQ( missing, 10 );
	struct CCase {
		const char* Name;
		Image::CFrameCombination Combination;
		double Score;
	};
	const std::vector<CCase> cases = {
		{ "four missing lines", { nullptr, nullptr, nullptr, nullptr, missing, 0, missing, missing }, ( 12 - 3.7 ) / 12 },
		{ "a clean bottom line", { &bottom, nullptr, nullptr, nullptr, 100, 0, missing, missing }, ( 12 - 2.8 ) / 12 },
		// Bottom-left: dx 2, dy -1 over min (100, 43).
		{ "a corner", { &bottom, nullptr, &left, nullptr, 100, 0, 80, missing }, ( 12 - 6.0 / 43 - 1.0 - 0.2 - 0.9 ) / 12 },
		// Top-right: dx 0, dy 2; bottom-right dx 0, dy 0; top-left dx 2, dy 0.
		{ "a whole frame", { &bottom, &top, &left, &right, 100, 100, 100, 100 }, ( 12 - 6.0 / 43 - 4.0 / 42 - 4.0 / 43 ) / 12 },
		{ "bottom above top", { &top, &bottom, nullptr, nullptr, 100, 100, missing, missing }, 0 },
		{ "bottom touching top", { &bottom, &bottom, nullptr, nullptr, 100, 100, missing, missing }, 0 },
		{ "left on right", { nullptr, nullptr, &right, &left, missing, 0, 100, 100 }, 0 },
	};
	for( const CCase& c : cases ) {
		EXPECT_NEAR( Image::ScoreFrameCombination( c.Combination ), c.Score, 1e-12 ) << c.Name;
	}
}

TEST( FrameFieldMarkingFinderTest, PageSizedFieldFindsItsMiddleRow )
{
	// All black, 2000 x 30000: the moments of the row projection pass 2^31
	// and the centre of mass is row 15000, where the top band ends.
	const auto data = DataOf( cv::Mat( 30000, 2000, CV_8UC1, cv::Scalar( 255 ) ) );
	CFrameFieldMarkingFinder finder( data.Ptr(), Params( 2 ) );
	finder.Find();
	ASSERT_NE( finder.TopLine(), nullptr );
	EXPECT_EQ( finder.TopLine()->Bounds.bottom, 15000 );
}

} // namespace
} // namespace FormTests
