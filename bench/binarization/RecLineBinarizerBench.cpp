// Every text line of a degraded 300-dpi A4 page (10 pt, ink 80 levels below
// the paper, a light ramp and a shadow, blur 0.8, noise 8) binarized as an
// image of its own: the recognition-line binarizer (gray line in, its three
// variants and thresholds out, the conversions included) beside
// cv::threshold with Otsu and cv::adaptiveThreshold (mean 31, C 10) on each
// line's brightness. Before timing, the F-measure of each method over all
// lines against the ground truth is checked and shown as a counter.
// Whole-process CPU time, so that threaded peers are counted in full.
#include "tests/binarization/RecLineFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace RecLineTests;

struct CLines {
	TextPages::CDegradedPage Page;
	std::vector<cv::Rect> Rects;
	std::vector<cv::Mat> Brightness;
	std::vector<Twk::CPtr<Image::IImage>> Gray;

	CLines()
	{
		Page = DegradedA4Page();
		const cv::Mat brightness = BrightnessMat( Page );
		Rects = CutTextLines( Page, 12 );
		for( const cv::Rect& rect : Rects ) {
			Brightness.push_back( brightness( rect ).clone() );
			Gray.push_back( GrayOfBrightness( Brightness.back() ) );
		}
	}
};

std::unique_ptr<CLines> lines;

const CLines& Lines()
{
	if( lines == nullptr ) {
		lines = std::make_unique<CLines>();
	}
	return *lines;
}

// The method's masks of every line, one after the other (white for a line without a result).
std::vector<uint8_t> Run( int which )
{
	std::vector<uint8_t> all;
	for( size_t i = 0; i < Lines().Rects.size(); i++ ) {
		std::vector<uint8_t> mask;
		if( which == 0 ) {
			const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( Lines().Gray[i].Ptr(), LineParams().Ptr() );
			mask = result == nullptr ? std::vector<uint8_t>( Lines().Rects[i].area(), 0 ) : MaskOf( result->GetMediumImage().Ptr() );
		} else {
			mask = MaskOf( which == 1 ? OtsuMask( Lines().Brightness[i] ) : AdaptiveMask( Lines().Brightness[i] ) );
		}
		all.insert( all.end(), mask.begin(), mask.end() );
	}
	return all;
}

double qualities[3] = {};

void CheckOutputs()
{
	std::vector<uint8_t> truth;
	for( const cv::Rect& rect : Lines().Rects ) {
		const std::vector<uint8_t> lineTruth = TruthOf( Lines().Page, rect );
		truth.insert( truth.end(), lineTruth.begin(), lineTruth.end() );
	}
	for( int which = 0; which < 3; which++ ) {
		const std::vector<uint8_t> black = Run( which );
		if( black.size() != truth.size() ) {
			std::fprintf( stderr, "masks of another size\n" );
			std::abort();
		}
		qualities[which] = TextPages::MeasureBinarization( black, truth ).FMeasure;
	}
	std::fprintf( stderr, "%zu lines\n", Lines().Rects.size() );
}

void RecLineBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const Twk::CPtr<Image::IImage>& line : Lines().Gray ) {
			Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( line.Ptr(), LineParams().Ptr() );
			benchmark::DoNotOptimize( result );
		}
	}
	state.counters["F"] = qualities[0];
	state.counters["lines"] = static_cast<double>( Lines().Rects.size() );
}

void OpenCVOtsu( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const cv::Mat& line : Lines().Brightness ) {
			cv::Mat mask = OtsuMask( line );
			benchmark::DoNotOptimize( mask.data );
		}
	}
	state.counters["F"] = qualities[1];
}

void OpenCVAdaptiveThreshold( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const cv::Mat& line : Lines().Brightness ) {
			cv::Mat mask = AdaptiveMask( line );
			benchmark::DoNotOptimize( mask.data );
		}
	}
	state.counters["F"] = qualities[2];
}

BENCHMARK( RecLineBinarizer )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVOtsu )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVAdaptiveThreshold )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { lines.reset(); } );
}
