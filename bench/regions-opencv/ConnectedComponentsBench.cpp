// The 8-connected components of a 300-dpi A4 page: the library's search over
// the run lines of a memory run-length image (packed block, labelling and one
// region per component) beside OpenCV's connectedComponentsWithStats over the
// same page as bytes (its default algorithm and BBDT, on one thread and on all
// of OpenCV's threads, timed as the whole process's CPU) and Leptonica's
// pixConnCompBB over the page as packed bits. A page of text set in a font
// and a page of text-like blocks; the components' count and bounding boxes of
// every peer are checked equal to the library's before timing.
#include "bench/model/TextPage.h"
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TextPages.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using CBox = std::array<int, 4>; // left, top, right, bottom (exclusive)

struct CPage {
	TestSupport::CBitmap Bitmap{ BenchModel::PageWidth, BenchModel::PageHeight };
	Twk::CPtr<Image::IImage> Image;
	cv::Mat Mat = cv::Mat( BenchModel::PageHeight, BenchModel::PageWidth, CV_8U );
	PIX* Pix = pixCreate( BenchModel::PageWidth, BenchModel::PageHeight, 1 );

	explicit CPage( const std::vector<std::vector<uint8_t>>& rows )
	{
		for( int y = 0; y < BenchModel::PageHeight; y++ ) {
			for( int x = 0; x < BenchModel::PageWidth; x++ ) {
				const bool black = rows[y][x] != 0;
				Bitmap.Set( x, y, black );
				Mat.at<uint8_t>( y, x ) = black ? 255 : 0;
				if( black ) {
					pixSetPixel( Pix, x, y, 1 );
				}
			}
		}
		Image = TestSupport::MemoryBWImage( Bitmap );
		Check();
	}
	~CPage() { pixDestroy( &Pix ); }
	CPage( const CPage& ) = delete;
	CPage& operator=( const CPage& ) = delete;

	void Check() const
	{
		Twk::CArray<Twk::CPtr<Image::IRegion>> regions;
		Image::FindConnectedComponents( Image.Ptr(), regions );
		std::vector<CBox> ours;
		for( const auto& region : regions ) {
			const Twk::CRect r = region->GetBoundingRect();
			ours.push_back( { r.left, r.top, r.right, r.bottom } );
		}
		std::sort( ours.begin(), ours.end() );
		for( const int algorithm : { cv::CCL_DEFAULT, cv::CCL_BBDT } ) {
			cv::Mat labels;
			cv::Mat stats;
			cv::Mat centroids;
			const int count = cv::connectedComponentsWithStats( Mat, labels, stats, centroids, 8, CV_32S, algorithm );
			std::vector<CBox> theirs;
			for( int i = 1; i < count; i++ ) {
				const int left = stats.at<int>( i, cv::CC_STAT_LEFT );
				const int top = stats.at<int>( i, cv::CC_STAT_TOP );
				theirs.push_back( { left, top, left + stats.at<int>( i, cv::CC_STAT_WIDTH ), top + stats.at<int>( i, cv::CC_STAT_HEIGHT ) } );
			}
			std::sort( theirs.begin(), theirs.end() );
			Expect( theirs == ours, "OpenCV" );
		}
		BOXA* boxes = pixConnCompBB( Pix, 8 );
		std::vector<CBox> leptonica;
		for( int i = 0; i < boxaGetCount( boxes ); i++ ) {
			l_int32 x;
			l_int32 y;
			l_int32 w;
			l_int32 h;
			boxaGetBoxGeometry( boxes, i, &x, &y, &w, &h );
			leptonica.push_back( { x, y, x + w, y + h } );
		}
		boxaDestroy( &boxes );
		std::sort( leptonica.begin(), leptonica.end() );
		Expect( leptonica == ours, "Leptonica" );
	}

	static void Expect( bool same, const char* peer )
	{
		if( !same ) {
			std::fprintf( stderr, "%s finds other components than the library\n", peer );
			std::abort();
		}
	}
};

// Made and released while the framework runs.
std::unique_ptr<CPage> textPage;
std::unique_ptr<CPage> blockPage;

const CPage& Page( bool text )
{
	std::unique_ptr<CPage>& page = text ? textPage : blockPage;
	if( page == nullptr ) {
		page = std::make_unique<CPage>( text ? TextPages::CachedTextPage( 1 ).Binarized() : BenchModel::TextPage( 1 ) );
	}
	return *page;
}

template<bool Text>
void FindConnectedComponents( benchmark::State& state )
{
	const CPage& bench = Page( Text );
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

// Arguments: the algorithm, then the thread count (-1 leaves OpenCV its default).
template<bool Text>
void OpenCVConnectedComponentsWithStats( benchmark::State& state )
{
	const CPage& bench = Page( Text );
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 1 ) ) );
	state.counters["threads"] = cv::getNumThreads();
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	int count = 0;
	for( auto _ : state ) {
		count = cv::connectedComponentsWithStats( bench.Mat, labels, stats, centroids, 8, CV_32S, static_cast<int>( state.range( 0 ) ) );
		benchmark::DoNotOptimize( labels.data );
	}
	cv::setNumThreads( threads );
	state.counters["components"] = count - 1;
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
}

template<bool Text>
void LeptonicaPixConnCompBB( benchmark::State& state )
{
	const CPage& bench = Page( Text );
	int count = 0;
	for( auto _ : state ) {
		BOXA* boxes = pixConnCompBB( bench.Pix, 8 );
		count = boxaGetCount( boxes );
		boxaDestroy( &boxes );
	}
	state.counters["components"] = count;
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
}

void OpenCVArguments( benchmark::internal::Benchmark* benchmark )
{
	benchmark->ArgNames( { "algorithm", "threads" } );
	for( const int algorithm : { cv::CCL_DEFAULT, cv::CCL_BBDT } ) {
		benchmark->Args( { algorithm, 1 } )->Args( { algorithm, -1 } );
	}
}

} // namespace

BENCHMARK( FindConnectedComponents<true> )->Name( "ComponentsA4Text/Library" )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVConnectedComponentsWithStats<true> )
	->Name( "ComponentsA4Text/OpenCV" )
	->Apply( OpenCVArguments )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaPixConnCompBB<true> )->Name( "ComponentsA4Text/LeptonicaPixConnCompBB" )->Unit( benchmark::kMillisecond );
BENCHMARK( FindConnectedComponents<false> )->Name( "ComponentsA4Blocks/Library" )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVConnectedComponentsWithStats<false> )
	->Name( "ComponentsA4Blocks/OpenCV" )
	->Apply( OpenCVArguments )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaPixConnCompBB<false> )->Name( "ComponentsA4Blocks/LeptonicaPixConnCompBB" )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { return true; }, [] { textPage.reset(); blockPage.reset(); } );
}
