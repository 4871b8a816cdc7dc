// The gradient image beside cv::Sobel (ksize 3, replicated borders) on pages
// of every row width around the 16-pixel vector form, its two histograms
// beside a count by rows, the worked examples, and the gradient threshold.
#include "image/toolkit/GradientImage.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <numeric>

namespace {

using namespace GrayToolkitTests;
using Image::THistogram;
namespace GradientHelper = Image::GradientHelper;

cv::Mat GradientOf( const cv::Mat& gray, const Twk::CRect& rect, THistogram& inside, THistogram& outside, bool heap = false )
{
	return ImageMat( GradientHelper::CalculateGradientImage( RasterImage( gray ).Ptr(), rect, inside, outside, heap ).Ptr() );
}

// The levels of rows 1 and below, inside the rect (and above the last row) or not.
void CountByRows( const cv::Mat& levels, const Twk::CRect& rect, CCounts& inside, CCounts& outside )
{
	inside.fill( 0 );
	outside.fill( 0 );
	for( int y = 1; y < levels.rows; y++ ) {
		for( int x = 0; x < levels.cols; x++ ) {
			const bool in = y >= rect.top && y < rect.bottom && y < levels.rows - 1 && x >= rect.left && x < rect.right;
			( in ? inside : outside )[levels.at<uint8_t>( y, x )]++;
		}
	}
}

TEST( GradientImageTest, LevelsEqualOpenCVSobelAtEveryRowWidth )
{
	std::vector<cv::Mat> pages;
	for( const int width : { 3, 4, 17, 31, 32, 33, 47, 48, 49, 64, 97, 130 } ) {
		pages.push_back( RandomRaster( width, 7, CV_8UC1, static_cast<unsigned>( width ) ) );
	}
	pages.push_back( RandomRaster( 3, 3, CV_8UC1, 5 ) );
	pages.push_back( TextGray( 4 ) );
	for( const cv::Mat& page : pages ) {
		SCOPED_TRACE( std::to_string( page.cols ) + " x " + std::to_string( page.rows ) );
		THistogram inside;
		THistogram outside;
		for( const bool heap : { false, true } ) {
			const cv::Mat levels = GradientOf( page, Twk::CRect(), inside, outside, heap );
			EXPECT_TRUE( SameMat( levels, OpenCVGradientLevels( page ) ) );
			// The default rect leaves a tenth of each side, at least 1.
			const int dx = std::max( page.cols / 10, 1 );
			const int dy = std::max( page.rows / 10, 1 );
			CCounts expectedInside;
			CCounts expectedOutside;
			CountByRows( levels, Twk::CRect( dx, dy, page.cols - dx, page.rows - dy ), expectedInside, expectedOutside );
			EXPECT_EQ( Counts( inside ), expectedInside );
			EXPECT_EQ( Counts( outside ), expectedOutside );
		}
	}
}

TEST( GradientImageTest, HistogramsOfAGivenRect )
{
	const cv::Mat page = RandomRaster( 60, 40, CV_8UC1, 8 );
	for( const Twk::CRect& rect : { Twk::CRect( 0, 0, 60, 40 ), Twk::CRect( 5, 0, 17, 1 ), Twk::CRect( 59, 3, 60, 39 ), Twk::CRect( 10, 10, 10, 30 ) } ) {
		THistogram inside;
		THistogram outside;
		const cv::Mat levels = GradientOf( page, rect, inside, outside );
		CCounts expectedInside;
		CCounts expectedOutside;
		CountByRows( levels, rect, expectedInside, expectedOutside );
		EXPECT_EQ( Counts( inside ), expectedInside );
		EXPECT_EQ( Counts( outside ), expectedOutside );
	}
}

TEST( GradientImageTest, WorkedExamples )
{
	THistogram inside;
	THistogram outside;
	// A uniform page: level 0 everywhere, every inside pixel at 0.
	cv::Mat levels = GradientOf( cv::Mat( 50, 40, CV_8UC1, cv::Scalar( 93 ) ), Twk::CRect(), inside, outside );
	EXPECT_EQ( cv::countNonZero( levels ), 0 );
	EXPECT_EQ( inside[0], ( 40 - 8 ) * ( 50 - 10 ) );
	EXPECT_EQ( std::accumulate( std::begin( inside ), std::end( inside ), 0 ), inside[0] );
	// A vertical step from 0 to 255: 4 x 255 / 8 on both columns beside it.
	cv::Mat step = cv::Mat::zeros( 10, 40, CV_8UC1 );
	step( cv::Rect( 20, 0, 20, 10 ) ).setTo( 255 );
	levels = GradientOf( step, Twk::CRect(), inside, outside );
	for( int y = 0; y < 10; y++ ) {
		EXPECT_EQ( levels.at<uint8_t>( y, 19 ), 127 );
		EXPECT_EQ( levels.at<uint8_t>( y, 20 ), 127 );
		EXPECT_EQ( levels.at<uint8_t>( y, 18 ), 0 );
	}
	// 3 x 3: only the centre is inside; the first row is counted nowhere.
	levels = GradientOf( RandomRaster( 3, 3, CV_8UC1, 2 ), Twk::CRect(), inside, outside );
	EXPECT_EQ( std::accumulate( std::begin( inside ), std::end( inside ), 0 ), 1 );
	EXPECT_EQ( inside[levels.at<uint8_t>( 1, 1 )], 1 );
	EXPECT_EQ( std::accumulate( std::begin( outside ), std::end( outside ), 0 ), 5 );
}

TEST( GradientImageTest, TheHeapImageHasRowsOn16Bytes )
{
	THistogram inside;
	THistogram outside;
	const Twk::CPtr<Image::IImage> result =
		GradientHelper::CalculateGradientImage( RasterImage( RandomRaster( 37, 9, CV_8UC1, 1 ), 300, 150 ).Ptr(), Twk::CRect(), inside, outside, true );
	EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 150 );
	const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( result.Ptr() );
	for( int y = 0; y < 9; y++ ) {
		EXPECT_EQ( reinterpret_cast<uintptr_t>( reader->GetLine( y ) ) % 16, 0u );
		reader->ReleaseLine( y );
	}
}

