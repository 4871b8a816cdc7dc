// Resizing a 300-dpi A4 page of text set in a font, gray and RGB, every
// result line read: the size reduction into a 512-pixel box (the rough
// compress, 6.85 times) beside cv::resize INTER_AREA, and the interpolating
// stretch by 1.37 beside cv::resize INTER_LINEAR, OpenCV on one thread and
// on its default threads. Outputs are compared before timing.
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/ImageSizeReduction.h"
#include "image/transform/StretchImpl.h"
#include "bench/transform/TextPageMats.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

using namespace TransformTests;
using TransformBench::Require;
using Twk::CPtr;

// Indexed by a benchmark's first argument, in the same order as Mats and Images in CPages, so the
// three arrays must change together.
const char* const KindNames[] = { "gray", "RGB" };
constexpr double StretchFactor = 1.37;

struct CPages {
	cv::Mat Mats[2];
	CPtr<Image::IImage> Images[2];

	CPages()
	{
		const TransformBench::CTextPageMats mats = TransformBench::TextPageMats( 1 );
		Mats[0] = mats.Gray;
		Mats[1] = mats.Rgb;
		Images[0] = RasterImage( Mats[0] );
		Images[1] = RasterImage( Mats[1] );
	}
};

// Holds the pages from the first Pages() call until the second callback in main resets it, so the
// images need not wait for static destruction.
std::unique_ptr<CPages> pages;

// The benchmarks call this before their timed loops, so building the page never counts as resizing
// time.
const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

// The image must be gray or RGB: when the gray cast gives null, the RGB reader is used without a
// further check. Each GetLine is paired with a ReleaseLine of the same row.
void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const CPtr<Image::IImageReader> reader = image->GetImageReader();
	auto* gray = dynamic_cast<Image::IGrayImageReader*>( reader.Ptr() );
	auto* rgb = dynamic_cast<Image::IRGBImageReader*>( reader.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const void* line = gray != nullptr ? static_cast<const void*>( gray->GetLine( y ) ) : static_cast<const void*>( rgb->GetLine( y ) );
		benchmark::DoNotOptimize( line );
		reader->ReleaseLine( y );
	}
}

// Rounds each side to the nearest pixel: a width of 2480 gives 3397.6, and adding 0.5 before the
// cast makes it 3398, not 3397. Both libraries get this size, so their outputs can be compared
// pixel by pixel.
cv::Size StretchedSize( const cv::Mat& mat )
{
	return cv::Size( static_cast<int>( mat.cols * StretchFactor + 0.5 ), static_cast<int>( mat.rows * StretchFactor + 0.5 ) );
}

CPtr<Image::IImage> Reduced( Image::IImage* image )
{
	return Image::ReduceImageSize( image, Twk::CSize( 512, 512 ), nullptr );
}

CPtr<Image::IImage> Stretched( Image::IImage* image, cv::Size size )
{
	return Image::ResizeRasterImage( image, Twk::CSize( size.width, size.height ), 411 );
}

void CheckOutputs()
{
	const CPages& p = Pages();
	for( int kind = 0; kind < 2; kind++ ) {
		const cv::Mat reduced = ImageMat( Reduced( p.Images[kind].Ptr() ).Ptr() );
		cv::Mat area;
		// OpenCV takes the size the library's result came out with, as cv::norm needs equal sizes.
		// The zero factors make it derive the scale from the two sizes. The check below bounds the
		// mean difference per channel sample, so a few larger ones can pass.
		cv::resize( p.Mats[kind], area, reduced.size(), 0, 0, cv::INTER_AREA );
		// Whole boxes against fractional ones: near, not equal.
		Require( cv::norm( reduced, area, cv::NORM_L1 ) / static_cast<double>( area.total() * area.channels() ) < 2.0, "reduction" );
		const cv::Size size = StretchedSize( p.Mats[kind] );
		const cv::Mat stretched = ImageMat( Stretched( p.Images[kind].Ptr(), size ).Ptr() );
		cv::Mat linear;
		cv::resize( p.Mats[kind], linear, size, 0, 0, cv::INTER_LINEAR );
		// The largest single difference counts here, so one sample off by 2 levels fails the whole
		// check.
		Require( cv::norm( stretched, linear, cv::NORM_INF ) <= 1, "stretch" );
	}
}

void OursReduce( benchmark::State& state )
{
	const CPages& p = Pages();
	const int kind = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		// The reduced image is a temporary that lives to the end of this statement, so making,
		// reading and releasing it are all timed.
		ReadEveryLine( Reduced( p.Images[kind].Ptr() ).Ptr() );
	}
	state.SetLabel( KindNames[kind] );
}

void OpenCVReduce( benchmark::State& state )
{
	const CPages& p = Pages();
	const int kind = static_cast<int>( state.range( 0 ) );
	// The thread count is global to OpenCV, so it is saved here and put back after the loop;
	// otherwise later benchmarks would inherit it.
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 1 ) ) );
	// Worked out before the loop, so that only cv::resize and the allocation of its output are
	// timed.
	const Twk::CSize size = Image::FitIntoBox( Twk::CSize( p.Mats[kind].cols, p.Mats[kind].rows ), Twk::CSize( 512, 512 ) );
	for( auto _ : state ) {
		cv::Mat out;
		cv::resize( p.Mats[kind], out, cv::Size( size.cx, size.cy ), 0, 0, cv::INTER_AREA );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( KindNames[kind] );
}

void OursStretch( benchmark::State& state )
{
	const CPages& p = Pages();
	const int kind = static_cast<int>( state.range( 0 ) );
	const cv::Size size = StretchedSize( p.Mats[kind] );
	for( auto _ : state ) {
		ReadEveryLine( Stretched( p.Images[kind].Ptr(), size ).Ptr() );
	}
	state.SetLabel( KindNames[kind] );
}

void OpenCVStretch( benchmark::State& state )
{
	const CPages& p = Pages();
	const int kind = static_cast<int>( state.range( 0 ) );
	const int threads = cv::getNumThreads();
	// A negative count, the -1 of the registrations below, returns OpenCV to its default number of
	// threads.
	cv::setNumThreads( static_cast<int>( state.range( 1 ) ) );
	const cv::Size size = StretchedSize( p.Mats[kind] );
	for( auto _ : state ) {
		cv::Mat out;
		cv::resize( p.Mats[kind], out, size, 0, 0, cv::INTER_LINEAR );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( KindNames[kind] );
}

BENCHMARK( OursReduce )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
// Four runs: each page kind with 1 thread and with -1. Process CPU time includes OpenCV's worker
// threads, which the main thread's time would miss.
BENCHMARK( OpenCVReduce )->ArgsProduct( { { 0, 1 }, { 1, -1 } } )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OursStretch )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVStretch )->ArgsProduct( { { 0, 1 }, { 1, -1 } } )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main( int argc, char** argv )
{
	// A failed comparison aborts inside Require, so the first callback returns true only when all
	// outputs agree.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
