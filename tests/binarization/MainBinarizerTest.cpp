// "Image.MainBinarizer" as its callers apply it: the early answers, the
// conversion of gray and RGB pages, pages without text edges, the dump
// folders, unequal resolutions, its errors and a failing lazy source.
#include "image/binarization/MainBinarizer.h"

#include "image/module/ImageServices.h"
#include "image/module/Settings.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/Settings.h"

#include <gtest/gtest.h>

namespace {

using namespace BinarizationTests;
using TransformTests::SameMat;

// The matrix is built on the first call and shared by the tests through one reference, so a test
// that needs other pixels has to write them into a matrix of its own, as cv::subtract does in the
// lazy source test.
const cv::Mat& PageCrop()
{
	static const cv::Mat crop = BrightnessMat( TextPages::StandardDegradedPage( 2 ) )( cv::Rect( 0, 0, 640, 480 ) ).clone();
	return crop;
}

// The algorithm is run through ApplyAlgorithm here, with a coordinates chain, to see both the
// returned image and the step that the run adds to the chain.
TEST( MainBinarizerTest, BlackWhiteSourcesComeBackWithTheIdentityAppended )
{
	const Twk::CPtr<Image::IImage> source = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 50, 40, 3 ) );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 50, 40 ) );
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.MainBinarizer", DefaultParams().Ptr() );
	EXPECT_EQ( Image::ApplyAlgorithm( source.Ptr(), algorithm.Ptr(), chain.Ptr() ), source );
	ASSERT_EQ( chain->GetCount(), 1 );
	const Twk::CPtr<Image::ICoordinatesConverter> step = chain->GetAt( 0 );
	EXPECT_EQ( step->GetSourceSize(), Twk::CSize( 50, 40 ) );
	EXPECT_EQ( step->GetResultSize(), Twk::CSize( 50, 40 ) );
	// The point and the page are not symmetric, so a step that mirrors would show: across a width
	// of 50, x = 17 would land on 32.
	EXPECT_EQ( step->ForwardPoint( Twk::CPoint( 17, 29 ) ), Twk::CPoint( 17, 29 ) );
	EXPECT_EQ( step->BackwardRect( Twk::CRect( 1, 2, 30, 31 ) ), Twk::CRect( 1, 2, 30, 31 ) );
}

TEST( MainBinarizerTest, NarrowPagesTakeTheFixedLevel )
{
	// One page is narrow and the other is low, so a side of 2 pixels has to be enough in either
	// direction, whatever the other side measures.
	for( const cv::Size size : { cv::Size( 2, 500 ), cv::Size( 500, 2 ) } ) {
		const cv::Mat gray = TransformTests::RandomRaster( size.width, size.height, CV_8UC1, 4 );
		const Twk::CPtr<Image::IImage> source = RasterImage( gray );
		const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
		const Twk::CPtr<Image::IImage> result = binarizer->Transform( source.Ptr(), DefaultParams().Ptr(), nullptr );
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( Image::ConvertToBlackWhite( source.Ptr(), 127 ).Ptr() ) ) );
		// Darkness above 127 is black.
		cv::Mat expected;
		// THRESH_BINARY sets what is strictly above the level: 127 gives 0 and 128 gives 255. This
		// spells the rule out apart from ConvertToBlackWhite, which could otherwise be wrong in
		// both images compared above.
		cv::threshold( gray, expected, 127, 255, cv::THRESH_BINARY );
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), expected ) );
		// No threshold on record and no edge object show that the page was answered before the
		// edge search began.
		EXPECT_TRUE( binarizer->GetExtractionThresholds().empty() );
		EXPECT_FALSE( binarizer->EdgeObjects().Root.HasChildren() );
	}
}

TEST( MainBinarizerTest, PagesWithoutTextEdgesGetTheFastBinarizersResult )
{
	cv::Mat uniform( 300, 400, CV_8UC1, cv::Scalar( 40 ) );
	// Copies of a cv::Mat share their pixels, so without the clone the ramp would be written into
	// the uniform page too.
	cv::Mat shaded = uniform.clone();
	for( int x = 0; x < shaded.cols; x++ ) {
		// Integer division makes ten flat steps, from 30 at x = 0 to 39 at x = 399, and
		// neighbouring steps differ by a single level.
		shaded.col( x ).setTo( 30 + x / 40 );
	}
	for( const cv::Mat& page : { uniform, shaded } ) {
		const Twk::CPtr<Image::IImage> gray = RasterImage( page );
		const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
		const Twk::CPtr<Image::IImage> result = binarizer->Transform( gray.Ptr(), DefaultParams().Ptr(), nullptr );
		// One threshold on record means that the search did run, once, unlike on the narrow pages,
		// and that the fast result was chosen after it.
		EXPECT_EQ( binarizer->GetExtractionThresholds().size(), 1u );
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( FastBinarization( gray.Ptr() ).Ptr() ) ) );
	}
}

