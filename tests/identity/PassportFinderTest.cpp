// The passport finder and its parameters: the central part and the shift of
// the fallback, the collection it appends to, its record and bad input.
#include "image/identity/PassportFinder.h"
#include "image/module/Module.h"
#include "image/transform/TransformerHelpers.h"

#include "tools/passport-models/PassportNetworks.h"

#include "tests/identity/RenderedSpreads.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace PassportTests;
using Image::CPassportFinder;
using Image::IPassportHypotesis;

// GoogleTest makes a new fixture for each test, so the finder, the parameters and the collection
// are never shared between tests. They are created before SetUp installs the model.
class PassportFinderTest : public testing::Test {
protected:
	// Both networks of the installed model give the constant 0 for whatever page they see, so the
	// scores cannot favour one hypothesis over another and the tests do not depend on fitted
	// weights.
	void SetUp() override
	{
		const auto constant = PassportModels::ConstantPageClassifier( 0.f );
		ModelInstall::InstallFiles( { { u"CnnPassportPagesClassifier.cnnmodel", PassportModels::SavePagesModel( *constant, *constant ) } } );
	}
	// Runs even after a failed ASSERT, so the installation does not reach the next test. One test
	// uninstalls by itself, so Uninstall has to accept a second call.
	void TearDown() override { ModelInstall::Uninstall(); }

	Twk::CPtr<Image::IPassportFinder> finder = Image::CreateObject<Image::IPassportFinder>( u"Image.PassportFinder" );
	Twk::CPtr<Image::IPassportFinderParams> params = Image::CreateObject<Image::IPassportFinderParams>( u"Image.PassportFinderParams" );
	Twk::CPtr<Image::IPassportHypoteses> results = Image::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
};

TEST_F( PassportFinderTest, CentralPartLosesAFifthOfTheLongAxisAndATenthOfTheShort )
{
	// The margin is taken from both ends of an axis: 1000 / 5 = 200 leaves 200..800 and 600 / 10 =
	// 60 leaves 60..540. A square counts its width as the long axis. Margins round down, so for 9
	// x 4 they are 1 and 0, and the short axis stays whole.
	const struct {
		Twk::CSize Size;
		Twk::CRect Rect;
	} cases[] = {
		{ Twk::CSize( 1000, 600 ), Twk::CRect( 200, 60, 800, 540 ) },
		{ Twk::CSize( 600, 1000 ), Twk::CRect( 60, 200, 540, 800 ) },
		{ Twk::CSize( 500, 500 ), Twk::CRect( 100, 50, 400, 450 ) },
		{ Twk::CSize( 9, 4 ), Twk::CRect( 1, 0, 8, 4 ) },
	};
	for( const auto& c : cases ) {
		const Twk::CRect rect = CPassportFinder::CentralPart( c.Size );
		EXPECT_EQ( std::tie( rect.left, rect.top, rect.right, rect.bottom ), std::tie( c.Rect.left, c.Rect.top, c.Rect.right, c.Rect.bottom ) );
	}
}

