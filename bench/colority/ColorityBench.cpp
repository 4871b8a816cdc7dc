// The colority map of a 300-dpi A4 colour page (text set in a font on cream
// paper, a red stamp, a blue signature) beside cv::cvtColor to YCrCb followed
// by a 3 x 3 cv::blur, the same conversion and smoothing of chroma; and the
// whole colority layers split with its main steps. The map's gray level is
// checked against OpenCV's luma first; OpenCV's times are whole-process CPU
// beside the wall time.
#include "image/module/Image.h"
#include "image/color/ColorityLayersSplitter.h"
#include "image/toolkit/ColorityMap.h"
#include "image/transform/GrayConnectedComponents.h"
#include "tests/colority/ColorityFixtures.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace ColorityTests;

struct CPage {
	cv::Mat Bgr;
	Twk::CPtr<Image::IImage> Image;
	Twk::CPtr<Image::IImage> Grayness;
	Twk::CPtr<Image::IImage> Colority;
	Twk::CPtr<Image::IImage> GrayLevel;

	CPage() : Bgr( ColorPage( 1 ).Bgr ), Image( RasterImage( Bgr ) )
	{
		Image::ColorityMap builder;
		Image::ColorityMap::Build( builder, Image.Ptr(), Grayness, Colority, GrayLevel );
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

using BenchSupport::Require;

cv::Mat OpenCVSmoothedYCrCb( const cv::Mat& bgr )
{
	cv::Mat ycrcb;
	cv::cvtColor( bgr, ycrcb, cv::COLOR_BGR2YCrCb );
	cv::Mat smoothed;
	cv::blur( ycrcb, smoothed, cv::Size( 3, 3 ), cv::Point( -1, -1 ), cv::BORDER_REPLICATE );
	return smoothed;
}

void CheckOutputs()
{
	const CPage& p = Page();
	cv::Mat ycrcb;
	cv::cvtColor( p.Bgr, ycrcb, cv::COLOR_BGR2YCrCb );
	cv::Mat luma;
	cv::extractChannel( ycrcb, luma, 0 );
	cv::Mat level = ImageMat( p.GrayLevel.Ptr() );
	cv::Mat ours = 255 - level;
	Require( cv::norm( ours, luma, cv::NORM_INF ) <= 1, "luma" );
	Require( cv::countNonZero( ImageMat( p.Colority.Ptr() ) >= 40 ) > 1000, "colour objects" );
}

void ColorityMapBuild( benchmark::State& state )
{
	const CPage& p = Page();
	Image::ColorityMap builder;
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> grayness;
		Twk::CPtr<Image::IImage> colority;
		Twk::CPtr<Image::IImage> grayLevel;
		Image::ColorityMap::Build( builder, p.Image.Ptr(), grayness, colority, grayLevel );
		benchmark::DoNotOptimize( colority.Ptr() );
	}
}

void OpenCVYCrCbAndBlur( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVSmoothedYCrCb( p.Bgr ).data );
	}
}

// 0: every colour (with the background suppression); 1: the red code.
void Split( benchmark::State& state )
{
	const CPage& p = Page();
	const auto params = Twk::CreateObject<Image::IColorityLayersSplittingParams>( u"Image.ColorityLayersSplittingParams" );
	if( state.range( 0 ) == 1 ) {
		params->SetColorities( { 0 } );
	}
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> gray;
		Twk::CPtr<Image::IImage> color;
		Twk::CPtr<Image::IImage> cleaned;
		Image::CColorityLayersSplitter::Split( p.Image.Ptr(), params.Ptr(), gray, color, cleaned );
		benchmark::DoNotOptimize( color.Ptr() );
	}
	state.SetLabel( state.range( 0 ) == 1 ? "red code" : "all colours" );
}

// Steps of the split. 0: the background suppression; 1: the colority
// components; 2: the grayness components.
void SplitStep( benchmark::State& state )
{
	const CPage& p = Page();
	const Image::CColorityConnectivityChecker colorityChecker;
	const Image::CGraynessConnectivityChecker graynessChecker;
	for( auto _ : state ) {
		switch( state.range( 0 ) ) {
			case 0:
				benchmark::DoNotOptimize( Image::CColorityLayersSplitter::SuppressBackground( p.Image.Ptr(), p.Colority.Ptr() ).Ptr() );
				break;
			case 1: {
				Image::CGrayComponents components;
				Image::FindConnectedComponents( p.Colority.Ptr(), &colorityChecker, components );
				benchmark::DoNotOptimize( components.Count() );
				break;
			}
			default: {
				Image::CGrayComponents components;
				Image::FindConnectedComponents( p.Grayness.Ptr(), &graynessChecker, components );
				benchmark::DoNotOptimize( components.Count() );
				break;
			}
		}
	}
	const char* labels[] = { "background suppression", "colority components", "grayness components" };
	state.SetLabel( labels[state.range( 0 )] );
}

} // namespace

BENCHMARK( ColorityMapBuild )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVYCrCbAndBlur )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( Split )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( SplitStep )->Arg( 0 )->Arg( 1 )->Arg( 2 )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { page.reset(); } );
}
