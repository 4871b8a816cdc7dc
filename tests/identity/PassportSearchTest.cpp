// The passport search with page networks of fixed answers installed in a
// temporary package: the page extraction's turns, the check's choice of the
// first hypothesis, and the whole search on rendered spreads and bad input.
#include "image/identity/PassportCropChecker.h"
#include "image/identity/PassportFinderNew.h"
#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/transform/TransformerHelpers.h"

#include "tools/passport-models/PassportNetworks.h"

#include "tests/identity/RenderedSpreads.h"
#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace PassportTests;
using Image::CPassportFinderNew;
using Image::CPassportHypothesisArray;
using Image::IPassportHypotesis;

// Each test first decides what the page networks will answer by installing a model file under
// ModelName, then runs a part of the search that reads it, so the expected choice can be worked
// out by hand. Pages come from flat coloured columns where a page's red is its score, or from
// rendered photos whose true corners are known. Extraction is tested alone, the check through
// CheckHypothesesWithCnn and CPassportCropChecker, and both together through Find. The installed
// model is shared state: it has to be in place before the check runs, and the fixture removes it
// after each test.
const Twk::CUnicodeString ModelName( u"CnnPassportPagesClassifier.cnnmodel" );

// Both classifiers go into one file, the first page's before the second's. The score test calls
// this once per value and relies on the later file being the one that is read.
void InstallPages( const Image::CCnnPassportCropClassifier& first, const Image::CCnnPassportCropClassifier& second )
{
	ModelInstall::InstallFiles( { { ModelName, PassportModels::SavePagesModel( first, second ) } } );
}

// Score = 1 - p = the page's red byte / 255, near enough.
void InstallRedPages()
{
	// One network serves both places, so a column scores the same whether it is taken as a first
	// or as a second page. A red of 200 gives about 0.78, and 100 about 0.39.
	const auto red = PassportModels::MeanRedPageClassifier( -0.5f, 0.5f );
	InstallPages( *red, *red );
}

class PassportSearchTest : public testing::Test {
protected:
	// Runs even when an ASSERT leaves the test early, so a model cannot leak into the next test.
	void TearDown() override { ModelInstall::Uninstall(); }
};

// Columns of 200 x 300 pixels, each of its red byte; a page is a column less
// a margin of 10.
constexpr int ColumnWidth = 200;
// Any height above 20 leaves a page between the two margins of 10.
constexpr int ColumnHeight = 300;

Twk::CPtr<Image::IImage> Columns( const std::vector<uint8_t>& reds )
{
	// Red is the third component. The integer division picks the column: x = 399 gives 1, the
	// second red, and x = 400 would start the third.
	return RgbImage( ColumnWidth * static_cast<int>( reds.size() ), ColumnHeight,
		[&reds]( int x, int ) { return Image::CRGBColor{ 30, 30, reds[static_cast<size_t>( x / ColumnWidth )] }; } );
}

Twk::CPtr<Image::ISheetHypotesis> ColumnPage( int column )
{
	// Column 3 gives left 610 and right 790. The margin keeps a page's crop off the neighbouring
	// column, whose red would shift the mean.
	const int left = column * ColumnWidth + 10;
	const int right = ( column + 1 ) * ColumnWidth - 10;
	// The corners go row by row: top-left, top-right, bottom-left, bottom-right.
	return Sheet( { CPoint( left, 10 ), CPoint( right, 10 ), CPoint( left, ColumnHeight - 10 ), CPoint( right, ColumnHeight - 10 ) } );
}

// The numbers are column indices, not scores. Both may name the same column, which makes two
// separate sheets with the same corners.
Twk::CPtr<IPassportHypotesis> Spread( int firstColumn, int secondColumn, int32_t orientation = 0, double confidence = 0.5 )
{
	const Twk::CPtr<IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
	hypothesis->SetFirstSheet( ColumnPage( firstColumn ).Ptr() );
	hypothesis->SetSecondSheet( ColumnPage( secondColumn ).Ptr() );
	// Orientations 0 and 1 belong to layout 1, and 2 and 3 to layout 0, so hypotheses with
	// orientations 0 and 2 differ in layout as well.
	hypothesis->SetLayout( orientation < 2 ? 1 : 0 );
	hypothesis->SetOrientation( orientation );
	hypothesis->SetConfidence( confidence );
	return hypothesis;
}

