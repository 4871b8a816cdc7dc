// The pixel filters on the degraded 300-dpi A4 text page of the binarization
// benchmark (gray, and tinted RGB for blending): a 5 x 5 convolution beside
// cv::filter2D, the difference of Gaussians (sigmas 1.0 and 0.7, every line
// read) beside two cv::GaussianBlur and a saturating subtraction, blending
// (weight 0.3) beside cv::addWeighted (its gamma set so that it rounds down
// as the blending does), and Otsu's threshold beside cv::threshold
// (THRESH_OTSU, which also writes the thresholded page). Outputs are checked
// equal before timing. Whole-process CPU time and wall time.
#include "image/filters/DOGFilter.h"
#include "image/filters/GrayConvolutionTransformer.h"
#include "image/filters/ImageBlending.h"
#include "image/filters/OtsuThresholdFinder.h"
#include "image/transform/ImageTransformer.h"

#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace BinarizationTests;
using TransformTests::SameMat;

// The outer product of 1 4 6 4 1 with itself, except that the centre is -36 instead of 36, so the
// weights sum to 184, not 256. The negative centre makes some sums fall below zero: a lone 255 on
// zeros gives about -35.9, which exercises the clamp at 0.
const std::vector<double> Kernel5 = { 1, 4, 6, 4, 1, 4, 16, 24, 16, 4, 6, 24, -36, 24, 6, 4, 16, 24, 16, 4, 1, 4, 6, 4, 1 };
constexpr double Weight = 0.3;

// Inputs and parameter objects shared by both sides of each comparison, built once so that the
// timed functions only read them.
struct CPages {
	cv::Mat Gray;
	cv::Mat Rgb;
	cv::Mat OtherRgb;
	Twk::CPtr<Image::IImage> GrayImage;
	Twk::CPtr<Image::IImage> RgbImage;
	Twk::CPtr<Image::IImage> OtherRgbImage;
	cv::Mat CvKernel;
	Twk::CPtr<Image::IGrayConvolutionTransformerParams> Kernel;
	Twk::CPtr<Image::IDOGFilterParams> Sigmas;
	Twk::CPtr<Image::IImageBlendingParams> Blending;

	CPages()
	{
		const cv::Mat brightness = BrightnessMat( DegradedA4Page() );
		cv::subtract( cv::Scalar( 255 ), brightness, Gray );
		GrayImage = RasterImage( Gray );
		cv::cvtColor( brightness, Rgb, cv::COLOR_GRAY2BGR );
		// Scales channel 0 by 200/255 to 255/255, in a ramp that repeats every 56 columns, so that
		// the channels differ: 255 in column 10 becomes 210. Each pixel depends only on itself and
		// its column, as forEach may run in parallel.
		Rgb.forEach<cv::Vec3b>( []( cv::Vec3b& p, const int* at ) { p[0] = static_cast<uint8_t>( p[0] * ( 200 + at[1] % 56 ) / 255 ); } );
		cv::flip( Rgb, OtherRgb, 0 );
		RgbImage = RasterImage( Rgb );
		OtherRgbImage = RasterImage( OtherRgb );
		std::vector<double> scaled;
		// Dividing by 256 is exact in binary floating point, which the exact sums in CheckOutputs
		// rely on.
		for( const double v : Kernel5 ) {
			scaled.push_back( v / 256 );
		}
		Kernel = Twk::CreateObject<Image::IGrayConvolutionTransformerParams>( u"Image.GrayConvolutionTransformerParams" );
		Kernel->SetKernel( Twk::CArray<double>( scaled.begin(), scaled.end() ), 5, 5 );
		CvKernel = cv::Mat( 5, 5, CV_64F );
		// filter2D correlates rather than convolves, so the kernel is turned by 180 degrees: entry
		// 0 goes to (4, 4), entry 24 to (0, 0). Kernel5 is unchanged by this turn, but an
		// asymmetric kernel would need it.
		for( int i = 0; i < 25; i++ ) {
			CvKernel.at<double>( 4 - i / 5, 4 - i % 5 ) = scaled[static_cast<size_t>( i )];
		}
		// No sigmas are set, so the object's defaults have to match the 1.0 and 0.7 in CvDog for
		// the check to pass.
		Sigmas = Twk::CreateObject<Image::IDOGFilterParams>( u"Image.DOGFilterParams" );
		Blending = Twk::CreateObject<Image::IImageBlendingParams>( u"Image.ImageBlendingParamsClass" );
		Blending->SetWeight( Weight );
	}
};

std::unique_ptr<CPages> pages;

// Builds the pages on the first call, which comes from CheckOutputs, so the setup stays out of the
// timed loops.
CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

Twk::CPtr<Image::IImage> Convolve()
{
	return Twk::CreateObject<Image::IImageTransformer>( u"Image.GrayConvolutionTransformer" )
		->Transform( Pages().GrayImage.Ptr(), Pages().Kernel.Ptr(), nullptr );
}

// The replicated border matters: with filter2D's default, mirrored border, pixels within two of
// the edge could differ from the reference.
cv::Mat CvConvolve()
{
	cv::Mat out;
	cv::filter2D( Pages().Gray, out, CV_8U, Pages().CvKernel, cv::Point( 2, 2 ), 0, cv::BORDER_REPLICATE );
	return out;
}

