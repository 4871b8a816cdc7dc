// The 8-connected components of a 300-dpi A4 text-like page: the library's
// search over the run lines of a memory run-length image (packed block, labelling and one region per
// component) beside OpenCV's connectedComponentsWithStats over the same page
// as bytes, on one thread and on OpenCV's default threads.
#include "bench/model/TextPage.h"
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "tests/model/StoredImages.h"

#include "framework/Module.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

struct CPage {
	TestSupport::CBitmap Bitmap{ BenchModel::PageWidth, BenchModel::PageHeight };
	Twk::CPtr<Image::IImage> Image;
	cv::Mat Mat = cv::Mat( BenchModel::PageHeight, BenchModel::PageWidth, CV_8U );

	CPage()
	{
		const std::vector<std::vector<uint8_t>> rows = BenchModel::TextPage( 1 );
		for( int y = 0; y < BenchModel::PageHeight; y++ ) {
			for( int x = 0; x < BenchModel::PageWidth; x++ ) {
				Bitmap.Set( x, y, rows[y][x] != 0 );
				Mat.at<uint8_t>( y, x ) = rows[y][x] != 0 ? 255 : 0;
			}
		}
		Image = TestSupport::MemoryBWImage( Bitmap );
	}
};

// Made and released while the framework runs.
std::unique_ptr<CPage> page;

const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

void FindConnectedComponents( benchmark::State& state )
{
	const CPage& bench = Page();
	size_t count = 0;
	for( auto _ : state ) {
		Twk::CArray<Twk::CPtr<Image::IRegion>> regions;
		Image::FindConnectedComponents( bench.Image.Ptr(), regions );
		count = regions.size();
		benchmark::DoNotOptimize( regions.data() );
	}
	state.counters["components"] = static_cast<double>( count );
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
}

void OpenCVConnectedComponentsWithStats( benchmark::State& state )
{
	const CPage& bench = Page();
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 0 ) ) );
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	int count = 0;
	for( auto _ : state ) {
		count = cv::connectedComponentsWithStats( bench.Mat, labels, stats, centroids, 8, CV_32S );
		benchmark::DoNotOptimize( labels.data );
	}
	cv::setNumThreads( threads );
	state.counters["components"] = count - 1;
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
}

} // namespace

BENCHMARK( FindConnectedComponents )->Unit( benchmark::kMillisecond );
// 1: one thread; -1 leaves OpenCV its default thread count.
BENCHMARK( OpenCVConnectedComponentsWithStats )->Arg( 1 )->Arg( -1 )->Unit( benchmark::kMillisecond );
// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	benchmark::Initialize( &argc, argv );
	Twk::StartUp();
	benchmark::RunSpecifiedBenchmarks();
	page.reset();
	Twk::ShutDown();
	benchmark::Shutdown();
	return 0;
}