// The mark's corner tells how far a page was turned and the red tells which sheet it came from, so
// turn and page order are checked independently. The sheets are square, so the side that ends up
// shorter is set by the aspect ratio alone.
TEST_F( PassportSearchTest, ExtractPagesRectifiesAndTurnsBothPagesByTheCode )
{
	// Each page dark in its top-left corner (as the sheet's corners name
	// it), the first page's red 50, the second's 250.
	const int side = 300;
	const auto image = RgbImage( 2 * side, side, []( int x, int y ) {
		// The remainder repeats the mark on the second page, at x from 300 to 359.
		const bool mark = x % side < 60 && y < 60;
		return mark ? Image::CRGBColor{ 0, 0, 0 } : Image::CRGBColor{ 200, 200, uint8_t( x < side ? 50 : 250 ) };
	} );
	const auto page = []( int left ) {
		return Sheet( { CPoint( left, 0 ), CPoint( left + side, 0 ), CPoint( left, side ), CPoint( left + side, side ) } );
	};
	// Where the mark lies in the page image: 0 top-left, 1 top-right, 2
	// bottom-right, 3 bottom-left.
	const auto markCorner = []( Image::IImage* pageImage ) {
		const cv::Mat mat = ToMat( pageImage );
		const int w = mat.cols;
		const int h = mat.rows;
		// The probes stay 5 pixels inside the image, clear of blending at its border.
		const cv::Point probes[4] = { { 5, 5 }, { w - 6, 5 }, { w - 6, h - 6 }, { 5, h - 6 } };
		int found = -1;
		for( int i = 0; i < 4; i++ ) {
			// Green is 0 in the mark and 200 elsewhere on both pages, so 100 separates them
			// whatever the page's red. A second dark corner fails the expectation, and no dark
			// corner returns -1, which matches no case.
			if( mat.at<cv::Vec3b>( probes[i] )[1] < 100 ) {
				EXPECT_EQ( found, -1 );
				found = i;
			}
		}
		return found;
	};
	// Seen from the mark, code 1 is a half turn, code 2 a quarter turn clockwise and code 3 a
	// quarter turn anticlockwise. The odd codes also swap the pages, so the second sheet comes out
	// as the first image.
	const struct {
		int32_t Code;
		int MarkCorner;
		bool Portrait;
		bool SecondFirst;
	} cases[] = {
		{ 0, 0, false, false },
		{ 1, 2, false, true },
		{ 2, 1, true, false },
		{ 3, 3, true, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Code );
		const Twk::CPtr<IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
		hypothesis->SetFirstSheet( page( 0 ).Ptr() );
		hypothesis->SetSecondSheet( page( side ).Ptr() );
		// Only the orientation is set; the expected turn and order follow from the code without a
		// layout.
		hypothesis->SetOrientation( c.Code );
		Twk::CPtr<Image::IImage> first;
		Twk::CPtr<Image::IImage> second;
		CPassportFinderNew().ExtractPages( image.Ptr(), hypothesis.Ptr(), first, second );
		for( Image::IImage* pageImage : { first.Ptr(), second.Ptr() } ) {
			const Twk::CSize size = Image::ImageSizeOf( pageImage );
			// The aspect ratio sets the short side from the long one.
			EXPECT_EQ( std::max( size.cx, size.cy ), side );
			// One pixel is allowed for rounding the quotient to a whole size.
			EXPECT_NEAR( std::min( size.cx, size.cy ), side / CPassportFinderNew::PageAspectRatio, 1 );
			EXPECT_EQ( size.cy > size.cx, c.Portrait );
			EXPECT_EQ( markCorner( pageImage ), c.MarkCorner );
		}
		// Along the side of 300 the mark covers 0 to 59 or 240 to 299, depending on the turn, so
		// the pixel at 100, 100 misses it in all four cases.
		const auto red = []( Image::IImage* pageImage ) { return ToMat( pageImage ).at<cv::Vec3b>( 100, 100 )[2]; };
		EXPECT_EQ( red( first.Ptr() ), c.SecondFirst ? 250 : 50 );
		EXPECT_EQ( red( second.Ptr() ), c.SecondFirst ? 50 : 250 );
	}
	const Twk::CPtr<IPassportHypotesis> bad = new Image::CPassportHypotesis;
	bad->SetFirstSheet( page( 0 ).Ptr() );
	bad->SetSecondSheet( page( side ).Ptr() );
	Twk::CPtr<Image::IImage> first;
	Twk::CPtr<Image::IImage> second;
	// The nearest values on either side of the valid range 0 to 3.
	for( const int32_t code : { -1, 4 } ) {
		bad->SetOrientation( code );
		EXPECT_INTERNAL_ERROR( CPassportFinderNew().ExtractPages( image.Ptr(), bad.Ptr(), first, second ) );
	}
	EXPECT_INTERNAL_ERROR( CPassportFinderNew().ExtractPages( nullptr, bad.Ptr(), first, second ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew().ExtractPages( image.Ptr(), nullptr, first, second ) );
}

// The best first page and the best second page are chosen separately and may come from different
// hypotheses. Their sheets are joined in a new hypothesis that takes index 0, while the array's
// length and its other entries stay as they were.
TEST_F( PassportSearchTest, CheckPutsTheSpreadOfTheBestPagesFirst )
{
	InstallRedPages();
	// Reds of the columns 0 to 5.
	const auto image = Columns( { 200, 220, 100, 240, 50, 230 } );
	// Returns a copy of the array that still points to the same hypotheses, so a replaced entry
	// shows up as a different pointer.
	const auto keep = []( const CPassportHypothesisArray& hypotheses ) { return hypotheses; };
	struct CCase {
		const char* Name;
		CPassportHypothesisArray Hypotheses;
		// The combined spread's sources (-1: the array unchanged).
		int FirstFrom;
		int SecondFrom;
		bool FirstSheetFirst;
	};
	// In the third case the first pages score 0.39, 0.94 and 0.39 and the second pages 0.39, 0.39
	// and 0.90, so spread 1 gives the first page and spread 2 the second. The two folds case has
	// the same scores, but its winners have orientations 0 and 2 and cannot be joined. In the
	// turned case spread 0 shows column 3 as its first page (0.94) and spread 1 shows column 5 as
	// its second (0.90).
	const CCase cases[] = {
		{ "one spread of good pages", { Spread( 0, 1, 0, 0.7 ) }, 0, 0, true },
		{ "one spread of a poor first page", { Spread( 4, 1 ) }, -1, -1, true },
		{ "best pages of two spreads", { Spread( 2, 2, 0, 0.9 ), Spread( 3, 2 ), Spread( 2, 5 ) }, 1, 2, true },
		{ "best pages of two turns", { Spread( 2, 2, 0, 0.9 ), Spread( 3, 2, 0 ), Spread( 2, 5, 1 ) }, -1, -1, true },
		{ "best pages of two folds", { Spread( 2, 2, 0, 0.9 ), Spread( 3, 2, 0 ), Spread( 2, 5, 2 ) }, -1, -1, true },
		// Code 1: the first page's image is the second sheet's.
		{ "turned spreads score their second sheets as first pages", { Spread( 2, 3, 1, 0.9 ), Spread( 5, 4, 1 ) }, 0, 1, false },
		{ "equal pages: the earliest", { Spread( 0, 0, 0, 0.2 ), Spread( 0, 0, 0, 0.3 ) }, 0, 0, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPassportHypothesisArray hypotheses = keep( c.Hypotheses );
		CPassportFinderNew::CheckHypothesesWithCnn( image.Ptr(), hypotheses );
		ASSERT_EQ( hypotheses.size(), c.Hypotheses.size() );
		for( size_t i = 1; i < hypotheses.size(); i++ ) {
			EXPECT_EQ( hypotheses[i], c.Hypotheses[i] );
		}
		if( c.FirstFrom < 0 ) {
			EXPECT_EQ( hypotheses[0], c.Hypotheses[0] );
			continue;
		}
		const auto& combined = hypotheses[0];
		// Even when both pages come from hypothesis 0, the result is a new object.
		EXPECT_NE( combined, c.Hypotheses[0] );
		const auto& b1 = c.Hypotheses[static_cast<size_t>( c.FirstFrom )];
		const auto& b2 = c.Hypotheses[static_cast<size_t>( c.SecondFrom )];
		// The page objects themselves, not copies.
		if( c.FirstSheetFirst ) {
			EXPECT_EQ( combined->GetFirstSheet(), b1->GetFirstSheet() );
			EXPECT_EQ( combined->GetSecondSheet(), b2->GetSecondSheet() );
		} else {
			EXPECT_EQ( combined->GetFirstSheet(), b2->GetFirstSheet() );
			EXPECT_EQ( combined->GetSecondSheet(), b1->GetSecondSheet() );
		}
		// Layout and orientation come from the hypothesis that gave the first page, but the
		// confidence comes from the old entry 0. In the third case it is 0.9, although the source
		// of the first page has 0.5.
		EXPECT_EQ( combined->GetLayout(), b1->GetLayout() );
		EXPECT_EQ( combined->GetOrientation(), b1->GetOrientation() );
		EXPECT_EQ( combined->GetConfidence(), c.Hypotheses[0]->GetConfidence() );
	}
	CPassportHypothesisArray none;
	CPassportFinderNew::CheckHypothesesWithCnn( image.Ptr(), none );
	EXPECT_TRUE( none.empty() );
}

// The values 0.6 and 0.5 put the score on either side of the limit for replacing the first
// hypothesis.
TEST_F( PassportSearchTest, ScoresAreOneLessTheValueInSinglePrecision )
{
	const auto image = Columns( { 200, 200 } );
	for( const float p : { 0.6f, 0.5f } ) {
		SCOPED_TRACE( p );
		const auto constant = PassportModels::ConstantPageClassifier( p );
		InstallPages( *constant, *constant );
		Image::CPassportCropChecker checker;
		// The model is loaded by the first Check, not by the constructor, so a checker can be
		// created before it is needed.
		EXPECT_FALSE( checker.Loaded );
		Twk::CArray<double> scores;
		checker.Check( { image }, true, { {} }, scores );
		EXPECT_TRUE( checker.Loaded );
		ASSERT_EQ( scores.size(), 1u );
		// Exact equality works because the expected value is computed in float and widened only
		// afterwards.
		EXPECT_EQ( scores[0], static_cast<double>( 1.f - p ) );
		EXPECT_INTERNAL_ERROR( checker.Check( { Twk::CPtr<Image::IImage>() }, false, { {} }, scores ) );
		const auto original = Spread( 0, 1 );
		CPassportHypothesisArray hypotheses{ original };
		CPassportFinderNew::CheckHypothesesWithCnn( image.Ptr(), hypotheses );
		// 1 - 0.6f is 0.39999998, below 0.4.
		EXPECT_EQ( hypotheses[0] == original, p == 0.6f );
	}
}

// With p = 0 each page scores 1, so the check accepts the pages, and the tie goes to the earliest
// hypothesis.
TEST_F( PassportSearchTest, FindOnRenderedSpreads )
{
	const auto constant = PassportModels::ConstantPageClassifier( 0.f );
	InstallPages( *constant, *constant );
	const CRenderedSpread spread = RenderSpread( 0, 7 );
	const Twk::CPtr<Image::IPassportFinderNew> search = Image::CreateObject<Image::IPassportFinderNew>( u"Image.PassportFinderNew" );
	CPassportHypothesisArray many;
	search->Find( spread.Image.Ptr(), many, 20, true );
	ASSERT_FALSE( many.empty() );
	EXPECT_LE( many.size(), 20u );
	for( size_t i = 1; i < many.size(); i++ ) {
		// The order survives the check because a combined hypothesis keeps the confidence of the
		// entry it replaces.
		EXPECT_GE( many[i - 1]->GetConfidence(), many[i]->GetConfidence() );
	}
	CPassportHypothesisArray one;
	// The limit of 1 can still give two results, and here the check is off.
	search->Find( spread.Image.Ptr(), one, 1, false );
	ASSERT_GE( one.size(), 1u );
	// One of each fold direction at most.
	EXPECT_LE( one.size(), 2u );
	const auto& best = one[0];
	EXPECT_EQ( best->GetLayout(), spread.VerticalFold ? 1 : 0 );
	EXPECT_GE( best->GetOrientation(), 0 );
	EXPECT_LE( best->GetOrientation(), 3 );
	EXPECT_EQ( best->GetOrientation() < 2, best->GetLayout() == 1 );
	// Corners are compared in the photo's pixels, so the result must have been scaled back from
	// the working image. For a page diagonal of 500 pixels the limit is 25.
	EXPECT_LE( WorstCorner( Corners( *best->GetFirstSheet() ), spread.Pages[0] ), 0.05 * Diagonal( spread.Pages[0] ) );
	EXPECT_LE( WorstCorner( Corners( *best->GetSecondSheet() ), spread.Pages[1] ), 0.05 * Diagonal( spread.Pages[1] ) );
}

// With p = 1 each page scores 0, so the check leaves the array alone and found[0] is the search's
// own best.
TEST_F( PassportSearchTest, TransposedPassHypothesesComeBackInTheImagesCoordinates )
{
	const auto constant = PassportModels::ConstantPageClassifier( 1.f );
	InstallPages( *constant, *constant );
	// Unturned, the pages lie above and below the fold.
	const CRenderedSpread spread = RenderSpread( 0, 14 );
	// Guards the premise: with a vertical fold the transposed pass would not be the one under
	// test.
	ASSERT_FALSE( spread.VerticalFold );
	CPassportFinderNew search;
	CPassportHypothesisArray found;
	search.Find( spread.Image.Ptr(), found, 3, true );
	ASSERT_FALSE( found.empty() );
	const auto& best = found[0];
	EXPECT_EQ( best->GetLayout(), 0 );
	EXPECT_GE( best->GetOrientation(), 2 );
	// Pages left in transposed coordinates would have x and y exchanged and miss this limit by
	// far.
	EXPECT_LE( WorstCorner( Corners( *best->GetFirstSheet() ), spread.Pages[0] ), 0.05 * Diagonal( spread.Pages[0] ) );
	EXPECT_LE( WorstCorner( Corners( *best->GetSecondSheet() ), spread.Pages[1] ), 0.05 * Diagonal( spread.Pages[1] ) );
}

// No model is installed here, so each call has to finish or fail before it needs one.
TEST_F( PassportSearchTest, BadInput )
{
	CPassportFinderNew search;
	CPassportHypothesisArray found;
	// Other kinds of image give nothing.
	const auto gray = NewImage( 400, 300, Image::ICT_Gray );
	for( const auto& image : { gray, Image::ConvertToBlackWhite( gray.Ptr(), 128 ) } ) {
		search.Find( image.Ptr(), found, 1, true );
		EXPECT_TRUE( found.empty() );
	}
	const auto rgb = RgbImage( 400, 300, []( int, int ) { return Image::CRGBColor{ 90, 90, 90 }; } );
	EXPECT_INTERNAL_ERROR( search.Find( nullptr, found, 1, true ) );
	EXPECT_INTERNAL_ERROR( search.Find( rgb.Ptr(), found, 0, true ) );
	// The output array must be empty on entry; Find does not clear or extend old results.
	CPassportHypothesisArray full{ Spread( 0, 1 ) };
	EXPECT_INTERNAL_ERROR( search.Find( rgb.Ptr(), full, 1, true ) );
	// A blank table has no spread; without the check no model is asked for.
	search.Find( rgb.Ptr(), found, 1, false );
	EXPECT_TRUE( found.empty() );
	// A photo too small for the line finder.
	const auto tiny = RgbImage( 2, 2, []( int, int ) { return Image::CRGBColor{ 90, 90, 90 }; } );
	// Asks only that some error is raised, not which one.
	EXPECT_NE( TestSupport::RaisedError( [&] { search.Find( tiny.Ptr(), found, 1, true ); } ), "" );
	EXPECT_TRUE( found.empty() );
}

TEST_F( PassportSearchTest, ModelFaultsPassThroughAndAppendNothing )
{
	// The first call shows that this spread yields hypotheses, so the second, on the same photo,
	// has something to check and reaches the model.
	const CRenderedSpread spread = RenderSpread( 0, 102 );
	CPassportFinderNew search;
	CPassportHypothesisArray found;
	// Without the check the model is never read.
	ModelInstall::InstallFiles( { { ModelName, { 1, 2, 3 } } } );
	search.Find( spread.Image.Ptr(), found, 1, false );
	ASSERT_FALSE( found.empty() );
	// Needed because Find rejects an array that already holds hypotheses.
	found.clear();
	// A record that is no classifier's.
	EXPECT_CHECK_ERROR( search.Find( spread.Image.Ptr(), found, 1, true ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_TRUE( found.empty() );
}

} // namespace