// Copying the result into a matrix is part of the timed work here, whereas Convolve and Blend
// return the image itself.
cv::Mat Dog()
{
	const Twk::CPtr<Image::IImage> result =
		Twk::CreateObject<Image::IImageTransformer>( u"Image.DOGFilterTransformer" )->Transform( Pages().GrayImage.Ptr(), Pages().Sigmas.Ptr(), nullptr );
	return ImageMat( result.Ptr() );
}

cv::Mat CvDog()
{
	cv::Mat first, second, difference, out;
	cv::GaussianBlur( Pages().Gray, first, cv::Size(), 1.0, 1.0 );
	cv::GaussianBlur( Pages().Gray, second, cv::Size(), 0.7, 0.7 );
	// The signed 16-bit difference keeps negative values until 128 is added; an 8-bit one would
	// cut them to 0 first. Blurs of 100 and 180 give -80, then 48; 250 and 50 give 200, then 328,
	// saturated to 255.
	cv::subtract( first, second, difference, cv::noArray(), CV_16S );
	difference.convertTo( out, CV_8U, 1, 128 );
	return out;
}

Twk::CPtr<Image::IImage> Blend()
{
	return Twk::CreateObject<Image::IImageBlending>( u"Image.Blending" )
		->Blend( Pages().RgbImage.Ptr(), Pages().OtherRgbImage.Ptr(), Pages().Blending.Ptr() );
}

cv::Mat CvBlend()
{
	// The weight in 256ths: 0.3 * 256 = 76.8 rounds to 77, so w = 0.30078125.
	const double w = std::round( Weight * 256 ) / 256;
	cv::Mat out;
	// Sums are multiples of 1/256, and addWeighted rounds to nearest. Subtracting a half turns
	// that into rounding down, and the extra 1/512 keeps whole sums off a tie. Pixels 10 and 20
	// give 4350/256 = 16.99, shifted to 16.49, hence 16.
	cv::addWeighted( Pages().Rgb, w, Pages().OtherRgb, 1 - w, -0.5 + 1.0 / 512, out );
	return out;
}

Image::COtsuThresholdResult Otsu()
{
	Image::COtsuThresholdResult result;
	Twk::CreateObject<Image::IOtsuThresholdFinder>( u"Image.OtsuThresholdFinder" )->Find( result, Pages().GrayImage.Ptr() );
	return result;
}

void CheckOutputs()
{
	// The weights are multiples of 1/256, so double sums are exact: the
	// convolution is checked against filter2D's double sums rounded half away
	// from zero, and filter2D's 8-bit result (halves to even) within 1.
	const cv::Mat ours = ImageMat( Convolve().Ptr() );
	cv::Mat source, sums, reference;
	Pages().Gray.convertTo( source, CV_64F );
	cv::filter2D( source, sums, CV_64F, Pages().CvKernel, cv::Point( 2, 2 ), 0, cv::BORDER_REPLICATE );
	// Rounds before clamping: 2.5 becomes 3, where halves to even would give 2, and -35.9 becomes
	// -36, then 0. The later conversion to 8 bits therefore has nothing left to round.
	sums.forEach<double>( []( double& v, const int* ) { v = std::clamp( std::trunc( v > 0 ? v + 0.5 : v - 0.5 ), 0.0, 255.0 ); } );
	sums.convertTo( reference, CV_8U );
	cv::Mat thresholded;
	// All checks are evaluated before any is reported, so one run lists every failure by its index
	// here. With THRESH_OTSU, cv::threshold ignores the 0 passed in and returns the threshold it
	// found.
	const bool checks[] = { SameMat( ours, reference ), cv::norm( ours, CvConvolve(), cv::NORM_INF ) <= 1, SameMat( Dog(), CvDog() ),
		SameMat( ImageMat( Blend().Ptr() ), CvBlend() ),
		Otsu().Threshold == static_cast<int>( cv::threshold( Pages().Gray, thresholded, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU ) ) };
	bool same = true;
	for( size_t i = 0; i < std::size( checks ); i++ ) {
		if( !checks[i] ) {
			std::fprintf( stderr, "check %zu failed\n", i );
			same = false;
		}
	}
	if( !same ) {
		std::fprintf( stderr, "outputs differ from OpenCV's\n" );
		std::exit( 1 );
	}
}

void Convolution( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Convolve() );
	}
}
// The output matrix is a temporary, so its allocation and release are timed in each iteration.
void OpenCVFilter2D( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CvConvolve().data );
	}
}
void DifferenceOfGaussians( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Dog().data );
	}
}
void OpenCVGaussianDifference( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CvDog().data );
	}
}
void Blending( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Blend() );
	}
}
void OpenCVAddWeighted( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CvBlend().data );
	}
}
void OtsuThreshold( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Otsu() );
	}
}
void OpenCVOtsu( benchmark::State& state )
{
	// Declared outside the loop, so its buffer is allocated once and reused by later iterations.
	cv::Mat out;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( cv::threshold( Pages().Gray, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU ) );
	}
}

// Process CPU time includes worker threads on either side; real time decides how many iterations
// run.
BENCHMARK( Convolution )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVFilter2D )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( DifferenceOfGaussians )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVGaussianDifference )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( Blending )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVAddWeighted )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OtsuThreshold )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVOtsu )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main( int argc, char** argv )
{
	// CheckOutputs exits the process on a mismatch, so returning true is its only other outcome.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
