// "Image.OldBinarizer" and "Image.OldBinarizationParams" as their callers use
// them: the early answers, the parameters record, the lazy rows beside the
// analysis' thresholds, hostile and tiny pages, fax resolutions, and rows
// fetched again after the collector dropped them.
#include "image/binarization/OldBinarizer.h"

#include "image/binarization/GreyAnal.h"
#include "image/model/CachedImage.h"
#include "image/module/ImageMemory.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using namespace BinarizationTests;
using TestSupport::CBytes;
using TransformTests::SameMat;

// Returns a window of the degraded page as 255 minus brightness, so paper is near 0 and ink near
// 255. The gray sources in these tests hold such darkness values, while RgbPage is given
// brightness.
cv::Mat PageDarkness( int width, int height )
{
	// OpenCV throws when the rectangle leaves the page. The largest window asked for below is 700
	// x 600, so the page must be at least 820 x 800 pixels.
	const cv::Mat brightness = BrightnessMat( TextPages::StandardDegradedPage( 2 ) )( cv::Rect( 120, 200, width, height ) );
	cv::Mat gray;
	cv::subtract( cv::Scalar( 255 ), brightness, gray );
	return gray;
}

TEST( OldBinarizerTest, BlackWhiteSourcesComeBackWithTheIdentityAppended )
{
	const Twk::CPtr<Image::IImage> source = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 50, 40, 3 ) );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 50, 40 ) );
	// Compares pointers: the source object itself has to come back, not an equal copy.
	EXPECT_EQ( OldBinarization( source.Ptr(), false, chain.Ptr() ), source );
	// Stops the test here if the chain is empty, because the next line takes its first step.
	ASSERT_EQ( chain->GetCount(), 1 );
	const Twk::CPtr<Image::ICoordinatesConverter> step = chain->GetAt( 0 );
	EXPECT_EQ( step->GetResultSize(), Twk::CSize( 50, 40 ) );
	// Unequal coordinates off the centre line tell an identity from a swap of axes or a mirror: a
	// mirrored x would be 32, not 17.
	EXPECT_EQ( step->ForwardPoint( Twk::CPoint( 17, 29 ) ), Twk::CPoint( 17, 29 ) );
	// Black-white sources need no parameters.
	const Twk::CPtr<Image::COldBinarizer> binarizer( new Image::COldBinarizer );
	// The chain may be null as well; the source is then returned and no step is recorded.
	EXPECT_EQ( binarizer->Transform( source.Ptr(), nullptr, nullptr ), source );
	Twk::CSize size;
	EXPECT_TRUE( binarizer->GetResultSize( Twk::CSize( 7, 9 ), nullptr, size ) );
	EXPECT_EQ( size, Twk::CSize( 7, 9 ) );
}

// The record is two bytes, a version that must be 0 and then the flag as 0 or 1. The test stores
// both flag values, loads them back, and then checks that a damaged record leaves the object as it
// was.
TEST( OldBinarizerTest, ParametersAndTheirRecord )
{
	const Twk::CPtr<Image::IOldBinarizationParams> params = OldParams();
	EXPECT_FALSE( params->GetSearchSingleClusterStrips() );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), ( CBytes{ 0, 0 } ) );
	params->SetSearchSingleClusterStrips( true );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), ( CBytes{ 0, 1 } ) );
	const Twk::CPtr<Image::IOldBinarizationParams> loaded = OldParams();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, CBytes{ 0, 1 } ), 0 );
	EXPECT_TRUE( loaded->GetSearchSingleClusterStrips() );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, CBytes{ 0, 0 } ), 0 );
	EXPECT_FALSE( loaded->GetSearchSingleClusterStrips() );

	const struct {
		const char* Name;
		CBytes Bytes;
		// A reference to the library's error object, so the table names which error is expected
		// without copying it.
		const Twk::CError& Error;
	} damaged[] = {
		{ "flag byte 2", { 0, 2 }, Twk::ERR_BAD_ARCHIVE },
		{ "flag byte 255", { 0, 255 }, Twk::ERR_BAD_ARCHIVE },
		{ "no flag", { 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "newer version", { 1, 0 }, Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& d : damaged ) {
		// Starting from true makes a partial load visible: in the record with version 1 the flag
		// byte is 0, so code that took the flag before refusing the version would leave false
		// behind.
		const Twk::CPtr<Image::IOldBinarizationParams> kept = OldParams( true );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *kept, d.Bytes ), d.Error ) << d.Name;
		EXPECT_TRUE( kept->GetSearchSingleClusterStrips() ) << d.Name;
	}
}

