// The black-white toolkit on a 300-dpi A4 page of text set in a font,
// binarized, beside OpenCV on the same page as bytes:
// - connected areas (the tree with the records of every run, and one region
//   an area) and edge objects, eight- and four-connected, beside
//   connectedComponentsWithStats on one thread and on OpenCV's default
//   threads (timed as the whole process's CPU);
// - the edge image beside the same image made of OpenCV's morphological
//   gradients along the rows and the columns, the latter dilated along the
//   rows, and beside the plain 3 x 3 gradient, which marks diagonal changes
//   too (another image, for scale).
// Counts and boxes of the areas and objects, and the edge image, are checked
// equal to OpenCV's before timing.
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/ConnectedAreas.h"
#include "image/toolkit/EdgeObjects.h"

#include "framework/Module.h"

#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using CBox = std::array<int, 5>; // left, top, right, bottom (exclusive), pixels

// Holds one page in two forms, bytes for OpenCV and a library image built from those same bytes,
// so both sides work on identical pixels. The constructor compares their results, and the methods
// below it produce the lists and images being compared.
struct CPage {
	// Must stay declared before Image: members are initialised in declaration order, and Image is
	// made from this matrix.
	cv::Mat Mat;
	Twk::CPtr<Image::IImage> Image;

	CPage() : Mat( TransformTests::TextMask( 1 ) ), Image( TransformTests::BlackWhiteImage( Mat ) )
	{
		// The box lists are compared element by element, so an area that is missing, split or one
		// pixel off fails the check. Both connectivities are covered because two areas touching
		// only at a corner are one area under 8 and two under 4.
		for( const int connectivity : { 8, 4 } ) {
			const std::vector<CBox> theirs = OpenCVBoxes( Mat, connectivity );
			Expect( AreaBoxes( connectivity ) == theirs, "connected areas" );
			Expect( RegionBoxes( connectivity ) == theirs, "connected-area regions" );
			Expect( ObjectBoxes( connectivity ) == theirs, "edge objects" );
		}
		Expect( TransformTests::SameMat( TransformTests::ImageMat( EdgeImage().Ptr() ), OpenCVEdgeImage() ), "edge image" );
	}

	Twk::CPtr<Image::IImage> EdgeImage() const
	{
		Image::CBWImageHelper helper( Image.Ptr() );
		Twk::CPtr<Image::IImage> edges;
		helper.CreateEdgeImage( edges, false );
		return edges;
	}

	// A pixel is set when its left or right neighbour in the same row differs, or when one of the
	// three columns around it changes vertically. For a single set pixel at (5, 5), the row
	// gradient marks x 4 to 6 on row 5, and the column gradient marks y 4 to 6 in column 5. The
	// dilation widens the latter to x 4 to 6, so the result is a 3 x 3 block.
	cv::Mat OpenCVEdgeImage() const
	{
		// The kernels are static, so repeated calls in the timed loop do not pay for building them
		// again.
		static const cv::Mat rowKernel = cv::Mat::ones( 1, 3, CV_8UC1 );
		static const cv::Mat columnKernel = cv::Mat::ones( 3, 1, CV_8UC1 );
		cv::Mat rows;
		cv::Mat columns;
		cv::morphologyEx( Mat, rows, cv::MORPH_GRADIENT, rowKernel );
		cv::morphologyEx( Mat, columns, cv::MORPH_GRADIENT, columnKernel );
		cv::dilate( columns, columns, rowKernel );
		cv::bitwise_or( rows, columns, rows );
		return rows;
	}

	std::vector<CBox> AreaBoxes( int connectivity ) const
	{
		Image::CConnectedAreasRoot root;
		Twk::CArray<Image::CConnectedAreaRun> records;
		if( connectivity == 8 ) {
			Image::FillConnectedAreasTree( Image.Ptr(), root, records );
		} else {
			Image::FillConnectedAreasTree4( Image.Ptr(), root, records );
		}
		std::vector<CBox> boxes;
		// Only the direct children of the root are listed, without descending further; this is the
		// level that is compared with OpenCV's components.
		for( const CConnectedArea* a = root.GetFirstChild(); a != nullptr; a = a->GetNextSibling() ) {
			boxes.push_back( { a->left, a->top, a->right, a->bottom, a->PixelCount } );
		}
		// Sorting makes the comparison independent of the order in which the tree links its areas.
		std::sort( boxes.begin(), boxes.end() );
		return boxes;
	}

