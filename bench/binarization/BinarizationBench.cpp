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
//
// The main binarizer also on a shadowed A4 page (the test pages' "combined":
// two margins in a vignette, a shadow band, a lid's edge, show-through,
// stains, uneven light, blur 1.1, noise 7), beside cv::adaptiveThreshold and
// Sauvola (k 0.2) over integral images, and on both pages with its stages
// run in order without the smooth background (the map completed by the
// cells' tables alone, as before): that road with the background is checked
// equal to the binarizer's result first; and the smooth background's step
// alone on the shadowed page's map. The context line "simd" names the
// processor's vector level.
#include "image/binarization/MainBinarizer.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

struct CShadowedPage {
	const TextPages::CDegradedPage& Page;
	cv::Mat Brightness;
	Twk::CPtr<Image::IImage> Gray;

	explicit CShadowedPage( const TextPages::CDegradedPage& page ) : Page( page ), Brightness( BrightnessMat( page ) ), Gray( GrayPage( Brightness ) ) {}
};

std::unique_ptr<CShadowedPage> shadowed;

const CShadowedPage& Shadowed()
{
	if( shadowed == nullptr ) {
		const auto& list = TextPages::ShadowedDegradations();
		const size_t combined = static_cast<size_t>(
			std::find_if( list.begin(), list.end(), []( const TextPages::CDegradation& d ) { return d.Name == "combined"; } ) - list.begin() );
		shadowed = std::make_unique<CShadowedPage>( TextPages::ShadowedDegradedPage( combined ) );
	}
	return *shadowed;
}

