// The garbage size of pages drawn from areas of known sizes: specks beside
// letters, the search limits at 0 dpi (read as 200), pages enlarged twice and
// at 400 dpi grouped by 4, single specks, a fax page; the same sizes as the
// histogram of an independent labelling on random pages; calculators on
// several threads, each with its thread's block manager.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/GarbageSizeCalculator.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace BWToolkitTests;
using Twk::CPtr;

// count areas of each size, each a snake of rows 20 pixels wide in a cell of
// its own, cells 24 pixels apart.
cv::Mat PageOfAreas( const std::vector<std::pair<int, int>>& sizes )
{
	constexpr int CellsAcross = 40;
	constexpr int CellWidth = 24;
	int areas = 0;
	int tallest = 0;
	for( const auto& [size, count] : sizes ) {
		areas += count;
		tallest = std::max( tallest, ( size + 19 ) / 20 + 2 );
	}
	const int rows = ( areas + CellsAcross - 1 ) / CellsAcross;
	cv::Mat page = cv::Mat::zeros( std::max( 1, rows * tallest ), CellsAcross * CellWidth, CV_8UC1 );
	int cell = 0;
	for( const auto& [size, count] : sizes ) {
		for( int i = 0; i < count; i++, cell++ ) {
			const int left = cell % CellsAcross * CellWidth + 1;
			const int top = cell / CellsAcross * tallest + 1;
			for( int p = 0; p < size; p++ ) {
				page.at<uint8_t>( top + p / 20, left + p % 20 ) = 255;
			}
		}
	}
	return page;
}

int32_t GarbageSize( const cv::Mat& page, int xResolution, int yResolution )
{
	const CPtr<Image::IImage> image = BlackWhiteImage( page, xResolution, yResolution );
	Image::CGarbageSizeCalculator calculator( image.Ptr() );
	EXPECT_EQ( calculator.GetResult(), -1 );
	calculator.Calculate();
	return calculator.GetResult();
}

cv::Mat Enlarged( const cv::Mat& page )
{
	cv::Mat large;
	cv::resize( page, large, cv::Size(), 2, 2, cv::INTER_NEAREST );
	return large;
}

// Specks of 1 and 2 pixels before letters of 200: the valley after 2.
const std::vector<std::pair<int, int>> SpecksAndLetters = { { 1, 100 }, { 2, 5 }, { 200, 50 } };

TEST( GarbageSizeCalculatorTest, PagesOfKnownAreas )
{
	// Sizes falling by one area a size from 13 areas of 1 pixel to 1 of 13.
	std::vector<std::pair<int, int>> slowFall;
	for( int size = 1; size <= 13; size++ ) {
		slowFall.emplace_back( size, 14 - size );
	}
	const struct {
		const char* Name;
		cv::Mat Page;
		int XResolution;
		int YResolution;
		int32_t Size;
	} cases[] = {
		{ "white page", cv::Mat::zeros( 50, 60, CV_8UC1 ), 300, 300, -1 },
		{ "specks beside letters", PageOfAreas( SpecksAndLetters ), 300, 300, 3 },
		{ "single specks only", PageOfAreas( { { 1, 40 } } ), 300, 300, 2 },
		// 200 dpi: the peak is searched up to 4 pixels, the valley up to 12
		// (one single speck keeps the sizes from being grouped).
		{ "0 dpi, specks of 4", PageOfAreas( { { 1, 1 }, { 4, 60 }, { 200, 20 } } ), 0, 0, 5 },
		{ "0 dpi, specks of 5", PageOfAreas( { { 5, 60 }, { 200, 20 } } ), 0, 0, -1 },
		{ "300 dpi, specks of 5", PageOfAreas( { { 5, 60 }, { 200, 20 } } ), 300, 300, 6 },
		{ "0 dpi, falling past 12", PageOfAreas( slowFall ), 0, 0, -1 },
		{ "300 dpi, falling to 14", PageOfAreas( slowFall ), 300, 300, 14 },
		// Every size a multiple of 4: bins of 4, a multiple of 4 minus 1.
		{ "enlarged twice", Enlarged( PageOfAreas( SpecksAndLetters ) ), 300, 300, 15 },
		// (400 / 200)^2 = 4 pixels a bin.
		{ "400 dpi", PageOfAreas( SpecksAndLetters ), 400, 400, 7 },
		{ "204 x 196 dpi", PageOfAreas( SpecksAndLetters ), 204, 196, 3 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( GarbageSize( c.Page, c.XResolution, c.YResolution ), c.Size );
	}
}

// The calculator's areas, found line by line and finished as lines pass,
// are those of the regions' labelling.
TEST( GarbageSizeCalculatorTest, SizesOfAnIndependentLabelling )
{
	for( const cv::Mat& page : PropertyPages() ) {
		const CPtr<Image::IImage> image = BlackWhiteImage( page );
		Twk::CArray<CPtr<Image::IRegion>> regions;
		Image::FindConnectedComponents( image.Ptr(), regions );
		Image::CGarbageSizeHistogram histogram( 300, 300 );
		for( const CPtr<Image::IRegion>& region : regions ) {
			histogram.AddArea( region->GetArea() );
		}
		Image::CGarbageSizeCalculator calculator( image.Ptr() );
		calculator.Calculate();
		EXPECT_EQ( calculator.GetAreaCount(), static_cast<int32_t>( regions.size() ) );
		EXPECT_EQ( calculator.GetResult(), histogram.EstimateGarbageSize() );
	}
}

// Each thread has its block manager while a calculator lives on it; areas
// cannot be made outside one.
TEST( GarbageSizeCalculatorTest, CalculatorsOnSeveralThreads )
{
	const cv::Mat page = PageOfAreas( SpecksAndLetters );
	const CPtr<Image::IImage> image = BlackWhiteImage( page );
	image->PrepareForConcurrentReading();
	std::vector<int32_t> results( 6, 0 );
	std::vector<std::thread> threads;
	for( size_t i = 0; i < results.size(); i++ ) {
		threads.emplace_back( [&, i] {
			for( int round = 0; round < 3; round++ ) {
				// Two calculators alive at once share the thread's blocks.
				Image::CGarbageSizeCalculator outer( image.Ptr() );
				{
					Image::CGarbageSizeCalculator inner( image.Ptr() );
					inner.Calculate();
				}
				outer.Calculate();
				results[i] = outer.GetResult();
			}
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	for( const int32_t result : results ) {
		EXPECT_EQ( result, 3 );
	}
	EXPECT_INTERNAL_ERROR( delete new Image::CGarbageConnectedArea );
}

TEST( GarbageSizeCalculatorTest, BadInputIsAnInternalError )
{
	EXPECT_INTERNAL_ERROR( Image::CGarbageSizeCalculator calculator( nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CGarbageSizeCalculator calculator( GrayPage( 10, 10 ).Ptr() ) );
	// Nothing was counted for the failed calculators.
	EXPECT_INTERNAL_ERROR( delete new Image::CGarbageConnectedArea );
}

} // namespace
