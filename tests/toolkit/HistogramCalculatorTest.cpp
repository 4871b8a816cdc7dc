// The histogram calculator: region histograms beside cv::calcHist with a mask
// over the inverted gray page and the RGB page's brightness, block histograms
// beside a per-block reference, the saturation histogram's blocks, and the
// smoothing.
#include "image/toolkit/HistogramCalculator.h"

#include "image/module/ErrorIds.h"
#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <vector>

namespace {

using namespace GrayToolkitTests;
using Image::CHistogramCalculator;
using Image::THistogram;

// The levels that the calculator counts: the inverted gray page, the RGB
// page's brightness ((9798 R + 19235 G + 3735 B + 16384) >> 15, OpenCV's own
// fixed-point gray).
cv::Mat CountedLevels( const cv::Mat& page )
{
	cv::Mat levels;
	if( page.type() == CV_8UC1 ) {
		levels = 255 - page;
	} else {
		cv::cvtColor( page, levels, cv::COLOR_BGR2GRAY );
	}
	return levels;
}

// The block histogram read off its definition: blocks of 4 rows from the
// region's top and 4 columns from 0, each counted by its mean over the
// region's pixels.
CCounts ReferenceBlockHistogram( const cv::Mat& levels, const cv::Mat& mask )
{
	CCounts counts{};
	const cv::Rect box = cv::boundingRect( mask );
	for( int top = box.y; top < box.y + box.height; top += 4 ) {
		for( int left = 0; left < levels.cols; left += 4 ) {
			int sum = 0;
			int count = 0;
			for( int y = top; y < std::min( top + 4, box.y + box.height ); y++ ) {
				for( int x = left; x < std::min( left + 4, levels.cols ); x++ ) {
					if( mask.at<uint8_t>( y, x ) != 0 ) {
						sum += levels.at<uint8_t>( y, x );
						count++;
					}
				}
			}
			if( count > 0 ) {
				counts[sum / count] += count;
			}
		}
	}
	return counts;
}

struct CPageCase {
	const char* Name;
	cv::Mat Page;
};

std::vector<CPageCase> Pages()
{
	return {
		{ "random gray 97 x 61", RandomRaster( 97, 61, CV_8UC1, 11 ) },
		{ "random RGB 64 x 33", RandomRaster( 64, 33, CV_8UC3, 12 ) },
		{ "text page gray", TextGray( 3 ) },
		{ "text page RGB", TextRgb( 3 ) },
	};
}

TEST( HistogramCalculatorTest, RegionHistogramsEqualOpenCVWithAMask )
{
	for( const CPageCase& page : Pages() ) {
		SCOPED_TRACE( page.Name );
		const CHistogramCalculator calculator( RasterImage( page.Page ).Ptr() );
		const cv::Mat levels = CountedLevels( page.Page );
		for( const unsigned seed : { 1u, 2u } ) {
			const cv::Mat mask = RandomMask( page.Page.cols, page.Page.rows, seed );
			THistogram histogram;
			calculator.CalculateRegionHistogram( RegionFromMask( mask ).Ptr(), histogram );
			EXPECT_EQ( Counts( histogram ), OpenCVHistogram( levels, mask ) );
		}
		THistogram whole;
		Image::CalculateWholeImageHistogram( RasterImage( page.Page ).Ptr(), whole );
		EXPECT_EQ( Counts( whole ), OpenCVHistogram( levels ) );
	}
}

TEST( HistogramCalculatorTest, BlockHistogramsCountBlockMeansByTheirPixels )
{
	for( const CPageCase& page : Pages() ) {
		SCOPED_TRACE( page.Name );
		const CHistogramCalculator calculator( RasterImage( page.Page ).Ptr() );
		const cv::Mat levels = CountedLevels( page.Page );
		const cv::Mat mask = RandomMask( page.Page.cols, page.Page.rows, 5 );
		THistogram histogram;
		calculator.CalculateBlockHistogram( RegionFromMask( mask ).Ptr(), 0, histogram );
		EXPECT_EQ( Counts( histogram ), ReferenceBlockHistogram( levels, mask ) );
	}
	// A single row of 6 pixels from x = 0: a group of 4 pixels and one of 2.
	cv::Mat page( 8, 8, CV_8UC1, cv::Scalar( 0 ) );
	page( cv::Rect( 4, 5, 2, 1 ) ).setTo( 100 );
	const CHistogramCalculator calculator( RasterImage( page ).Ptr() );
	THistogram histogram;
	calculator.CalculateBlockHistogram( RegionOf( { Twk::CRect( 0, 5, 6, 6 ) } ).Ptr(), 0, histogram );
	CCounts expected{};
	expected[255] = 4;
	expected[155] = 2;
	EXPECT_EQ( Counts( histogram ), expected );
}

TEST( HistogramCalculatorTest, EmptyRegionsGiveEmptyHistograms )
{
	const CHistogramCalculator calculator( RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) ).Ptr() );
	THistogram histogram;
	std::fill( std::begin( histogram ), std::end( histogram ), 7 );
	calculator.CalculateRegionHistogram( RegionOf( {} ).Ptr(), histogram );
	EXPECT_EQ( Counts( histogram ), CCounts{} );
	std::fill( std::begin( histogram ), std::end( histogram ), 7 );
	calculator.CalculateBlockHistogram( RegionOf( {} ).Ptr(), 0, histogram );
	EXPECT_EQ( Counts( histogram ), CCounts{} );
}