// The binarizer's stages in the order of its Transform on a gray page with
// text edges and the default parameters, with or without the smooth
// background before the cells' tables.
Twk::CPtr<Image::IImage> MainBinarizerStages( Image::IImage* source, bool background )
{
	const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
	binarizer->SetUp( source, DefaultParams().Ptr() );
	const Twk::CPtr<Image::IImage> work = Image::InvertImage( source, nullptr, nullptr );
	const Twk::CPtr<Image::IImage> smoothed = Image::CTextureSmoothFilter( work.Ptr() ).Smooth( false );
	binarizer->FindEdgeObjects( smoothed.Ptr() );
	binarizer->MarkTwoSidedEdges( smoothed.Ptr() );
	binarizer->PairOneSidedEdges();
	binarizer->MarkThinTextRows( true );
	binarizer->ComputeTextEdgeMeans( work.Ptr(), smoothed.Ptr() );
	for( Image::CEdgeObject* object = binarizer->EdgeObjects().Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		if( object->BinarizerDecision == 1 ) {
			object->LevelSum = 0;
		}
	}
	binarizer->ComputeTwoSidedMeans( smoothed.Ptr() );
	Image::CThresholdMap map = binarizer->BuildThresholdMap( smoothed.Ptr() );
	binarizer->CompleteCellTables();
	if( background ) {
		binarizer->FillBackgroundPoints( smoothed.Ptr(), map );
	}
	binarizer->FillMapFromCells( smoothed.Ptr(), Image::CMainBinarizer::HasFewGrayLevels( work.Ptr() ), map );
	Image::FillMapGaps( map );
	binarizer->RaiseMapAtTwoSidedEdges( map );
	return binarizer->MakeBlackWhiteImage( work.Ptr(), smoothed.Ptr(), map );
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
// Main after and before on the page, then on the shadowed page; adaptive
// and Sauvola (k 0.2) on the shadowed page.
double mainQualities[4] = {};
double shadowedPeers[2] = {};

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
	// The stages in order give the binarizer's result.
	for( Image::IImage* gray : { Page().Gray.Ptr(), Shadowed().Gray.Ptr() } ) {
		BenchSupport::Require( TransformTests::SameMat( ImageMat( MainBinarizerStages( gray, true ).Ptr() ), ImageMat( MainBinarization( gray ).Ptr() ) ),
			"the main binarizer's stages in order and its result" );
	}
	const std::vector<uint8_t>& truth = Shadowed().Page.Truth;
	mainQualities[0] = qualities[0];
	mainQualities[1] = FMeasure( MaskOf( MainBinarizerStages( Page().Gray.Ptr(), false ).Ptr() ) );
	mainQualities[2] = TextPages::MeasureBinarization( MaskOf( MainBinarization( Shadowed().Gray.Ptr() ).Ptr() ), truth ).FMeasure;
	mainQualities[3] = TextPages::MeasureBinarization( MaskOf( MainBinarizerStages( Shadowed().Gray.Ptr(), false ).Ptr() ), truth ).FMeasure;
	shadowedPeers[0] = TextPages::MeasureBinarization( MaskOf( AdaptiveMask( Shadowed().Brightness ) ), truth ).FMeasure;
	shadowedPeers[1] = TextPages::MeasureBinarization( MaskOf( SauvolaMask( Shadowed().Brightness, 31, 0.2 ) ), truth ).FMeasure;
	// The processor's vector level; the binarizer's kernels are SSE2 and SSSE3.
	__builtin_cpu_init();
	const char* level = __builtin_cpu_supports( "avx512bw" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE2";
	benchmark::AddCustomContext( "simd", std::string( level ) + " processor; SSE2/SSSE3 kernels" );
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

void MainBinarizerWithoutBackground( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarizerStages( Page().Gray.Ptr(), false );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = mainQualities[1];
}

void MainBinarizerStagesInOrder( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarizerStages( Page().Gray.Ptr(), true );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = mainQualities[0];
}

void ShadowedMainBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarization( Shadowed().Gray.Ptr() );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = mainQualities[2];
}

void ShadowedMainBinarizerStagesInOrder( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarizerStages( Shadowed().Gray.Ptr(), true );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = mainQualities[2];
}

void ShadowedMainBinarizerWithoutBackground( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarizerStages( Shadowed().Gray.Ptr(), false );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = mainQualities[3];
}

// The smooth background alone on the shadowed page's map as the tables find it.
void ShadowedBackgroundPoints( benchmark::State& state )
{
	const Twk::CPtr<Image::CMainBinarizer> binarizer( new Image::CMainBinarizer );
	Image::IImage* source = Shadowed().Gray.Ptr();
	binarizer->SetUp( source, DefaultParams().Ptr() );
	const Twk::CPtr<Image::IImage> work = Image::InvertImage( source, nullptr, nullptr );
	const Twk::CPtr<Image::IImage> smoothed = Image::CTextureSmoothFilter( work.Ptr() ).Smooth( false );
	binarizer->FindEdgeObjects( smoothed.Ptr() );
	binarizer->ComputeTextEdgeMeans( work.Ptr(), smoothed.Ptr() );
	const Image::CThresholdMap built = binarizer->BuildThresholdMap( smoothed.Ptr() );
	for( auto _ : state ) {
		Image::CThresholdMap map = built;
		binarizer->FillBackgroundPoints( smoothed.Ptr(), map );
		benchmark::DoNotOptimize( map.Points.data() );
	}
}

void ShadowedOpenCVAdaptiveThreshold( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = AdaptiveMask( Shadowed().Brightness );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = shadowedPeers[0];
}

void ShadowedSauvola( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = SauvolaMask( Shadowed().Brightness, 31, 0.2 );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = shadowedPeers[1];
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
BENCHMARK( MainBinarizerStagesInOrder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( MainBinarizerWithoutBackground )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedMainBinarizer )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedMainBinarizerStagesInOrder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedMainBinarizerWithoutBackground )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedBackgroundPoints )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedOpenCVAdaptiveThreshold )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( ShadowedSauvola )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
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
		argc, argv, [] { CheckOutputs(); return true; },
		[] {
			page.reset();
			shadowed.reset();
		} );
}