TEST_F( PassportFinderTest, ShiftMovesEveryCornerAndKeepsTheRest )
{
	// The three confidences differ, so a value copied from the wrong sheet or from the spread
	// would be noticed.
	const Twk::CPtr<IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
	hypothesis->SetFirstSheet( Sheet( { CPoint( 1, 2 ), CPoint( 30, 3 ), CPoint( 2, 40 ), CPoint( 31, 41 ) }, 0.25 ).Ptr() );
	hypothesis->SetSecondSheet( Sheet( { CPoint( 30, 3 ), CPoint( 60, 4 ), CPoint( 31, 41 ), CPoint( 61, 42 ) }, 0.5 ).Ptr() );
	hypothesis->SetLayout( 0 );
	hypothesis->SetConfidence( 0.75 );
	hypothesis->SetOrientation( 3 );
	// The offset is added to each corner of both sheets: (1, 2) becomes (201, 62).
	const auto shifted = CPassportFinder::ShiftPassportHypotesis( hypothesis.Ptr(), CPoint( 200, 60 ) );
	EXPECT_EQ( Corners( *shifted->GetFirstSheet() ), ( std::array<CPoint, 4>{ CPoint( 201, 62 ), CPoint( 230, 63 ), CPoint( 202, 100 ), CPoint( 231, 101 ) } ) );
	EXPECT_EQ( Corners( *shifted->GetSecondSheet() ), ( std::array<CPoint, 4>{ CPoint( 230, 63 ), CPoint( 260, 64 ), CPoint( 231, 101 ), CPoint( 261, 102 ) } ) );
	EXPECT_EQ( shifted->GetFirstSheet()->GetConfidence(), 0.25 );
	EXPECT_EQ( shifted->GetSecondSheet()->GetConfidence(), 0.5 );
	EXPECT_EQ( shifted->GetLayout(), 0 );
	EXPECT_EQ( shifted->GetConfidence(), 0.75 );
	EXPECT_EQ( shifted->GetOrientation(), 3 );
	// The sheets must be new objects; moving the corners in place would change the caller's
	// hypothesis as well.
	EXPECT_NE( shifted->GetFirstSheet(), hypothesis->GetFirstSheet() );
	EXPECT_INTERNAL_ERROR( CPassportFinder::ShiftPassportHypotesis( nullptr, CPoint() ) );
	EXPECT_INTERNAL_ERROR( CPassportFinder::ShiftSheetHypotesis( nullptr, CPoint() ) );
}

TEST_F( PassportFinderTest, FallbackSearchesTheCentralPartInTheWholeImagesCoordinates )
{
	const CRenderedSpread spread = RenderSpread( 0, 7 );
	// The photo of 1200 x 900 as the central part of a wider table.
	const cv::Mat photo = ToMat( spread.Image.Ptr() );
	// Rows come first in cv::Mat, so the table is 2000 wide and 1125 high. Its margins are 2000 /
	// 5 = 400 and 1125 / 10 = 112, rounded down, which leaves a central part of 1200 x 901 that
	// the photo fills but for one row.
	cv::Mat table( 1125, 2000, CV_8UC3, cv::Scalar( 60, 90, 120 ) );
	// The rectangle is a view into the table's own pixels and has the photo's size, so copyTo
	// writes into the table and allocates nothing.
	photo.copyTo( table( cv::Rect( 400, 112, photo.cols, photo.rows ) ) );
	const auto whole = FromMat( table );
	Image::CPassportFinderNew search;
	Image::CPassportHypothesisArray central;
	CPassportFinder::FindInCentralPart( search, whole.Ptr(), 1, central );
	ASSERT_FALSE( central.empty() );
	const CPoint offset( 400, 112 );
	// The truth is in the photo's coordinates and has to be moved by the margins before the
	// comparison. A page inside a 1200 x 900 photo has a diagonal of at most 1500, so the
	// tolerance is at most 75 pixels, and corners left in the central part's coordinates would
	// miss by far more.
	std::array<std::array<CPoint, 4>, 2> truth = spread.Pages;
	for( auto& page : truth ) {
		for( CPoint& corner : page ) {
			corner.x += offset.x;
			corner.y += offset.y;
		}
	}
	EXPECT_LE( WorstCorner( Corners( *central[0]->GetFirstSheet() ), truth[0] ), 0.05 * Diagonal( truth[0] ) );
	EXPECT_LE( WorstCorner( Corners( *central[0]->GetSecondSheet() ), truth[1] ), 0.05 * Diagonal( truth[1] ) );
	// The output array must be empty on entry: unlike Find, this search does not append.
	Image::CPassportHypothesisArray full{ central[0] };
	EXPECT_INTERNAL_ERROR( CPassportFinder::FindInCentralPart( search, whole.Ptr(), 1, full ) );
	EXPECT_INTERNAL_ERROR( CPassportFinder::FindInCentralPart( search, nullptr, 1, central ) );
}