TEST( OldBinarizerTest, RefusedSourcesAndParameters )
{
	const Twk::CPtr<Image::COldBinarizer> binarizer( new Image::COldBinarizer );
	// The source has to be gray here, since a black-white one is returned without a look at the
	// parameters.
	const Twk::CPtr<Image::IImage> gray = RasterImage( PageDarkness( 40, 30 ) );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( nullptr, OldParams().Ptr(), nullptr ) );
	// Foreign parameters are refused before the chain grows.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 40, 30 ) );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( gray.Ptr(), DefaultParams().Ptr(), chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( binarizer->Transform( gray.Ptr(), nullptr, chain.Ptr() ) );
	// Both refused calls were given this chain. A count of 0 shows that the parameters are checked
	// before the identity step is appended.
	EXPECT_EQ( chain->GetCount(), 0 );

	EXPECT_INTERNAL_ERROR( Image::CBinarizationImpl( nullptr, false ) );
	// The row fetcher refuses an RGB page, although OldBinarization accepts one in the tests
	// below; a caller of this class has to bring gray rows.
	EXPECT_INTERNAL_ERROR( Image::CBinarizationImpl( RgbPage( PageDarkness( 40, 30 ) ).Ptr(), false ) );
	const Twk::CPtr<Image::CBinarizationImpl> fetcher( new Image::CBinarizationImpl( gray.Ptr(), false ) );
	const Twk::CPtr<Image::IImage> target = Image::GetImageServices()->CreateBWMemoryImage( fetcher->GetImageInfo() );
	const Twk::CPtr<Image::IRLEImageWriter> writer = Image::GetTypedImageWriter<Image::CRleStroke>( target.Ptr() );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, writer.Ptr() ) );
	// The page is 30 rows high, so valid rows are 0 to 29 and 30 is the first one past the end.
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 30, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
}

// Black exactly where the gray value reaches the analysis' threshold; gray
// and RGB pages give one result; the info follows the source.
TEST( OldBinarizerTest, RowsAreBlackWhereTheGrayValueReachesTheThreshold )
{
	// The expected mask is built by a second analysis with the same geometry, run over the same
	// source, and is then compared with the lazily fetched rows pixel by pixel.
	const cv::Mat gray = PageDarkness( 500, 400 );
	const Twk::CPtr<Image::IImage> source = RasterImage( gray, 300, 300 );
	const Twk::CPtr<Image::IImage> result = OldBinarization( source.Ptr() );
	EXPECT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
	EXPECT_EQ( result->GetImageInfo()->GetWidth(), 500 );
	EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 300 );
	const cv::Mat black = ImageMat( result.Ptr() );

	const Twk::CPtr<Image::CBinarizationImpl> fetcher( new Image::CBinarizationImpl( source.Ptr(), false ) );
	// The numbers match a quarter of the resolution: 300 / 4 = 75 rows for a band, and the same 75
	// rounded up to a multiple of 8, 80, for a strip.
	EXPECT_EQ( fetcher->Analysis().Geometry().StripWidth, 80 );
	EXPECT_EQ( fetcher->Analysis().Geometry().BandHeight, 75 );
	Image::CGreyAnal analysis( fetcher->Analysis().Geometry(), false );
	analysis.Analyze( *Image::GetTypedImageReader<Image::CGrayColor>( source.Ptr() ) );
	cv::Mat expected( gray.size(), CV_8UC1 );
	for( int y = 0; y < gray.rows; y++ ) {
		// The thresholds belong to the row calculated last, so this call has to come before
		// GetRowThresholds is read for row y.
		analysis.CalculateRowThresholds( y );
		for( int x = 0; x < gray.cols; x++ ) {
			// The threshold itself counts as black: with a threshold of 128, a gray value of 128
			// gives 255 in the mask and 127 gives 0.
			expected.at<uint8_t>( y, x ) = gray.at<uint8_t>( y, x ) >= analysis.GetRowThresholds()[x] ? 255 : 0;
		}
	}
	EXPECT_TRUE( SameMat( black, expected ) );
	// Text: neither white nor mostly black.
	EXPECT_GT( cv::countNonZero( black ), 2000 );
	// The page has 500 x 400 = 200000 pixels, so the black count must lie between 2001 and 49999.
	EXPECT_LT( cv::countNonZero( black ), static_cast<int>( black.total() / 4 ) );

	cv::Mat brightness;
	// Undoes the inversion of PageDarkness, so that the RGB page shows the same picture as the
	// gray one and the two results can be equal.
	cv::subtract( cv::Scalar( 255 ), gray, brightness );
	EXPECT_TRUE( SameMat( ImageMat( OldBinarization( RgbPage( brightness ).Ptr() ).Ptr() ), black ) );
}

