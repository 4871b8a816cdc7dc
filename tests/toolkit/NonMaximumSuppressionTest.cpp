// Non-maximum suppression beside a brute-force reading of its definition on
// seeded pages and windows (huge ones included), the worked cases, and the
// refused arguments.
#include "image/toolkit/NonMaximumSuppression.h"

#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace GrayToolkitTests;
using CPeak = Image::CNonMaximumSuppression::CPeak;

Twk::CArray<CPeak> Maxima( const cv::Mat& page, int nx, int ny )
{
	Image::CNonMaximumSuppression suppression;
	suppression.Nx = nx;
	suppression.Ny = ny;
	Twk::CArray<CPeak> peaks;
	suppression.FindMaxima( RasterImage( page ).Ptr(), peaks );
	return peaks;
}

// Blocks of (nx + 1) x (ny + 1) from the top left, each proposing its largest
// pixel (ties to the larger x + y, then the larger x), kept when no pixel of
// the window around it outside the block is larger.
Twk::CArray<CPeak> BruteForce( const cv::Mat& page, int64_t nx, int64_t ny )
{
	Twk::CArray<CPeak> peaks;
	for( int64_t y0 = 0; y0 < page.rows; y0 += ny + 1 ) {
		for( int64_t x0 = 0; x0 < page.cols; x0 += nx + 1 ) {
			const int64_t y1 = std::min<int64_t>( y0 + ny + 1, page.rows );
			const int64_t x1 = std::min<int64_t>( x0 + nx + 1, page.cols );
			CPeak best{ static_cast<int32_t>( x0 ), static_cast<int32_t>( y0 ), page.at<uint8_t>( static_cast<int>( y0 ), static_cast<int>( x0 ) ) };
			for( int64_t y = y0; y < y1; y++ ) {
				for( int64_t x = x0; x < x1; x++ ) {
					const uint8_t v = page.at<uint8_t>( static_cast<int>( y ), static_cast<int>( x ) );
					const int64_t sum = x + y;
					const int64_t bestSum = int64_t{ best.X } + best.Y;
					if( v > best.Value || ( v == best.Value && ( sum > bestSum || ( sum == bestSum && x > best.X ) ) ) ) {
						best = CPeak{ static_cast<int32_t>( x ), static_cast<int32_t>( y ), v };
					}
				}
			}
			if( best.Value == 0 ) {
				continue;
			}
			bool kept = true;
			for( int y = 0; y < page.rows && kept; y++ ) {
				for( int x = 0; x < page.cols; x++ ) {
					const bool inWindow = std::abs( int64_t{ x } - best.X ) <= nx && std::abs( int64_t{ y } - best.Y ) <= ny;
					const bool inBlock = x >= x0 && x < x1 && y >= y0 && y < y1;
					if( inWindow && !inBlock && page.at<uint8_t>( y, x ) > best.Value ) {
						kept = false;
						break;
					}
				}
			}
			if( kept ) {
				peaks.push_back( best );
			}
		}
	}
	return peaks;
}

// Few distinct levels, so that ties and plateaus are common.
cv::Mat CoarsePage( int width, int height, unsigned seed )
{
	cv::Mat page = RandomRaster( width, height, CV_8UC1, seed );
	return page / 64 * 64;
}

TEST( NonMaximumSuppressionTest, MaximaEqualABruteForceReadingOfTheDefinition )
{
	const std::vector<std::pair<int, int>> windows = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 1, 3 }, { 4, 4 }, { 6, 0 }, { 30, 2 }, { 1000, 1 }, { INT_MAX, INT_MAX } };
	for( const unsigned seed : { 1u, 2u, 3u } ) {
		for( const cv::Mat& page : { RandomRaster( 23, 17, CV_8UC1, seed ), CoarsePage( 31, 12, seed ), CoarsePage( 1, 9, seed ), CoarsePage( 9, 1, seed ) } ) {
			for( const auto& [nx, ny] : windows ) {
				SCOPED_TRACE( std::to_string( page.cols ) + " x " + std::to_string( page.rows ) + ", window " + std::to_string( nx ) + ", " +
							  std::to_string( ny ) + ", seed " + std::to_string( seed ) );
				EXPECT_EQ( Maxima( page, nx, ny ), BruteForce( page, nx, ny ) );
			}
		}
	}
}