TEST( MainBinarizerTest, GrayAndRgbPagesGiveOneResult )
{
	const Twk::CPtr<Image::IImage> gray = GrayPage( PageCrop() );
	const Twk::CPtr<Image::IImage> rgb = RgbPage( PageCrop() );
	for( const bool texture : { true, false } ) {
		for( const bool brightness : { false, true } ) {
			// The trace shows the two switches as digits: "10" is texture filtering on and
			// brightness adjustment off.
			SCOPED_TRACE( std::to_string( texture ) + std::to_string( brightness ) );
			const Twk::CPtr<Image::IBinarizationParams> params = DefaultParams();
			params->SetTextureFiltering( texture );
			params->SetBrightnessAdjustment( brightness );
			const cv::Mat fromGray = ImageMat( MainBinarization( gray.Ptr(), params.Ptr() ).Ptr() );
			EXPECT_TRUE( SameMat( fromGray, ImageMat( MainBinarization( rgb.Ptr(), params.Ptr() ).Ptr() ) ) );
			// Text is found: neither all white nor mostly black.
			EXPECT_GT( cv::countNonZero( fromGray ), 2000 );
			// The crop has 640 * 480 = 307200 pixels, so fewer than 76800 may be black.
			EXPECT_LT( cv::countNonZero( fromGray ), static_cast<int>( fromGray.total() / 4 ) );
		}
	}
}

TEST( MainBinarizerTest, FaxResolutionsKeepTheirInfo )
{
	const Twk::CPtr<Image::IImage> fax = GrayPage( PageCrop(), 204, 196 );
	// The same pixels at 200 by 200, the mean of 204 and 196: the black-white pixels must agree,
	// while the result for the fax page still reports its own two resolutions.
	const Twk::CPtr<Image::IImage> square = GrayPage( PageCrop(), 200, 200 );
	const Twk::CPtr<Image::IImage> result = MainBinarization( fax.Ptr() );
	EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 204 );
	EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 196 );
	EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( MainBinarization( square.Ptr() ).Ptr() ) ) );
}

// The setting is read once per process: it is set in a process of its own.
TEST( MainBinarizerTest, DumpFoldersAreNumberedBySetUp )
{
	TestSupport::InFreshProcess( [] {
		Twk::SetSetting( u"Image", u"BinarizationDirectory", u"/tmp/dumps" );
		ASSERT_EQ( Image::Setup::BinarizationDirectory.Get(), Twk::CUnicodeString( u"/tmp/dumps" ) );
		const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 8, 8, CV_8UC1, cv::Scalar( 0 ) ) );
		Image::CMainBinarizer first;
		Image::CMainBinarizer second;
		first.SetUp( gray.Ptr(), DefaultParams().Ptr() );
		second.SetUp( gray.Ptr(), DefaultParams().Ptr() );
		const std::string a = first.GetDumpFolder().ToUtf8();
		const std::string b = second.GetDumpFolder().ToUtf8();
		// Searching backwards from position 0 can match only at the start, so this is a test for
		// the prefix.
		ASSERT_EQ( a.rfind( "/tmp/dumps/", 0 ), 0u ) << a;
		ASSERT_EQ( a.back(), '/' );
		// The prefix has 11 characters, and stoull stops at the closing slash: "/tmp/dumps/7/"
		// gives 7, and the second folder must then be "/tmp/dumps/8/". The first number itself is
		// left open.
		const uint64_t n = std::stoull( a.substr( 11 ) );
		EXPECT_EQ( b, "/tmp/dumps/" + std::to_string( n + 1 ) + "/" );
	} );
}