// Settings of section "Binarization" for the life of a scope.
struct CBinarizationSettings {
	// Keeps the bare pointers, not the text, so the strings must outlive the object; the literals
	// used below do. Inside the body, the name values means the argument, not the member.
	CBinarizationSettings( std::initializer_list<std::pair<const char16_t*, const char16_t*>> values ) : values( values )
	{
		for( const auto& [key, value] : values ) {
			Twk::SetSetting( u"Binarization", key, value );
		}
	}
	// Runs on an early return from a failed ASSERT too, so the settings don't leak into later
	// tests. Keys are removed, not put back to an earlier value, so nested scopes must not share a
	// key.
	~CBinarizationSettings()
	{
		for( const auto& [key, value] : values ) {
			Twk::RemoveSetting( u"Binarization", key );
		}
	}
	std::vector<std::pair<const char16_t*, const char16_t*>> values;
};

TEST( OldBinarizerTest, WhiteAndBlackRows )
{
	// Must be a named object that is still alive while the page is binarized. With the fixed
	// threshold 128, the page value 127 is white and 128 is black.
	const CBinarizationSettings settings{ { u"UsePredefinedThreshold", u"true" }, { u"PredefinedThreshold", u"128" } };
	cv::Mat gray( 20, 37, CV_8UC1, cv::Scalar( 127 ) );
	gray.rowRange( 10, 20 ).setTo( 128 );
	// One dark pixel in the last column of a 37-pixel row, a width that is no multiple of 8: a
	// stroke of length 1 that ends exactly at the row's end must survive.
	gray.at<uint8_t>( 5, 36 ) = 200;
	const cv::Mat black = ImageMat( OldBinarization( RasterImage( gray ).Ptr() ).Ptr() );
	EXPECT_EQ( cv::countNonZero( black.rowRange( 0, 5 ) ), 0 );
	EXPECT_EQ( cv::countNonZero( black.row( 5 ) ), 1 );
	EXPECT_EQ( black.at<uint8_t>( 5, 36 ), 255 );
	EXPECT_EQ( cv::countNonZero( black.rowRange( 10, 20 ) ), 10 * 37 );
}

// Pages that are noise, of one gray value, or 1 to 9 pixels wide or high,
// at several resolutions, a fax page among them.
TEST( OldBinarizerTest, HostileAndTinyPagesBinarize )
{
	// 5 uniform pages, 3 of noise and 5 for each of the 9 sides make 53 pages; with 4 resolutions
	// and 2 search modes that is 424 runs.
	std::vector<cv::Mat> pages;
	for( const int value : { 0, 1, 128, 254, 255 } ) {
		pages.emplace_back( 90, 70, CV_8UC1, cv::Scalar( value ) );
	}
	for( unsigned seed = 1; seed <= 3; seed++ ) {
		pages.push_back( TransformTests::RandomRaster( 333, 222, CV_8UC1, seed ) );
	}
	for( int side = 1; side <= 9; side++ ) {
		pages.push_back( TransformTests::RandomRaster( side, 123, CV_8UC1, static_cast<unsigned>( side ) ) );
		pages.push_back( TransformTests::RandomRaster( 123, side, CV_8UC1, static_cast<unsigned>( side ) + 20 ) );
		// Both sides are small here, from 1 x 9 to 9 x 1. The offsets 20 and 40 keep the seeds of
		// the three random pages of one side apart.
		pages.push_back( TransformTests::RandomRaster( side, 10 - side, CV_8UC1, static_cast<unsigned>( side ) + 40 ) );
		pages.push_back( PageDarkness( side, 200 ) );
		pages.push_back( PageDarkness( 200, side ) );
	}
	const std::pair<int, int> resolutions[] = { { 300, 300 }, { 0, 0 }, { 204, 196 }, { 72, 600 } };
	for( const cv::Mat& page : pages ) {
		for( const auto& [x, y] : resolutions ) {
			for( const bool search : { false, true } ) {
				SCOPED_TRACE( std::to_string( page.cols ) + " x " + std::to_string( page.rows ) + " at " + std::to_string( x ) + " x " + std::to_string( y ) );
				const Twk::CPtr<Image::IImage> result = OldBinarization( RasterImage( page, x, y ).Ptr(), search );
				const cv::Mat black = ImageMat( result.Ptr() );
				// An ASSERT, since comparing more pages makes little sense once a size is wrong;
				// it ends the whole test, not just this round.
				ASSERT_EQ( black.size(), page.size() );
				EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), x );
				EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), y );
			}
		}
	}
}

