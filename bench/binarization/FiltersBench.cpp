// The texture smoother and inpainting on 300-dpi A4 pages. Smoothing: the
// degraded text page of the binarization benchmark (noise, ramp, shadow) as
// gray and as tinted RGB, on 1, 2 and 4 threads, beside cv::bilateralFilter
// (d 3, sigma colour 30, space 3) on one thread and on OpenCV's own. Inpainting:
// the middle quarter (877 full-width rows) of an A4 page of text set in a font
// over a smooth shading, the dilated text as the mask, in the three mask
// preparations and in RGB on 1 and 3 threads, beside cv::inpaint (Telea and
// Navier-Stokes, radius 3). Before timing, every
// threaded result is checked equal to one thread's and the fills' PSNR
// against the clean background is shown. Whole-process CPU time and wall time.
#include "image/binarization/Inpainting.h"
#include "image/binarization/TextureSmoother.h"
#include "image/module/ImageServices.h"
#include "image/transform/Algorithm.h"

#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace BinarizationTests;
using TransformTests::BlackWhiteImage;
using TransformTests::SameMat;

// The rows of the text page that the inpainting benchmarks fill: OpenCV's
// inpainting takes minutes for a whole page (INPAINT_ROWS=3508 asks for it).
cv::Rect InpaintedRows()
{
	const char* rows = std::getenv( "INPAINT_ROWS" );
	const int height = std::clamp( rows != nullptr ? std::atoi( rows ) : 877, 1, TextPages::A4Height );
	return cv::Rect( 0, ( TextPages::A4Height - height ) / 2, TextPages::A4Width, height );
}

struct CPages {
	cv::Mat Brightness;
	cv::Mat Rgb;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> Colour;
	// The inpainting page, its clean background and the mask of the text.
	cv::Mat TextPage;
	cv::Mat TextPageRgb;
	cv::Mat Clean;
	cv::Mat CleanRgb;
	cv::Mat Mask;
	Twk::CPtr<Image::IImage> TextGray;
	Twk::CPtr<Image::IImage> TextColour;
	Twk::CPtr<Image::IImage> TextMask;

	CPages()
	{
		Brightness = BrightnessMat( DegradedA4Page() );
		Rgb = Tinted( Brightness );
		Gray = GrayPage( Brightness );
		Colour = RasterImage( Rgb );

		const TextPages::CTextPage& text = TextPages::CachedTextPage( 5 );
		cv::Mat ink;
		cv::Mat( text.Height, text.Width, CV_8UC1, const_cast<uint8_t*>( text.Ink.data() ) )( InpaintedRows() ).convertTo( ink, CV_64FC1, 1.0 / 255 );
		cv::Mat background( ink.size(), CV_64FC1 );
		for( int y = 0; y < background.rows; y++ ) {
			for( int x = 0; x < background.cols; x++ ) {
				const double u = static_cast<double>( x ) / background.cols;
				const double v = static_cast<double>( y ) / background.rows;
				background.at<double>( y, x ) = 170 + 40 * std::sin( 5.0 * u + 1.0 ) * std::cos( 3.5 * v ) + 25 * std::sin( 9.0 * v + 2.0 * u );
			}
		}
		cv::Mat brightness;
		cv::Mat( background.mul( 1 - ink ) + 20 * ink ).convertTo( brightness, CV_8UC1 );
		background.convertTo( Clean, CV_8UC1 );
		cv::subtract( cv::Scalar( 255 ), brightness, TextPage );
		cv::subtract( cv::Scalar( 255 ), Clean, Clean );
		TextPageRgb = Tinted( brightness );
		cv::Mat cleanBrightness;
		background.convertTo( cleanBrightness, CV_8UC1 );
		CleanRgb = Tinted( cleanBrightness );
		cv::dilate( ink > 0, Mask, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 5, 5 ) ) );
		TextGray = RasterImage( TextPage );
		TextColour = RasterImage( TextPageRgb );
		TextMask = BlackWhiteImage( Mask );
	}

	static cv::Mat Tinted( const cv::Mat& brightness )
	{
		std::vector<cv::Mat> channels{ brightness * 0.8, brightness, brightness * 0.9 + 20 };
		cv::Mat bgr;
		cv::merge( channels, bgr );
		return bgr;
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

Twk::CPtr<Image::IImage> Smooth( Image::IImage* image, int threads )
{
	const Twk::CPtr<Image::ITextureSmootherParams> params = Twk::CreateObject<Image::ITextureSmootherParams>( u"Image.TextureSmootherParams" );
	params->SetThreadCount( threads );
	return Apply( u"Image.TextureSmoother", image, params.Ptr() );
}

Twk::CPtr<Image::IImage> InpaintPage( Image::IImage* image, int mode, int threads )
{
	return Image::Inpaint( Image::GetImageServices().Ptr(), image, Pages().TextMask.Ptr(), false, mode, threads );
}

cv::Mat CvInpaint( const cv::Mat& page, int method )
{
	cv::Mat result;
	cv::inpaint( page, Pages().Mask, result, 3, method );
	return result;
}

double psnr[7] = {};

void Check( bool same, const char* what )
{
	if( !same ) {
		std::fprintf( stderr, "%s differ\n", what );
		std::abort();
	}
}

void CheckOutputs()
{
	for( Image::IImage* image : { Pages().Gray.Ptr(), Pages().Colour.Ptr() } ) {
		const cv::Mat one = ImageMat( Smooth( image, 1 ).Ptr() );
		Check( SameMat( ImageMat( Smooth( image, 2 ).Ptr() ), one ), "smoothing on 2 threads and on 1" );
		Check( SameMat( ImageMat( Smooth( image, 4 ).Ptr() ), one ), "smoothing on 4 threads and on 1" );
	}
	const cv::Mat colourOne = ImageMat( InpaintPage( Pages().TextColour.Ptr(), 1, 1 ).Ptr() );
	Check( SameMat( ImageMat( InpaintPage( Pages().TextColour.Ptr(), 1, 3 ).Ptr() ), colourOne ), "colour inpainting on 3 threads and on 1" );
	for( int mode = 0; mode < 3; mode++ ) {
		psnr[mode] = cv::PSNR( ImageMat( InpaintPage( Pages().TextGray.Ptr(), mode, 1 ).Ptr() ), Pages().Clean );
	}
	psnr[3] = cv::PSNR( colourOne, Pages().CleanRgb );
	psnr[4] = cv::PSNR( CvInpaint( Pages().TextPage, cv::INPAINT_TELEA ), Pages().Clean );
	psnr[5] = cv::PSNR( CvInpaint( Pages().TextPage, cv::INPAINT_NS ), Pages().Clean );
	psnr[6] = cv::PSNR( Pages().TextPage, Pages().Clean );
	std::printf( "PSNR dB against the clean page: ours mode 0 %.2f, 1 %.2f, 2 %.2f, RGB mode 1 %.2f; Telea %.2f, NS %.2f; the page itself %.2f\n",
		psnr[0], psnr[1], psnr[2], psnr[3], psnr[4], psnr[5], psnr[6] );
}

void SmoothGray( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = Smooth( Pages().Gray.Ptr(), static_cast<int>( state.range( 0 ) ) );
		benchmark::DoNotOptimize( result );
	}
}

