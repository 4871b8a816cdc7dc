// The brightness adjuster: pages one cell wide or high and blank centres come
// back unchanged, cell gains against the reference (1.0, capped at 1.5,
// missing and filled by ramps), the per-pixel ramps, and pages without any gain.
#include "image/toolkit/ImageBrightnessAdjuster.h"

#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace GrayToolkitTests;
using Image::CImageBrightnessAdjuster;

constexpr int Cell = 64;

// Fills a cell with pixels of density dark at even x and y (a quarter of
// them, so that its level is dark - 1) and light elsewhere.
void FillCell( cv::Mat& page, int column, int row, int dark, int light = 40 )
{
	for( int y = row * Cell; y < std::min( ( row + 1 ) * Cell, page.rows ); y++ ) {
		for( int x = column * Cell; x < std::min( ( column + 1 ) * Cell, page.cols ); x++ ) {
			page.at<uint8_t>( y, x ) = static_cast<uint8_t>( x % 2 == 0 && y % 2 == 0 ? dark : light );
		}
	}
}

int Scaled( int pixel, int gain )
{
	return std::min( 255, ( pixel * gain + 16384 ) >> 15 );
}

TEST( ImageBrightnessAdjusterTest, PagesOfOneCellAcrossOrDownComeBackUnchanged )
{
	for( const cv::Size size : { cv::Size( 64, 500 ), cv::Size( 500, 64 ), cv::Size( 1, 1 ), cv::Size( 40, 40 ) } ) {
		const Twk::CPtr<Image::IImage> page = RasterImage( RandomRaster( size.width, size.height, CV_8UC1, 1 ) );
		EXPECT_EQ( CImageBrightnessAdjuster( page.Ptr() ).Adjust(), page );
	}
	const Twk::CPtr<Image::IImage> page = RasterImage( RandomRaster( 65, 65, CV_8UC1, 1 ) );
	EXPECT_NE( CImageBrightnessAdjuster( page.Ptr() ).Adjust(), page );
}

TEST( ImageBrightnessAdjusterTest, ABlankCentreLeavesThePageUnchanged )
{
	// Every central level is 0, so the reference would be -1.
	cv::Mat blank = cv::Mat::zeros( 640, 640, CV_8UC1 );
	blank( cv::Rect( 0, 0, 64, 64 ) ).setTo( 200 );
	const Twk::CPtr<Image::IImage> page = RasterImage( blank );
	CImageBrightnessAdjuster adjuster( page.Ptr() );
	EXPECT_EQ( adjuster.Adjust(), page );
	EXPECT_TRUE( adjuster.Gains().empty() );
}

TEST( ImageBrightnessAdjusterTest, CellGainsAgainstTheReference )
{
	// 10 x 10 cells; the central 8 x 8 at level 161 make the reference 160.
	cv::Mat page( 640, 640, CV_8UC1 );
	for( int row = 0; row < 10; row++ ) {
		for( int column = 0; column < 10; column++ ) {
			FillCell( page, column, row, 162 );
		}
	}
	// Along the top row: the reference level (1.0), 2.67 times lighter
	// (missing), 1.25 times lighter (1.25), twice as light (capped at 1.5).
	FillCell( page, 0, 0, 161 );
	FillCell( page, 1, 0, 61 );
	FillCell( page, 2, 0, 129 );
	FillCell( page, 3, 0, 81 );
	const Twk::CPtr<Image::IImage> source = RasterImage( page );
	CImageBrightnessAdjuster adjuster( source.Ptr() );
	const cv::Mat result = ImageMat( adjuster.Adjust().Ptr() );
	const Twk::CArray<int32_t>& gains = adjuster.Gains();
	ASSERT_EQ( gains.size(), 100u );
	// The missing gain between 0x8000 and 0xA000 ramps to 0x9000.
	EXPECT_EQ( gains[0], 0x8000 );
	EXPECT_EQ( gains[1], 0x9000 );
	EXPECT_EQ( gains[2], 0xA000 );
	EXPECT_EQ( gains[3], 0xC000 );
	EXPECT_EQ( gains[10], 160 * 32768 / 161 );
	// Pixels above and left of the first centre take its gain; along the
	// line the gain ramps in steps of (0x9000 - 0x8000) / 64 to the next.
	for( int x = 0; x < 32; x++ ) {
		EXPECT_EQ( result.at<uint8_t>( 1, x ), 40 );
	}
	for( int k = 0; k < 64; k++ ) {
		EXPECT_EQ( result.at<uint8_t>( 1, 32 + k ), Scaled( 40, 0x8000 + ( k + 1 ) * 64 ) ) << k;
	}
	// Down a cell column the gain ramps between the centres of its cells.
	const int d = ( gains[10] - gains[0] ) / 64;
	for( int y = 32; y < 96; y++ ) {
		EXPECT_EQ( result.at<uint8_t>( y, 1 ), Scaled( 40, gains[0] + d * ( y - 32 ) ) ) << y;
	}
}