TEST( GradientImageTest, BadSourcesAndRectsAreRefused )
{
	THistogram inside;
	THistogram outside;
	const Twk::CPtr<Image::IImage> page = RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) );
	for( const Twk::CRect& rect : { Twk::CRect( -1, 0, 5, 5 ), Twk::CRect( 0, 0, 21, 5 ), Twk::CRect( 0, 0, 5, 11 ), Twk::CRect( 6, 0, 5, 5 ),
			 Twk::CRect( 0, 6, 5, 5 ) } ) {
		EXPECT_INTERNAL_ERROR( GradientHelper::CalculateGradientImage( page.Ptr(), rect, inside, outside, false ) );
	}
	for( const cv::Mat& source : { RandomRaster( 2, 5, CV_8UC1, 1 ), RandomRaster( 5, 2, CV_8UC1, 1 ), RandomRaster( 9, 9, CV_8UC3, 1 ) } ) {
		EXPECT_INTERNAL_ERROR( GradientHelper::CalculateGradientImage( RasterImage( source ).Ptr(), Twk::CRect(), inside, outside, false ) );
	}
	EXPECT_INTERNAL_ERROR( GradientHelper::CalculateGradientImage( nullptr, Twk::CRect(), inside, outside, false ) );
}

int Threshold( THistogram& histogram, Twk::CSize size, bool raise, bool clip = false )
{
	return GradientHelper::CalculateGradientThreshold( RasterImage( cv::Mat::zeros( 3, 3, CV_8UC1 ) ).Ptr(), histogram, size, raise, clip );
}

TEST( GradientImageTest, ThresholdsFromHistograms )
{
	const Twk::CSize small( 100, 100 );
	THistogram h{};
	// One occupied level.
	h[10] = 1000;
	EXPECT_EQ( Threshold( h, small, false ), 10 );
	// Every level occupied, few near the bottom: factor 60, raised 70.
	std::fill( std::begin( h ), std::end( h ), 100 );
	EXPECT_EQ( Threshold( h, small, false ), 60 );
	EXPECT_EQ( Threshold( h, small, true ), 70 );
	// 40 % in the low band 0..5: factor 75 - 0.75 x 40 = 45.
	std::fill( std::begin( h ), std::end( h ), 0 );
	h[0] = 400;
	h[255] = 600;
	EXPECT_EQ( Threshold( h, small, false ), 45 );
	// Most in the low band: factor 30.
	h[0] = 10000;
	EXPECT_EQ( Threshold( h, small, false ), 30 );
	// Clipping caps the low band at 5 x the level above it: then little is low.
	std::fill( std::begin( h ), std::end( h ), 10 );
	h[0] = 10000;
	h[3] = 51;
	h[4] = 50;
	EXPECT_EQ( Threshold( h, small, false ), 30 );
	EXPECT_EQ( Threshold( h, small, false, true ), 60 );
	EXPECT_EQ( h[0], 10 );
	EXPECT_EQ( h[3], 10 );
	EXPECT_EQ( h[4], 50 );
	// Rare top levels (at most one pixel in 87500 of an A4 page: 99) do not
	// stretch the range.
	std::fill( std::begin( h ), std::end( h ), 0 );
	h[20] = 100000;
	h[120] = 1000;
	h[200] = 99;
	EXPECT_EQ( Threshold( h, Twk::CSize( 2480, 3508 ), false ), std::lround( 30 * 100 / 255.0 + 20 ) );
	// Nothing above the limit, and an empty histogram: 1.
	std::fill( std::begin( h ), std::end( h ), 0 );
	h[50] = 99;
	EXPECT_EQ( Threshold( h, Twk::CSize( 2480, 3508 ), false ), 1 );
	h[50] = 0;
	EXPECT_EQ( Threshold( h, small, false ), 1 );
	EXPECT_EQ( Threshold( h, small, true, true ), 1 );
	// Counts whose percentages pass 32 bits: half of them low, factor 37.
	h[0] = 30000000;
	h[255] = 30000000;
	EXPECT_EQ( Threshold( h, small, false ), 37 );
	EXPECT_INTERNAL_ERROR(
		GradientHelper::CalculateGradientThreshold( RasterImage( RandomRaster( 3, 3, CV_8UC3, 1 ) ).Ptr(), h, small, false, false ) );
}

} // namespace