void SmoothColour( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = Smooth( Pages().Colour.Ptr(), static_cast<int>( state.range( 0 ) ) );
		benchmark::DoNotOptimize( result );
	}
}

// Argument: OpenCV's threads, 0 for its own default.
void Bilateral( benchmark::State& state, bool colour )
{
	cv::setNumThreads( state.range( 0 ) == 0 ? -1 : static_cast<int>( state.range( 0 ) ) );
	const cv::Mat& source = colour ? Pages().Rgb : Pages().Brightness;
	for( auto _ : state ) {
		cv::Mat result;
		cv::bilateralFilter( source, result, 3, 30, 3 );
		benchmark::DoNotOptimize( result.data );
	}
	cv::setNumThreads( -1 );
}

void BilateralGray( benchmark::State& state )
{
	Bilateral( state, false );
}

void BilateralColour( benchmark::State& state )
{
	Bilateral( state, true );
}

void InpaintGray( benchmark::State& state )
{
	const int mode = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = InpaintPage( Pages().TextGray.Ptr(), mode, 1 );
		benchmark::DoNotOptimize( result );
	}
	state.counters["PSNR"] = psnr[mode];
}

void InpaintColour( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = InpaintPage( Pages().TextColour.Ptr(), 1, static_cast<int>( state.range( 0 ) ) );
		benchmark::DoNotOptimize( result );
	}
	state.counters["PSNR"] = psnr[3];
}

void OpenCVInpaint( benchmark::State& state )
{
	const int method = state.range( 0 ) == 0 ? cv::INPAINT_TELEA : cv::INPAINT_NS;
	for( auto _ : state ) {
		cv::Mat result = CvInpaint( Pages().TextPage, method );
		benchmark::DoNotOptimize( result.data );
	}
	state.counters["PSNR"] = psnr[state.range( 0 ) == 0 ? 4 : 5];
}

BENCHMARK( SmoothGray )->Arg( 1 )->Arg( 2 )->Arg( 4 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( BilateralGray )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( SmoothColour )->Arg( 1 )->Arg( 2 )->Arg( 4 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( BilateralColour )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( InpaintGray )->Arg( 0 )->Arg( 1 )->Arg( 2 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( InpaintColour )->Arg( 1 )->Arg( 3 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
// One iteration: a page takes it tens of seconds.
BENCHMARK( OpenCVInpaint )->Arg( 0 )->Arg( 1 )->Iterations( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