TEST_F( PassportFinderTest, FindAppendsAfterWhatTheCollectionHolds )
{
	// A hypothesis without sheets is enough here, since Find has to leave earlier entries as they
	// are.
	const Twk::CPtr<IPassportHypotesis> earlier = new Image::CPassportHypotesis;
	results->AddHypotesis( earlier.Ptr() );
	const CRenderedSpread spread = RenderSpread( 0, 7 );
	finder->Find( spread.Image.Ptr(), params.Ptr(), results.Ptr() );
	// The default limit is one hypothesis, so a total of two shows that the limit counts only what
	// this call adds. The assertion also guards the reading of index 1.
	ASSERT_EQ( results->GetCount(), 2 );
	EXPECT_EQ( results->GetHypotesis( 0 ), earlier.Ptr() );
	const IPassportHypotesis* found = results->GetHypotesis( 1 );
	EXPECT_EQ( found->GetLayout(), spread.VerticalFold ? 1 : 0 );
	EXPECT_LE( WorstCorner( Corners( *found->GetFirstSheet() ), spread.Pages[0] ), 0.05 * Diagonal( spread.Pages[0] ) );
	// The pages as the search extracts them.
	Twk::CPtr<Image::IImage> first;
	Twk::CPtr<Image::IImage> second;
	// A hypothesis taken from the collection can be handed back with the same photo to get its two
	// page images.
	finder->ExtractPages( spread.Image.Ptr(), results->GetHypotesis( 1 ), first, second );
	EXPECT_NE( first, nullptr );
	EXPECT_NE( second, nullptr );
	finder->Reset();
}

TEST_F( PassportFinderTest, BadInputAppendsNothing )
{
	const auto gray = NewImage( 400, 300, Image::ICT_Gray );
	// An image of an unsupported kind is not an error: Find returns normally and adds nothing,
	// whereas the null arguments below raise an internal error.
	for( const auto& image : { gray, Image::ConvertToBlackWhite( gray.Ptr(), 128 ) } ) {
		finder->Find( image.Ptr(), params.Ptr(), results.Ptr() );
		EXPECT_EQ( results->GetCount(), 0 );
	}
	const auto rgb = RgbImage( 300, 200, []( int, int ) { return Image::CRGBColor{ 90, 90, 90 }; } );
	EXPECT_INTERNAL_ERROR( finder->Find( nullptr, params.Ptr(), results.Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder->Find( rgb.Ptr(), nullptr, results.Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder->Find( rgb.Ptr(), params.Ptr(), nullptr ) );
	// The setter takes any number; a count of zero is rejected only when Find runs.
	params->SetMaxHypothesesCount( 0 );
	EXPECT_INTERNAL_ERROR( finder->Find( rgb.Ptr(), params.Ptr(), results.Ptr() ) );
	EXPECT_EQ( results->GetCount(), 0 );
	// Without an installation the shipped, fitted pages classifier is read.
	ModelInstall::Uninstall();
	params->SetMaxHypothesesCount( 1 );
	const CRenderedSpread spread = RenderSpread( 0, 14 );
	finder->Find( spread.Image.Ptr(), params.Ptr(), results.Ptr() );
	EXPECT_EQ( results->GetCount(), 1 );
}

TEST_F( PassportFinderTest, RecordsAndParameters )
{
	CPassportFinder record;
	// An older record's 16 bytes are read and dropped; fewer are a bad archive.
	const TestSupport::CBytes sixteen( 16, 0xAB );
	// Sixteen bytes are consumed whatever they contain, and the result 2 is the number of bytes
	// left after them.
	EXPECT_EQ( TestSupport::LoadRecord( record, TestSupport::operator+( sixteen, TestSupport::CBytes{ 1, 2 } ) ), 2 );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( record, TestSupport::Truncated( sixteen, 15 ) ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_TRUE( TestSupport::StoreRecord( record ).empty() );

	EXPECT_EQ( params->GetMaxHypothesesCount(), 1 );
	EXPECT_TRUE( params->GetSpareFlag() );
	// Parameters are plain storage, so even a negative count is kept as given.
	params->SetMaxHypothesesCount( -3 );
	params->SetSpareFlag( false );
	EXPECT_EQ( params->GetMaxHypothesesCount(), -3 );
	EXPECT_FALSE( params->GetSpareFlag() );
	// The parameters have no record of their own, so both storing and loading them are internal
	// errors.
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *params ) );
	EXPECT_INTERNAL_ERROR( TestSupport::LoadRecord( *params, sixteen ) );
}

} // namespace