	std::vector<CBox> RegionBoxes( int connectivity ) const
	{
		Twk::CArray<Twk::CPtr<Image::IRegion>> regions;
		// The last argument is a code and not the number of neighbours: 0 for eight-connected, 1
		// for four-connected.
		Image::BuildConnectedAreasTree( Image.Ptr(), regions, connectivity == 8 ? 0 : 1 );
		std::vector<CBox> boxes;
		for( const auto& region : regions ) {
			const Twk::CRect r = region->GetBoundingRect();
			boxes.push_back( { r.left, r.top, r.right, r.bottom, region->GetArea() } );
		}
		std::sort( boxes.begin(), boxes.end() );
		return boxes;
	}

	std::vector<CBox> ObjectBoxes( int connectivity ) const
	{
		Image::CEdgeObjectTree tree;
		// Here the choice is a flag that is true for eight-connected, unlike the code taken by
		// BuildConnectedAreasTree.
		Image::CEdgeObjectsExtractor( Image.Ptr() ).Extract( connectivity == 8, tree );
		std::vector<CBox> boxes;
		for( const Image::CEdgeObject* o = tree.Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling() ) {
			boxes.push_back( { o->Rect.left, o->Rect.top, o->Rect.right, o->Rect.bottom, o->PixelCount } );
		}
		std::sort( boxes.begin(), boxes.end() );
		return boxes;
	}

	static std::vector<CBox> OpenCVBoxes( const cv::Mat& mat, int connectivity )
	{
		return TransformTests::OpenCVAreaBoxes( mat, connectivity );
	}

	static void Expect( bool same, const char* what )
	{
		// Aborting ends the process at the first mismatch, so no times are reported for results
		// that disagree.
		if( !same ) {
			std::fprintf( stderr, "The %s differ from OpenCV's\n", what );
			std::abort();
		}
	}
};

// OpenCV's thread count for a benchmark (-1 its default), shown as a counter.
class COpenCVThreads {
public:
	// The previous count is read in the initialiser, before the body changes it. The counter is
	// read back from OpenCV, so an argument of -1 is shown as the count actually in use.
	COpenCVThreads( benchmark::State& state, int threads ) : previous( cv::getNumThreads() )
	{
		cv::setNumThreads( threads );
		state.counters["threads"] = cv::getNumThreads();
	}
	~COpenCVThreads() { cv::setNumThreads( previous ); }
	// A copy would restore the thread count a second time, possibly in the middle of another
	// benchmark.
	COpenCVThreads( const COpenCVThreads& ) = delete;
	COpenCVThreads& operator=( const COpenCVThreads& ) = delete;

private:
	int previous;
};

// Made and released while the framework runs.
std::unique_ptr<CPage> page;

// Builds and checks the page on the first call only. Benchmarks call it ahead of their timed loop,
// so neither the construction nor the checks enter the measured time, even for the benchmark that
// runs first.
const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

template<bool Four>
void ConnectedAreasTree( benchmark::State& state )
{
	const CPage& bench = Page();
	size_t count = 0;
	// The tree and the records are made afresh in each iteration, so their allocation and
	// destruction are timed, as is the short walk that counts the areas.
	for( auto _ : state ) {
		Image::CConnectedAreasRoot root;
		Twk::CArray<Image::CConnectedAreaRun> records;
		if( Four ) {
			Image::FillConnectedAreasTree4( bench.Image.Ptr(), root, records );
		} else {
			Image::FillConnectedAreasTree( bench.Image.Ptr(), root, records );
		}
		// Reset per iteration so that the counter reports the areas of one page and not a sum over
		// the iterations.
		count = 0;
		for( const CConnectedArea* a = root.GetFirstChild(); a != nullptr; a = a->GetNextSibling() ) {
			count++;
		}
		benchmark::DoNotOptimize( records.data() );
	}
	state.counters["areas"] = static_cast<double>( count );
}

// Connectivity is passed on as the library's code, 0 or 1, and not as 8 or 4.
template<int Connectivity>
void ConnectedAreaRegions( benchmark::State& state )
{
	const CPage& bench = Page();
	size_t count = 0;
	for( auto _ : state ) {
		Twk::CArray<Twk::CPtr<Image::IRegion>> regions;
		Image::BuildConnectedAreasTree( bench.Image.Ptr(), regions, Connectivity );
		count = regions.size();
		benchmark::DoNotOptimize( regions.data() );
	}
	state.counters["areas"] = static_cast<double>( count );
}

template<bool Eight>
void EdgeObjects( benchmark::State& state )
{
	const CPage& bench = Page();
	size_t count = 0;
	for( auto _ : state ) {
		Image::CEdgeObjectTree tree;
		Image::CEdgeObjectsExtractor( bench.Image.Ptr() ).Extract( Eight, tree );
		count = 0;
		for( const Image::CEdgeObject* o = tree.Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling() ) {
			count++;
		}
		benchmark::DoNotOptimize( tree.Entries.data() );
	}
	state.counters["objects"] = static_cast<double>( count );
}

