// The gray-level toolkit on a 300-dpi A4 page of text set in a font: the
// whole-page histogram beside cv::calcHist, the gradient image beside cv::Sobel
// in x and y with the absolute sum, and a 1024 x 1024 real FFT (of the page's
// top left) beside cv::dft. The outputs are checked equal before timing;
// OpenCV's times are whole-process CPU beside the wall time.
#include "image/toolkit/FFTTwoDimensionalViaIPP.h"
#include "image/toolkit/GradientImage.h"
#include "image/toolkit/HistogramCalculator.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace GrayToolkitTests;
using CComplex = std::complex<float>;

constexpr int FFTSide = 1024;

struct CPages {
	cv::Mat Gray;
	cv::Mat Rgb;
	cv::Mat Samples;
	Twk::CPtr<Image::IImage> GrayImage;
	Twk::CPtr<Image::IImage> RgbImage;

	CPages() : Gray( TextGray( 1 ) ), Rgb( TextRgb( 1 ) ), GrayImage( RasterImage( Gray ) ), RgbImage( RasterImage( Rgb ) )
	{
		Gray( cv::Rect( 0, 0, FFTSide, FFTSide ) ).convertTo( Samples, CV_32F, 1.0 / 255 );
	}
};

std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

using BenchSupport::Require;

void CheckOutputs()
{
	const CPages& p = Pages();
	// The calculator counts the inverted gray page, and the RGB page's brightness.
	Image::THistogram histogram;
	Image::CalculateWholeImageHistogram( p.GrayImage.Ptr(), histogram );
	const CCounts gray = OpenCVHistogram( p.Gray );
	for( int i = 0; i < 256; i++ ) {
		Require( histogram[i] == gray[255 - i], "gray histogram" );
	}
	Image::CalculateWholeImageHistogram( p.RgbImage.Ptr(), histogram );
	cv::Mat brightness;
	cv::cvtColor( p.Rgb, brightness, cv::COLOR_BGR2GRAY );
	Require( Counts( histogram ) == OpenCVHistogram( brightness ), "RGB histogram" );
	Image::THistogram inside;
	Image::THistogram outside;
	const Twk::CPtr<Image::IImage> levels = Image::GradientHelper::CalculateGradientImage( p.GrayImage.Ptr(), Twk::CRect(), inside, outside, false );
	Require( SameMat( ImageMat( levels.Ptr() ), OpenCVGradientLevels( p.Gray ) ), "gradient" );
	Image::CFFTTwoDimensionalViaIPP fft( FFTSide, FFTSide );
	cv::Mat spectrum( FFTSide, FFTSide, CV_32FC2 );
	fft.ForwardReal( p.Samples.ptr<float>(), static_cast<int>( p.Samples.step[0] ), spectrum.ptr<CComplex>(), static_cast<int>( spectrum.step[0] ) );
	cv::Mat expected;
	cv::dft( p.Samples, expected, cv::DFT_COMPLEX_OUTPUT );
	Require( cv::norm( spectrum, expected, cv::NORM_INF ) <= 1e-6 * cv::norm( expected, cv::NORM_INF ), "FFT" );
}

void WholeImageHistogram( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		Image::THistogram histogram;
		Image::CalculateWholeImageHistogram( ( gray ? p.GrayImage : p.RgbImage ).Ptr(), histogram );
		benchmark::DoNotOptimize( histogram );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

// A calculator made once and asked again: the counting alone, over the gray
// image's cached rows, without the sibling transformer that made them.
void RegionHistogramOfAMadeCalculator( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	const Image::CHistogramCalculator calculator( ( gray ? p.GrayImage : p.RgbImage ).Ptr() );
	const Twk::CPtr<Image::IRegion> region = RegionOf( { Twk::CRect( 0, 0, p.Gray.cols, p.Gray.rows ) } );
	Image::THistogram histogram;
	calculator.CalculateRegionHistogram( region.Ptr(), histogram );
	for( auto _ : state ) {
		calculator.CalculateRegionHistogram( region.Ptr(), histogram );
		benchmark::DoNotOptimize( histogram );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

// The RGB page first becomes its brightness, as the calculator's does.
void OpenCVCalcHist( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		if( gray ) {
			benchmark::DoNotOptimize( OpenCVHistogram( p.Gray ) );
		} else {
			cv::Mat brightness;
			cv::cvtColor( p.Rgb, brightness, cv::COLOR_BGR2GRAY );
			benchmark::DoNotOptimize( OpenCVHistogram( brightness ) );
		}
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

void GradientImage( benchmark::State& state )
{
	const CPages& p = Pages();
	for( auto _ : state ) {
		Image::THistogram inside;
		Image::THistogram outside;
		const Twk::CPtr<Image::IImage> levels = Image::GradientHelper::CalculateGradientImage( p.GrayImage.Ptr(), Twk::CRect(), inside, outside, false );
		benchmark::DoNotOptimize( levels.Ptr() );
	}
}

// 0: the same levels; 1: the two Sobel filters alone.
void OpenCVSobel( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool whole = state.range( 0 ) == 0;
	for( auto _ : state ) {
		if( whole ) {
			benchmark::DoNotOptimize( OpenCVGradientLevels( p.Gray ).data );
		} else {
			cv::Mat gx;
			cv::Mat gy;
			cv::Sobel( p.Gray, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE );
			cv::Sobel( p.Gray, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE );
			benchmark::DoNotOptimize( gx.data );
			benchmark::DoNotOptimize( gy.data );
		}
	}
	state.SetLabel( whole ? "levels" : "two filters" );
}

// 0: the full spectrum; 1: the non-redundant half (OpenCV's packed form).
void RealFFT( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool half = state.range( 0 ) == 1;
	Image::CFFTTwoDimensionalViaIPP fft( FFTSide, FFTSide );
	cv::Mat spectrum( half ? FFTSide / 2 + 1 : FFTSide, FFTSide, CV_32FC2 );
	const float* source = p.Samples.ptr<float>();
	const int step = static_cast<int>( p.Samples.step[0] );
	for( auto _ : state ) {
		if( half ) {
			fft.ForwardRealHalf( source, step, spectrum.ptr<CComplex>(), static_cast<int>( spectrum.step[0] ) );
		} else {
			fft.ForwardReal( source, step, spectrum.ptr<CComplex>(), static_cast<int>( spectrum.step[0] ) );
		}
		benchmark::DoNotOptimize( spectrum.data );
	}
	state.SetLabel( half ? "half" : "full" );
}

void OpenCVDft( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool half = state.range( 0 ) == 1;
	cv::Mat spectrum;
	for( auto _ : state ) {
		cv::dft( p.Samples, spectrum, half ? 0 : cv::DFT_COMPLEX_OUTPUT );
		benchmark::DoNotOptimize( spectrum.data );
	}
	state.SetLabel( half ? "half" : "full" );
}

} // namespace

// 1: gray, 0: RGB.
BENCHMARK( WholeImageHistogram )->Arg( 1 )->Arg( 0 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( RegionHistogramOfAMadeCalculator )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVCalcHist )->Arg( 1 )->Arg( 0 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( GradientImage )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVSobel )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( RealFFT )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVDft )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