TEST( HistogramCalculatorTest, RegionsOutsideThePageAndBadPagesAreRefused )
{
	const CHistogramCalculator calculator( RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) ).Ptr() );
	THistogram histogram;
	for( const Twk::CRect& rect : { Twk::CRect( 0, 0, 21, 10 ), Twk::CRect( 0, 0, 20, 11 ), Twk::CRect( -1, 0, 5, 5 ),
			 Twk::CRect( 3, -2, 5, 5 ), Twk::CRect( 19, 9, 400, 400 ) } ) {
		const Twk::CPtr<Image::IRegion> region = RegionOf( { rect } );
		EXPECT_INTERNAL_ERROR( calculator.CalculateRegionHistogram( region.Ptr(), histogram ) );
		EXPECT_INTERNAL_ERROR( calculator.CalculateBlockHistogram( region.Ptr(), 0, histogram ) );
	}
	EXPECT_INTERNAL_ERROR( CHistogramCalculator( nullptr ) );
	EXPECT_INTERNAL_ERROR( CHistogramCalculator( BlackWhiteImage( RandomMask( 8, 8, 1 ) ).Ptr() ) );
}

// A page of one colour (OpenCV's byte order: blue, green, red).
cv::Mat Uniform( int width, int height, cv::Vec3b bgr )
{
	return cv::Mat( height, width, CV_8UC3, cv::Scalar( bgr[0], bgr[1], bgr[2] ) );
}

const cv::Vec3b Gray128( 128, 128, 128 );
// Luma 29, saturation 127.
const cv::Vec3b PureBlue( 255, 0, 0 );