TEST( OldBinarizerTest, FaxPagesTakeStripsAndBandsFromTheirOwnAxes )
{
	const Twk::CPtr<Image::IImage> fax = RasterImage( PageDarkness( 640, 480 ), 204, 196 );
	const Twk::CPtr<Image::CBinarizationImpl> fetcher( new Image::CBinarizationImpl( fax.Ptr(), false ) );
	// The strip width follows the horizontal resolution, 204 / 4 = 51 raised to the next multiple
	// of 8, and the band height the vertical one, 196 / 4 = 49.
	EXPECT_EQ( fetcher->Analysis().Geometry().StripWidth, 56 );
	EXPECT_EQ( fetcher->Analysis().Geometry().BandHeight, 49 );
	const cv::Mat black = ImageMat( OldBinarization( fax.Ptr() ).Ptr() );
	EXPECT_GT( cv::countNonZero( black ), 2000 );
	EXPECT_LT( cv::countNonZero( black ), static_cast<int>( black.total() / 4 ) );
	const Twk::CPtr<Image::CBinarizationImpl> unknown( new Image::CBinarizationImpl( RasterImage( PageDarkness( 64, 48 ), 0, 0 ).Ptr(), false ) );
	// With resolution 0 on both axes the sizes are 8 and not 0, so strips and bands still advance
	// over the page.
	EXPECT_EQ( unknown->Analysis().Geometry().StripWidth, 8 );
	EXPECT_EQ( unknown->Analysis().Geometry().BandHeight, 8 );
}

// The strokes of a black-white row as (start, end) pairs.
std::vector<std::pair<int, int>> Strokes( Image::IRLEImageReader& reader, int y )
{
	std::vector<std::pair<int, int>> strokes;
	// A row is an array of strokes closed by a terminator. A white row starts with the terminator
	// and gives an empty list.
	for( const Image::CRleStroke* run = reader.GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
		strokes.emplace_back( run->Start, run->End );
	}
	// The pairs are copied out before the release, because run points into the line that the
	// reader hands back here.
	reader.ReleaseLine( y );
	return strokes;
}

// Rows read in random orders, and again after the collector dropped them,
// equal one pass; also over an RGB page, whose gray rows are cached too.
TEST( OldBinarizerTest, RowsFetchedAgainAfterACollectionAreEqual )
{
	const cv::Mat gray = PageDarkness( 700, 600 );
	cv::Mat brightness;
	cv::subtract( cv::Scalar( 255 ), gray, brightness );
	for( const Twk::CPtr<Image::IImage>& source : { RasterImage( gray ), RgbPage( brightness ) } ) {
		const Twk::CPtr<Image::IImage> result = OldBinarization( source.Ptr(), true );
		std::vector<std::vector<std::pair<int, int>>> once;
		{
			// The inner scope ends this reader before the first forced collection, leaving just
			// the copied strokes in once to compare with.
			const Twk::CPtr<Image::IRLEImageReader> reader = Image::GetTypedImageReader<Image::CRleStroke>( result.Ptr() );
			for( int y = 0; y < 600; y++ ) {
				once.push_back( Strokes( *reader, y ) );
			}
		}
		std::vector<int> order( 600 );
		std::iota( order.begin(), order.end(), 0 );
		std::mt19937 random( 9 );
		for( int pass = 0; pass < 2; pass++ ) {
			GarbageCollector::FreeMemoryDownTo( 0 );
			// Proves that the collection took effect, else the pass would merely reread cached
			// rows. It must stand before the shuffle: order[0] is then row 0 in the first pass and
			// the first row read by the previous pass in the second.
			EXPECT_FALSE( dynamic_cast<Image::CCachedImage<Image::CRleStroke>&>( *result ).IsLinePresent( order[0] ) );
			std::shuffle( order.begin(), order.end(), random );
			const Twk::CPtr<Image::IRLEImageReader> reader = Image::GetTypedImageReader<Image::CRleStroke>( result.Ptr() );
			// In a shuffled order a row is seldom asked for after its neighbour above, so a fetch
			// that relied on state left by the previous row would show up here.
			for( const int y : order ) {
				ASSERT_EQ( Strokes( *reader, y ), once[static_cast<size_t>( y )] ) << y;
			}
		}
	}
}

} // namespace
