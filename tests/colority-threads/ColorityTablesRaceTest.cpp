// Eight threads that split first at once fill each process-wide table once
// and get the same layers.
#include "image/toolkit/ColorAreaFeatures.h"
#include "image/color/ColorityLayersSplitter.h"
#include "image/toolkit/ColorityMap.h"

#include "framework/Factory.h"
#include "tests/colority/ColorityFixtures.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace ColorityTests;

// Releases eight threads together into their first split of the same page, then checks how often
// the shared tables were filled and that the layers agree. The fill counts belong to the process,
// so nothing may have split an image in it earlier. Threads write their results into their own
// vector slots, and the main thread reads them after joining.
TEST( ColorityTablesRaceTest, ThreadsSplittingFirstAtOnceFillEachTableOnce )
{
	// These are assertions because a table that is already filled would leave nothing to race for.
	ASSERT_EQ( Image::ColorityMap::TablesFillCount(), 0 );
	ASSERT_EQ( Image::ColorAreaFeatures::HueDistanceTableFillCount(), 0 );
	ASSERT_EQ( Image::CColorityLayersSplitter::BlendTableFillCount(), 0 );

	constexpr int threadCount = 8;
	const cv::Mat page = SyntheticPage( 160, 120 ).Bgr;
	std::vector<Twk::CPtr<Image::IImage>> sources;
	std::vector<Twk::CPtr<Image::IColorityLayersSplittingParams>> params;
	for( int i = 0; i < threadCount; i++ ) {
		// Each thread gets its own source and parameters, so the contention is on the tables and
		// not on these objects.
		sources.push_back( RasterImage( page ) );
		params.push_back( Twk::CreateObject<Image::IColorityLayersSplittingParams>( u"Image.ColorityLayersSplittingParams" ) );
		params.back()->SetCleanedImageNeeded( true );
	}
	// OpenCV makes its matrix-expression operators on first use, where the
	// thread sanitizer cannot see its guard: made here, before the threads.
	const cv::Mat warm = cv::Mat::zeros( 1, 1, CV_8UC1 );
	// Sized before the threads start: growing a vector while they run would move the slots they
	// write to.
	std::vector<cv::Mat> colorLayers( threadCount );
	std::vector<cv::Mat> grayLayers( threadCount );
	std::latch start( threadCount );
	std::vector<std::thread> threads;
	for( int i = 0; i < threadCount; i++ ) {
		threads.emplace_back( [&, i] {
			// No thread enters Split until the eighth has arrived, which makes the first uses
			// overlap.
			start.arrive_and_wait();
			Twk::CPtr<Image::IImage> gray;
			Twk::CPtr<Image::IImage> color;
			Twk::CPtr<Image::IImage> cleaned;
			Image::CColorityLayersSplitter::Split( sources[i].Ptr(), params[i].Ptr(), gray, color, cleaned );
			grayLayers[i] = ImageMat( gray.Ptr() );
			colorLayers[i] = ImageMat( color.Ptr() );
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( Image::ColorityMap::TablesFillCount(), 1 );
	EXPECT_EQ( Image::ColorAreaFeatures::HueDistanceTableFillCount(), 1 );
	EXPECT_EQ( Image::CColorityLayersSplitter::BlendTableFillCount(), 1 );
	// Thread 0 is the reference. A thread that read a half-filled table would be likely to differ
	// from it.
	for( int i = 1; i < threadCount; i++ ) {
		EXPECT_TRUE( SameMat( grayLayers[i], grayLayers[0] ) ) << i;
		EXPECT_TRUE( SameMat( colorLayers[i], colorLayers[0] ) ) << i;
	}
}

} // namespace
