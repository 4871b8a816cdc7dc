// Binarization of a degraded 300-dpi A4 text page (10 pt, ink 80 levels below
// the paper, a light ramp and a shadow, blur 0.8, noise 8): the main
// binarizer (gray page in, black-white page out, its conversions included),
// the fast binarizer and the texture smoothing filter alone, beside
// cv::threshold with Otsu, cv::adaptiveThreshold and the tests' Sauvola on
// the page's brightness; and the old binarizer (the analysis of the gray
// page and every row of its lazy result read). Every result is made afresh; each one's F-measure
// against the page's ground truth is checked once before timing and shown
// as a counter. Whole-process CPU time, so that threaded peers are counted
// in full.
#include "image/binarization/TextureSmoothFilter.h"
#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace BinarizationTests;

struct CPage {
	TextPages::CDegradedPage Page;
	cv::Mat Brightness;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> WorkImage;

	CPage()
	{
		Page = DegradedA4Page();
		Brightness = BrightnessMat( Page );
		Gray = GrayPage( Brightness );
		WorkImage = RasterImage( Brightness );
	}
};

std::unique_ptr<CPage> page;

const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

double FMeasure( const std::vector<uint8_t>& black )
{
	return TextPages::MeasureBinarization( black, Page().Page.Truth ).FMeasure;
}

std::vector<uint8_t> Run( int which )
{
	switch( which ) {
		case 0:
			return MaskOf( MainBinarization( Page().Gray.Ptr() ).Ptr() );
		case 1:
			return MaskOf( FastBinarization( Page().Gray.Ptr() ).Ptr() );
		case 2:
			return MaskOf( OtsuMask( Page().Brightness ) );
		case 3:
			return MaskOf( AdaptiveMask( Page().Brightness ) );
		case 4:
			return MaskOf( SauvolaMask( Page().Brightness ) );
		default:
			return MaskOf( OldBinarization( Page().Gray.Ptr() ).Ptr() );
	}
}

constexpr int Methods = 6;
double qualities[Methods] = {};

void CheckOutputs()
{
	for( int which = 0; which < Methods; which++ ) {
		const std::vector<uint8_t> black = Run( which );
		if( black.size() != Page().Page.Truth.size() ) {
			std::fprintf( stderr, "a result of another size\n" );
			std::abort();
		}
		qualities[which] = FMeasure( black );
	}
	// The texture filter's kernels against each other: the page and its
	// first 32 columns (the scalar kernel) agree on columns 0 to 30.
	const cv::Mat narrow = Page().Brightness( cv::Rect( 0, 0, 32, Page().Brightness.rows ) ).clone();
	const cv::Mat a = ImageMat( Image::CTextureSmoothFilter( RasterImage( narrow ).Ptr() ).Smooth( false ).Ptr() );
	const cv::Mat b = ImageMat( Image::CTextureSmoothFilter( Page().WorkImage.Ptr() ).Smooth( false ).Ptr() );
	if( !TransformTests::SameMat( a.colRange( 0, 31 ), b.colRange( 0, 31 ) ) ) {
		std::fprintf( stderr, "the texture filter's kernels differ\n" );
		std::abort();
	}
}

void MainBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarization( Page().Gray.Ptr() );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = qualities[0];
}

void FastBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = FastBinarization( Page().Gray.Ptr() );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = qualities[1];
}

void TextureSmoothFilter( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = Image::CTextureSmoothFilter( Page().WorkImage.Ptr() ).Smooth( false );
		benchmark::DoNotOptimize( result );
	}
}

void OldBinarizer( benchmark::State& state )
{
	const int height = Page().Page.Height;
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> result = OldBinarization( Page().Gray.Ptr() );
		const Twk::CPtr<Image::IRLEImageReader> reader = Image::GetTypedImageReader<Image::CRleStroke>( result.Ptr() );
		for( int y = 0; y < height; y++ ) {
			benchmark::DoNotOptimize( reader->GetLine( y ) );
			reader->ReleaseLine( y );
		}
	}
	state.counters["F"] = qualities[5];
}

void OpenCVOtsu( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = OtsuMask( Page().Brightness );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = qualities[2];
}

void OpenCVAdaptiveThreshold( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = AdaptiveMask( Page().Brightness );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = qualities[3];
}

void Sauvola( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = SauvolaMask( Page().Brightness );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = qualities[4];
}

BENCHMARK( MainBinarizer )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( FastBinarizer )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( TextureSmoothFilter )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OldBinarizer )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVOtsu )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVAdaptiveThreshold )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( Sauvola )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { page.reset(); } );
}