TEST( NonMaximumSuppressionTest, WorkedCases )
{
	cv::Mat page = cv::Mat::zeros( 12, 12, CV_8UC1 );
	EXPECT_TRUE( Maxima( page, 2, 2 ).empty() );
	// One bright pixel.
	page.at<uint8_t>( 7, 4 ) = 90;
	EXPECT_EQ( Maxima( page, 2, 2 ), ( Twk::CArray<CPeak>{ { 4, 7, 90 } } ) );
	// Two equal pixels in one block (3 x 3 from (3, 6)): the one with the
	// larger x + y, then the one with the larger x.
	page.at<uint8_t>( 7, 4 ) = 0;
	page.at<uint8_t>( 7, 3 ) = 90;
	page.at<uint8_t>( 8, 3 ) = 90;
	EXPECT_EQ( Maxima( page, 2, 2 ), ( Twk::CArray<CPeak>{ { 3, 8, 90 } } ) );
	page.at<uint8_t>( 7, 4 ) = 90;
	EXPECT_EQ( Maxima( page, 2, 2 ), ( Twk::CArray<CPeak>{ { 4, 7, 90 } } ) );
	// Equal pixels in neighbouring blocks within each other's windows both
	// stay; a brighter one suppresses the other.
	page = cv::Mat::zeros( 12, 12, CV_8UC1 );
	page.at<uint8_t>( 4, 2 ) = 50;
	page.at<uint8_t>( 4, 3 ) = 50;
	EXPECT_EQ( Maxima( page, 2, 2 ), ( Twk::CArray<CPeak>{ { 2, 4, 50 }, { 3, 4, 50 } } ) );
	page.at<uint8_t>( 4, 3 ) = 51;
	EXPECT_EQ( Maxima( page, 2, 2 ), ( Twk::CArray<CPeak>{ { 3, 4, 51 } } ) );
	// With nx = ny = 0 every pixel is its own block and window.
	const cv::Mat random = CoarsePage( 7, 5, 4 );
	Twk::CArray<CPeak> everyPixel;
	for( int y = 0; y < 5; y++ ) {
		for( int x = 0; x < 7; x++ ) {
			if( random.at<uint8_t>( y, x ) != 0 ) {
				everyPixel.push_back( { x, y, random.at<uint8_t>( y, x ) } );
			}
		}
	}
	EXPECT_EQ( Maxima( random, 0, 0 ), everyPixel );
}

TEST( NonMaximumSuppressionTest, RefusedArgumentsAppendNothing )
{
	Image::CNonMaximumSuppression suppression;
	suppression.Nx = 1;
	suppression.Ny = 1;
	Twk::CArray<CPeak> peaks;
	EXPECT_INTERNAL_ERROR( suppression.FindMaxima( nullptr, peaks ) );
	EXPECT_INTERNAL_ERROR( suppression.FindMaxima( RasterImage( RandomRaster( 5, 5, CV_8UC3, 1 ) ).Ptr(), peaks ) );
	EXPECT_TRUE( peaks.empty() );
	peaks.push_back( { 1, 2, 3 } );
	EXPECT_INTERNAL_ERROR( suppression.FindMaxima( RasterImage( RandomRaster( 5, 5, CV_8UC1, 1 ) ).Ptr(), peaks ) );
	EXPECT_EQ( peaks, ( Twk::CArray<CPeak>{ { 1, 2, 3 } } ) );
	peaks.clear();
	suppression.Nx = -1;
	EXPECT_INTERNAL_ERROR( suppression.FindMaxima( RasterImage( RandomRaster( 5, 5, CV_8UC1, 1 ) ).Ptr(), peaks ) );
	EXPECT_TRUE( peaks.empty() );
}

} // namespace