TEST( HistogramCalculatorTest, SaturationBlocksGrowWithTheResolution )
{
	const struct {
		int Dpi;
		int Side;
	} cases[] = { { 72, 7 }, { 200, 7 }, { 300, 9 }, { 600, 17 } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Dpi );
		const int n = c.Side;
		THistogram histogram;
		// A saturated pixel at the right end of the first block: its block
		// of n x n pixels counts it once as its darkest.
		cv::Mat page = Uniform( 3 * n, 2 * n, Gray128 );
		page.at<cv::Vec3b>( 0, n - 1 ) = PureBlue;
		CHistogramCalculator( RasterImage( page, c.Dpi, c.Dpi ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram );
		EXPECT_EQ( histogram[127], n * n );
		// Gray pixels are the darkest and the brightest of the five other
		// blocks, and the brightest of that one.
		EXPECT_EQ( histogram[0], 11 * n * n );
		// Three lines left below the full band make a band of three lines,
		// centred on its middle line.
		page = Uniform( 2 * n, n + 3, Gray128 );
		page.at<cv::Vec3b>( n + 2, 0 ) = PureBlue;
		CHistogramCalculator( RasterImage( page, c.Dpi, c.Dpi ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram );
		EXPECT_EQ( histogram[127], n * 3 );
		// The centre's luma decides for the whole block.
		page.at<cv::Vec3b>( n + 1, n / 2 ) = PureBlue;
		CHistogramCalculator( RasterImage( page, c.Dpi, c.Dpi ).Ptr() ).CalculateSaturationHistogram( 100, 255, histogram );
		EXPECT_EQ( histogram[127], 0 );
	}
}

TEST( HistogramCalculatorTest, SaturationsOfTheDarkestAndBrightestPixels )
{
	// 7 x 7 blocks at 200 dpi.
	THistogram histogram;
	// White: no pixel is below the start of the darkest, so only the
	// brightest counts, and only when 255 is in the range.
	const cv::Mat white = Uniform( 7, 7, cv::Vec3b( 255, 255, 255 ) );
	CHistogramCalculator( RasterImage( white, 200, 200 ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram );
	EXPECT_EQ( histogram[0], 49 );
	CHistogramCalculator( RasterImage( white, 200, 200 ).Ptr() ).CalculateSaturationHistogram( 0, 254, histogram );
	EXPECT_EQ( Counts( histogram ), CCounts{} );
	// The first pixel is the brightest (luma 211, saturation 34) but becomes
	// the darkest; a darker one (luma 114, saturation 62) replaces it, and the
	// brightest is the first gray pixel (luma 150, saturation 0) after it.
	cv::Mat block = Uniform( 7, 7, cv::Vec3b( 150, 150, 150 ) );
	block.at<cv::Vec3b>( 0, 0 ) = cv::Vec3b( 150, 200, 255 );
	block.at<cv::Vec3b>( 0, 1 ) = cv::Vec3b( 60, 80, 200 );
	CHistogramCalculator( RasterImage( block, 200, 200 ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram );
	CCounts expected{};
	expected[62] = 49;
	expected[0] = 49;
	EXPECT_EQ( Counts( histogram ), expected );
	// A darkest pixel outside the range is not counted.
	CHistogramCalculator( RasterImage( block, 200, 200 ).Ptr() ).CalculateSaturationHistogram( 120, 255, histogram );
	expected[62] = 0;
	EXPECT_EQ( Counts( histogram ), expected );
}

TEST( HistogramCalculatorTest, SaturationNeedsAnRGBPageOfEqualResolutions )
{
	THistogram histogram;
	EXPECT_INTERNAL_ERROR( CHistogramCalculator( RasterImage( RandomRaster( 9, 9, CV_8UC1, 1 ) ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram ) );
	EXPECT_INTERNAL_ERROR(
		CHistogramCalculator( RasterImage( RandomRaster( 9, 9, CV_8UC3, 1 ), 300, 200 ).Ptr() ).CalculateSaturationHistogram( 0, 255, histogram ) );
}

TEST( HistogramCalculatorTest, SmoothingAveragesTheBinsAroundFromTheInput )
{
	const struct {
		int Bin;
		int Count;
		std::vector<std::pair<int, int>> Expected;
	} cases[] = {
		// Bins 96 to 103 see bin 100; 8 / 8 each.
		{ 100, 8, { { 95, 0 }, { 96, 1 }, { 100, 1 }, { 103, 1 }, { 104, 0 } } },
		// 5 divided by 5, 6, 7 and 8 bins.
		{ 0, 5, { { 0, 1 }, { 1, 0 }, { 2, 0 }, { 3, 0 } } },
		// Bin 255 averages 4 bins, bin 254 five.
		{ 255, 4, { { 255, 1 }, { 254, 0 }, { 251, 0 } } },
		{ 255, 20, { { 255, 5 }, { 254, 4 }, { 253, 3 }, { 252, 2 }, { 251, 2 }, { 250, 0 } } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Bin );
		THistogram histogram{};
		histogram[c.Bin] = c.Count;
		Image::SmoothHistogram( histogram );
		for( const auto& [bin, count] : c.Expected ) {
			EXPECT_EQ( histogram[bin], count ) << bin;
		}
	}
	// Counts whose sum passes 32 bits.
	THistogram full;
	std::fill( std::begin( full ), std::end( full ), INT32_MAX );
	Image::SmoothHistogram( full );
	EXPECT_EQ( Counts( full ), [] {
		CCounts c;
		c.fill( INT32_MAX );
		return c;
	}() );
}

} // namespace