TEST( MainBinarizerTest, GridAndMapFollowThePageSize )
{
	// Cells are 64 pixels wide and high, and a remainder counts as a cell: 65 columns need two
	// cells, 130 by 200 pixels need three by four.
	const struct {
		int Width;
		int Height;
		int Columns;
		int Rows;
	} cases[] = { { 64, 64, 1, 1 }, { 65, 63, 2, 1 }, { 130, 200, 3, 4 }, { 3, 3, 1, 1 } };
	for( const auto& c : cases ) {
		const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( c.Height, c.Width, CV_8UC1, cv::Scalar( 0 ) ) );
		Image::CMainBinarizer binarizer;
		binarizer.SetUp( gray.Ptr(), DefaultParams().Ptr() );
		EXPECT_EQ( binarizer.GetGridColumns(), c.Columns );
		EXPECT_EQ( binarizer.GetGridRows(), c.Rows );
		ASSERT_EQ( binarizer.GetCellRects().size(), static_cast<size_t>( c.Columns * c.Rows ) );
		// The last cell is cut at the page's edge: for 130 by 200 it runs from (128, 192) to (130,
		// 200), only 2 pixels wide.
		EXPECT_EQ( binarizer.GetCellRects().back(), Twk::CRect( 64 * ( c.Columns - 1 ), 64 * ( c.Rows - 1 ), c.Width, c.Height ) );
		EXPECT_TRUE( binarizer.CellTables().back().First.IsEmpty() );
	}
}

TEST( MainBinarizerTest, BadArgumentsAreInternalErrors )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 8, 8, CV_8UC1, cv::Scalar( 0 ) ) );
	const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( nullptr, DefaultParams().Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( gray.Ptr(), nullptr, nullptr ) );
	// Foreign parameters leave the chain as it was.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 8, 8 ) );
	// A valid object of another algorithm's parameters, so the call has to fail on its type and
	// not on a null pointer.
	const Twk::CPtr<Twk::IObject> foreign = Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( gray.Ptr(), foreign.Ptr(), chain.Ptr() ) );
	EXPECT_EQ( chain->GetCount(), 0 );
	Twk::CSize size;
	EXPECT_TRUE( binarizer->GetResultSize( Twk::CSize( 31, 17 ), DefaultParams().Ptr(), size ) );
	EXPECT_EQ( size, Twk::CSize( 31, 17 ) );
}

// A lazy gray page whose rows come from a matrix; it can be told to fail.
class CFailingFetcher : public Image::IGrayImageFetcher {
public:
	// The member shares its pixels with the caller's matrix and keeps them alive for as long as
	// the fetcher exists.
	explicit CFailingFetcher( const cv::Mat& gray ) : gray( gray ) {}
	void Fetch( int y, Image::IGrayImageWriter* writer ) override
	{
		// The upper half is delivered first, so the error strikes with part of the page already
		// read: for 480 rows, from row 240 on. It is raised before a line buffer is taken, so no
		// line stays unreleased.
		if( failing && y >= gray.rows / 2 ) {
			Twk::GenerateFileException( EIO, u"page.tif" );
		}
		Image::CGrayColor* row = writer->GetLineBuffer( y );
		std::memcpy( row, gray.ptr( y ), static_cast<size_t>( gray.cols ) );
		writer->ReleaseLine( y );
	}
	// Public, so that the test can switch the failure off while the lazy image goes on using the
	// same fetcher.
	bool failing = true;

private:
	cv::Mat gray;
};

TEST( MainBinarizerTest, ALazySourcesErrorReachesTheCallerAndTheNextRunSucceeds )
{
	cv::Mat gray;
	// The fetcher hands out gray values, which are 255 minus the brightness, so a brightness of
	// 220 becomes 35.
	cv::subtract( cv::Scalar( 255 ), PageCrop(), gray );
	const Twk::CPtr<CFailingFetcher> fetcher( new CFailingFetcher( gray ) );
	const Twk::CPtr<Image::IImage> lazy = Image::GetImageServices()->CreateCachedGrayImage( gray.cols, gray.rows, 300, fetcher.Ptr() );
	const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
	const std::string error = TestSupport::RaisedError( [&] { binarizer->Transform( lazy.Ptr(), DefaultParams().Ptr(), nullptr ); } );
	EXPECT_EQ( error, Twk::ERR_FILE_ERROR.Name() );
	fetcher->failing = false;
	// The same binarizer and the same lazy image run again, so anything the failed run left behind
	// in either would show as a difference from the page held in memory.
	const Twk::CPtr<Image::IImage> result = binarizer->Transform( lazy.Ptr(), DefaultParams().Ptr(), nullptr );
	EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( MainBinarization( RasterImage( gray ).Ptr() ).Ptr() ) ) );
}

} // namespace