TEST( ImageBrightnessAdjusterTest, OnlyWholeCellsSetThePixelGains )
{
	// 100 lines: two rows of cells, of which only the first is whole, so
	// every line takes its gains. The reference is 255 (no central cells).
	cv::Mat page( 100, 192, CV_8UC1 );
	for( int column = 0; column < 3; column++ ) {
		FillCell( page, column, 0, 200, 50 );
		FillCell( page, column, 1, 120, 50 );
	}
	const cv::Mat result = ImageMat( CImageBrightnessAdjuster( RasterImage( page ).Ptr() ).Adjust().Ptr() );
	const int gain = 255 * 32768 / 199;
	for( int y = 0; y < 100; y++ ) {
		for( int x = 0; x < 192; x++ ) {
			ASSERT_EQ( result.at<uint8_t>( y, x ), Scaled( page.at<uint8_t>( y, x ), gain ) ) << x << ", " << y;
		}
	}
}

TEST( ImageBrightnessAdjusterTest, APageWithoutGainsIsMultipliedByTen )
{
	// Four cells, none central (reference 255), all far too light for a gain.
	cv::Mat page = cv::Mat::zeros( 128, 128, CV_8UC1 );
	page( cv::Rect( 0, 0, 128, 70 ) ).setTo( 20 );
	page.at<uint8_t>( 100, 100 ) = 30;
	const cv::Mat result = ImageMat( CImageBrightnessAdjuster( RasterImage( page ).Ptr() ).Adjust().Ptr() );
	cv::Mat expected = cv::Mat::zeros( 128, 128, CV_8UC1 );
	expected( cv::Rect( 0, 0, 128, 70 ) ).setTo( 200 );
	expected.at<uint8_t>( 100, 100 ) = 255;
	EXPECT_TRUE( SameMat( result, expected ) );
}

TEST( ImageBrightnessAdjusterTest, TheResultKeepsThePageInfo )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 700, 300, CV_8UC1, 4 ), 300, 200 );
	const Twk::CPtr<Image::IImage> result = CImageBrightnessAdjuster( source.Ptr() ).Adjust();
	ASSERT_NE( result, source );
	EXPECT_EQ( result->GetColorType(), Image::ICT_Gray );
	EXPECT_EQ( result->GetImageInfo()->GetWidth(), 700 );
	EXPECT_EQ( result->GetImageInfo()->GetHeight(), 300 );
	EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 300 );
	EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 200 );
}

TEST( ImageBrightnessAdjusterTest, OnlyGrayPagesAreAdjusted )
{
	EXPECT_INTERNAL_ERROR( CImageBrightnessAdjuster( nullptr ) );
	EXPECT_INTERNAL_ERROR( CImageBrightnessAdjuster( RasterImage( RandomRaster( 100, 100, CV_8UC3, 1 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( CImageBrightnessAdjuster( BlackWhiteImage( RandomMask( 100, 100, 1 ) ).Ptr() ) );
}

} // namespace