// Arguments: the connectivity, then the thread count (-1 leaves OpenCV its default).
void OpenCVConnectedComponentsWithStats( benchmark::State& state )
{
	const CPage& bench = Page();
	const COpenCVThreads threads( state, static_cast<int>( state.range( 1 ) ) );
	// The output matrices live outside the loop, so OpenCV reuses their buffers after the first
	// iteration.
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	int count = 0;
	for( auto _ : state ) {
		count = cv::connectedComponentsWithStats( bench.Mat, labels, stats, centroids, static_cast<int>( state.range( 0 ) ), CV_32S );
		benchmark::DoNotOptimize( labels.data );
	}
	// OpenCV counts the background as label 0, so a page with 3 areas returns 4.
	state.counters["areas"] = count - 1;
}

void EdgeImage( benchmark::State& state )
{
	const CPage& bench = Page();
	for( auto _ : state ) {
		// The temporary image lives until the end of this statement, so its release is timed along
		// with its creation.
		benchmark::DoNotOptimize( bench.EdgeImage().Ptr() );
	}
}

// Argument: the thread count (-1 leaves OpenCV its default).
void OpenCVGradients( benchmark::State& state )
{
	const CPage& bench = Page();
	const COpenCVThreads threads( state, static_cast<int>( state.range( 0 ) ) );
	for( auto _ : state ) {
		const cv::Mat edges = bench.OpenCVEdgeImage();
		benchmark::DoNotOptimize( edges.data );
	}
}

void OpenCVSquareGradient( benchmark::State& state )
{
	const CPage& bench = Page();
	const COpenCVThreads threads( state, static_cast<int>( state.range( 0 ) ) );
	const cv::Mat kernel = cv::Mat::ones( 3, 3, CV_8UC1 );
	cv::Mat edges;
	for( auto _ : state ) {
		cv::morphologyEx( bench.Mat, edges, cv::MORPH_GRADIENT, kernel );
		benchmark::DoNotOptimize( edges.data );
	}
}

void ConnectivityAndThreads( benchmark::internal::Benchmark* benchmark )
{
	benchmark->ArgNames( { "connectivity", "threads" } );
	// Registers 8/1, 8/-1, 4/1 and 4/-1; the order within a pair must match range( 0 ) and range(
	// 1 ) in the benchmark.
	for( const int connectivity : { 8, 4 } ) {
		benchmark->Args( { connectivity, 1 } )->Args( { connectivity, -1 } );
	}
}

} // namespace

BENCHMARK( ConnectedAreasTree<false> )->Name( "AreasA4Text/FillConnectedAreasTree" )->Unit( benchmark::kMillisecond );
BENCHMARK( ConnectedAreasTree<true> )->Name( "AreasA4Text/FillConnectedAreasTree4" )->Unit( benchmark::kMillisecond );
BENCHMARK( ConnectedAreaRegions<0> )->Name( "AreasA4Text/BuildConnectedAreasTree8" )->Unit( benchmark::kMillisecond );
BENCHMARK( ConnectedAreaRegions<1> )->Name( "AreasA4Text/BuildConnectedAreasTree4" )->Unit( benchmark::kMillisecond );
BENCHMARK( EdgeObjects<true> )->Name( "AreasA4Text/EdgeObjects8" )->Unit( benchmark::kMillisecond );
BENCHMARK( EdgeObjects<false> )->Name( "AreasA4Text/EdgeObjects4" )->Unit( benchmark::kMillisecond );
// Process CPU time includes OpenCV's worker threads: four threads busy for 10 ms count as about 40
// ms. Real time decides how many iterations are run.
BENCHMARK( OpenCVConnectedComponentsWithStats )
	->Name( "AreasA4Text/OpenCVConnectedComponentsWithStats" )
	->Apply( ConnectivityAndThreads )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( EdgeImage )->Name( "EdgesA4Text/CreateEdgeImage" )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVGradients )
	->Name( "EdgesA4Text/OpenCVRowAndColumnGradients" )
	->ArgName( "threads" )
	->Arg( 1 )
	->Arg( -1 )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVSquareGradient )
	->Name( "EdgesA4Text/OpenCVSquareGradient" )
	->ArgName( "threads" )
	->Arg( 1 )
	->Arg( -1 )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	// Preparation has nothing to do because Page() builds the page on first use. The release
	// callback drops the page explicitly instead of leaving it to static destruction after main
	// returns.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { return true; }, [] { page.reset(); } );
}
