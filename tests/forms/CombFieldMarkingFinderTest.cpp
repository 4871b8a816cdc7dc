#include "image/forms/CombFieldMarkingFinder.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CCombFieldMarkingFinder;

struct CComb {
	// Lines 3 pixels thick (2 for a thin comb); teeth every pitch from x0.
	int Thickness = 3;
	int Teeth = 9;
	int Pitch = 45;
	int ToothHeight = 20;
	bool Frame = false;
	// A tooth left out.
	int Missing = -1;
};

constexpr int CombLeft = 20;
constexpr int CombBottom = 83;

cv::Mat CombMat( const CComb& comb )
{
	const int t = comb.Thickness;
	const int right = CombLeft + ( comb.Teeth - 1 ) * comb.Pitch + t;
	std::vector<Twk::CRect> rects = { { CombLeft, CombBottom - t, right, CombBottom } };
	for( int i = 0; i < comb.Teeth; i++ ) {
		if( i != comb.Missing ) {
			const int x = CombLeft + i * comb.Pitch;
			rects.push_back( Twk::CRect( x, CombBottom - t - comb.ToothHeight, x + t, CombBottom ) );
		}
	}
	if( comb.Frame ) {
		rects.push_back( Twk::CRect( CombLeft, 15, right, 15 + t ) );
		rects.push_back( Twk::CRect( CombLeft, 15, CombLeft + t, CombBottom ) );
		rects.push_back( Twk::CRect( right - t, 15, right, CombBottom ) );
	}
	return PaintedMat( right + 20, 100, rects );
}

TEST( CombFieldMarkingFinderTest, FindsTheTeethAndTheirHeight )
{
	struct CCase {
		const char* Name;
		int Type;
		CComb Comb;
		int Cells;
		int Teeth;
	};
	const CCase cases[] = {
		{ "comb", 12, {}, 8, 9 },
		// The side lines stand in the teeth band and are clipped away.
		{ "framed comb", 13, { 3, 9, 45, 20, true }, 8, 7 },
		// The missing tooth is assumed; its window holds the bottom line's
		// black, so it yields a line there too.
		{ "a tooth missing", 12, { 3, 9, 45, 20, false, 4 }, 8, 9 },
		// 2-pixel lines measure 3: the band is 5 rows and the threshold 3;
		// the line's top edge is found a row high, so teeth 4 rows high
		// reach 3 rows into the band.
		{ "thin lines, short teeth", 12, { 2, 7, 40, 4 }, 6, 7 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto data = DataOf( CombMat( c.Comb ) );
		CCombFieldMarkingFinder finder( data.Ptr(), CellParams( c.Type ) );
		ASSERT_TRUE( finder.Find() );
		ASSERT_NE( finder.BottomLine(), nullptr );
		EXPECT_EQ( finder.GetParams().CellCount, c.Cells );
		EXPECT_NEAR( finder.GetParams().CellPitch, c.Comb.Pitch, 1 );
		EXPECT_EQ( static_cast<int>( finder.ToothLines().size() ), c.Teeth );
		const int toothTop = CombBottom - c.Comb.Thickness - c.Comb.ToothHeight;
		EXPECT_EQ( finder.TeethTop(), toothTop );
		for( const Image::CMarkingLine& line : finder.ToothLines() ) {
			const int i = ( line.Bounds.left - CombLeft + c.Comb.Pitch / 2 ) / c.Comb.Pitch;
			if( i == c.Comb.Missing ) {
				// Over the bottom line around the interpolated position.
				EXPECT_NEAR( ( line.Bounds.left + line.Bounds.right ) / 2, CombLeft + i * c.Comb.Pitch + 1, 2 );
				EXPECT_EQ( line.Bounds.top, toothTop );
				continue;
			}
			EXPECT_TRUE( Near( line.Bounds, Twk::CRect( CombLeft + i * c.Comb.Pitch, toothTop, CombLeft + i * c.Comb.Pitch + c.Comb.Thickness,
													  finder.BottomLine()->Bounds.bottom ) ) )
				<< line.Bounds.left << " " << line.Bounds.right;
		}
		const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
		EXPECT_EQ( description->Params.DividerHeight, finder.BottomLine()->Bounds.top - toothTop );
		EXPECT_NEAR( description->Params.DividerHeight, c.Comb.ToothHeight, 1 );
		// The frame's pieces first, then one a tooth, protected left and right.
		ExpectTrailingPieces( *description, finder.ToothLines() );
	}
}

TEST( CombFieldMarkingFinderTest, OneCellHasNoTeeth )
{
	const auto data = DataOf( CombMat( CComb{} ) );
	CCombFieldMarkingFinder finder( data.Ptr(), CellParams( 12, 1, -1, 17 ) );
	ASSERT_TRUE( finder.Find() );
	EXPECT_TRUE( finder.ToothLines().empty() );
	EXPECT_EQ( finder.TeethTop(), -1 );
	const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
	EXPECT_EQ( description->Params.DividerHeight, 17 );
	EXPECT_EQ( description->Params.CellCount, 1 );
}

TEST( CombFieldMarkingFinderTest, FailsWithoutTeethOrBottomLine )
{
	struct CCase {
		const char* Name;
		cv::Mat Mask;
	};
	const CCase cases[] = {
		// Teeth 2 rows high stay under the threshold of 3 (4 for 3-pixel lines).
		{ "teeth too short", CombMat( { 3, 9, 45, 2 } ) },
		{ "underline only", PaintedMat( 300, 100, { { 20, 80, 280, 83 } } ) },
		// Over an underline (measured 4 thick) the band is the 6 rows above
		// its found top (79): strokes ending 7 rows up are no teeth.
		{ "strokes above the band", PaintedMat( 300, 100, { { 20, 80, 280, 83 }, { 40, 50, 43, 73 }, { 85, 50, 88, 73 }, { 130, 50, 133, 73 }, { 175, 50, 178, 73 } } ) },
		// Only a top line: no bottom line to stand on.
		{ "no bottom line", PaintedMat( 300, 100, { { 20, 10, 280, 13 } } ) },
		{ "blank", PaintedMat( 300, 100, {} ) },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto data = DataOf( c.Mask );
		CCombFieldMarkingFinder finder( data.Ptr(), CellParams( 12 ) );
		EXPECT_FALSE( finder.Find() );
		EXPECT_EQ( finder.TeethTop(), -1 );
		EXPECT_EQ( finder.CreateDescription()->Params.DividerHeight, -1 );
	}
}

} // namespace
} // namespace FormTests
