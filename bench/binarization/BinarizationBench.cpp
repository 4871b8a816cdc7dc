// Binarization of a degraded 300-dpi A4 text page (10 pt, ink 80 levels below
// the paper, a light ramp and a shadow, blur 0.8, noise 8): the main
// binarizer (gray page in, black-white page out, its conversions included),
// the fast binarizer and the texture smoothing filter alone, beside
// cv::threshold with Otsu, cv::adaptiveThreshold and Leptonica's
// pixSauvolaBinarize (window 31, k 0.34) on the page's brightness; and the
// old binarizer (the analysis of the gray page and every row of its lazy
// result read). Every result is made afresh; each one's F-measure
// against the page's ground truth is checked once before timing and shown
// as a counter. Whole-process CPU time, so that threaded peers are counted
// in full.
//
// The main binarizer also on a shadowed A4 page (the test pages' "combined":
// two margins in a vignette, a shadow band, a lid's edge, show-through,
// stains, uneven light, blur 1.1, noise 7), beside cv::adaptiveThreshold and
// pixSauvolaBinarize (k 0.2), and on both pages with its stages
// run in order without the smooth background (the map completed by the
// cells' tables alone, as before): that road with the background is checked
// equal to the binarizer's result first; and the smooth background's step
// alone on the shadowed page's map.
//
// The main and fast binarizers on the analysis page (two columns, a photo
// block and a ruled table, degraded) beside cv::adaptiveThreshold and
// pixSauvolaBinarize. Every benchmark runs in interleaved rounds (min and
// median); the ratios of ours over the peers are printed at the end, with
// the processor's vector level.
#include "image/binarization/MainBinarizer.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include "bench/support/AnalysisPage.h"
#include "bench/support/BenchMain.h"
#include "bench/support/Rounds.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace BinarizationTests;

// The brightness as a Leptonica image (0 dark).
PIX* PixOf( const cv::Mat& brightness )
{
	PIX* pix = pixCreate( brightness.cols, brightness.rows, 8 );
	l_uint32* data = pixGetData( pix );
	const int words = pixGetWpl( pix );
	for( int y = 0; y < brightness.rows; y++ ) {
		const uint8_t* row = brightness.ptr<uint8_t>( y );
		l_uint32* line = data + static_cast<ptrdiff_t>( y ) * words;
		for( int x = 0; x < brightness.cols; x++ ) {
			SET_DATA_BYTE( line, x, row[x] );
		}
	}
	pixSetResolution( pix, 300, 300 );
	return pix;
}

// pixSauvolaBinarize over a 31 x 31 window with a border added, so that the
// result has the page's size: 1 for black.
PIX* LeptonicaSauvola( PIX* brightness, double k )
{
	PIX* black = nullptr;
	if( pixSauvolaBinarize( brightness, 15, static_cast<l_float32>( k ), 1, nullptr, nullptr, nullptr, &black ) != 0 ) {
		std::fprintf( stderr, "pixSauvolaBinarize failed\n" );
		std::abort();
	}
	return black;
}

std::vector<uint8_t> PixMask( PIX* black )
{
	const int width = static_cast<int>( pixGetWidth( black ) );
	const int height = static_cast<int>( pixGetHeight( black ) );
	std::vector<uint8_t> mask( static_cast<size_t>( width ) * static_cast<size_t>( height ) );
	const l_uint32* data = pixGetData( black );
	const int words = pixGetWpl( black );
	for( int y = 0; y < height; y++ ) {
		const l_uint32* line = data + static_cast<ptrdiff_t>( y ) * words;
		for( int x = 0; x < width; x++ ) {
			mask[static_cast<size_t>( y ) * static_cast<size_t>( width ) + static_cast<size_t>( x )] = static_cast<uint8_t>( GET_DATA_BIT( line, x ) );
		}
	}
	return mask;
}

std::vector<uint8_t> LeptonicaSauvolaMask( PIX* brightness, double k )
{
	PIX* black = LeptonicaSauvola( brightness, k );
	std::vector<uint8_t> mask = PixMask( black );
	pixDestroy( &black );
	return mask;
}

struct CPage {
	TextPages::CDegradedPage Page;
	cv::Mat Brightness;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> WorkImage;
	PIX* Pix = nullptr;

	CPage()
	{
		Page = DegradedA4Page();
		Brightness = BrightnessMat( Page );
		Gray = GrayPage( Brightness );
		WorkImage = RasterImage( Brightness );
		Pix = PixOf( Brightness );
	}
	~CPage() { pixDestroy( &Pix ); }
	CPage( const CPage& ) = delete;
	CPage& operator=( const CPage& ) = delete;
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
	PIX* Pix = nullptr;

	explicit CShadowedPage( const TextPages::CDegradedPage& page ) :
		Page( page ), Brightness( BrightnessMat( page ) ), Gray( GrayPage( Brightness ) ), Pix( PixOf( Brightness ) )
	{
	}
	~CShadowedPage() { pixDestroy( &Pix ); }
	CShadowedPage( const CShadowedPage& ) = delete;
	CShadowedPage& operator=( const CShadowedPage& ) = delete;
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

// The analysis page: two columns, a photo block and a ruled table.
struct CPhotoPage {
	BenchSupport::CAnalysisPage Page = BenchSupport::MakeAnalysisPage();
	Twk::CPtr<Image::IImage> Gray = GrayPage( Page.Brightness );
	PIX* Pix = PixOf( Page.Brightness );

	CPhotoPage() = default;
	~CPhotoPage() { pixDestroy( &Pix ); }
	CPhotoPage( const CPhotoPage& ) = delete;
	CPhotoPage& operator=( const CPhotoPage& ) = delete;
};

std::unique_ptr<CPhotoPage> photo;

const CPhotoPage& Photo()
{
	if( photo == nullptr ) {
		photo = std::make_unique<CPhotoPage>();
	}
	return *photo;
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
			return LeptonicaSauvolaMask( Page().Pix, 0.34 );
		default:
			return MaskOf( OldBinarization( Page().Gray.Ptr() ).Ptr() );
	}
}

constexpr int Methods = 6;
double qualities[Methods] = {};
// Main after and before on the page, then on the shadowed page; adaptive
// and Sauvola (k 0.2) on the shadowed page; main, fast, adaptive and
// Sauvola on the photo page.
double mainQualities[4] = {};
double shadowedPeers[2] = {};
double photoQualities[4] = {};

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
	shadowedPeers[1] = TextPages::MeasureBinarization( LeptonicaSauvolaMask( Shadowed().Pix, 0.2 ), truth ).FMeasure;
	const std::vector<uint8_t>& photoTruth = Photo().Page.Truth;
	photoQualities[0] = TextPages::MeasureBinarization( MaskOf( MainBinarization( Photo().Gray.Ptr() ).Ptr() ), photoTruth ).FMeasure;
	photoQualities[1] = TextPages::MeasureBinarization( MaskOf( FastBinarization( Photo().Gray.Ptr() ).Ptr() ), photoTruth ).FMeasure;
	photoQualities[2] = TextPages::MeasureBinarization( MaskOf( AdaptiveMask( Photo().Page.Brightness ) ), photoTruth ).FMeasure;
	photoQualities[3] = TextPages::MeasureBinarization( LeptonicaSauvolaMask( Photo().Pix, 0.34 ), photoTruth ).FMeasure;
	// The fast binarizer is Sauvola's test with k 0.34 too: it agrees with
	// Leptonica's away from the border that Leptonica mirrors.
	{
		const std::vector<uint8_t> ours = MaskOf( FastBinarization( Photo().Gray.Ptr() ).Ptr() );
		const std::vector<uint8_t> theirs = LeptonicaSauvolaMask( Photo().Pix, 0.34 );
		const int width = Photo().Page.Width;
		const int height = Photo().Page.Height;
		size_t differing = 0;
		size_t inside = 0;
		for( int y = 16; y < height - 16; y++ ) {
			for( int x = 16; x < width - 16; x++ ) {
				const size_t i = static_cast<size_t>( y ) * static_cast<size_t>( width ) + static_cast<size_t>( x );
				differing += ours[i] != theirs[i] ? 1 : 0;
				inside++;
			}
		}
		std::printf( "fast binarizer vs pixSauvolaBinarize inside the border: %zu of %zu pixels differ\n", differing, inside );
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
		benchmark::DoNotOptimize( map.Row( 0 ) );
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
		PIX* black = LeptonicaSauvola( Shadowed().Pix, 0.2 );
		benchmark::DoNotOptimize( black );
		pixDestroy( &black );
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
		PIX* black = LeptonicaSauvola( Page().Pix, 0.34 );
		benchmark::DoNotOptimize( black );
		pixDestroy( &black );
	}
	state.counters["F"] = qualities[4];
}

void PhotoMainBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = MainBinarization( Photo().Gray.Ptr() );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = photoQualities[0];
}

void PhotoFastBinarizer( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> result = FastBinarization( Photo().Gray.Ptr() );
		benchmark::DoNotOptimize( result );
	}
	state.counters["F"] = photoQualities[1];
}

void PhotoOpenCVAdaptiveThreshold( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat mask = AdaptiveMask( Photo().Page.Brightness );
		benchmark::DoNotOptimize( mask.data );
	}
	state.counters["F"] = photoQualities[2];
}

void PhotoLeptonicaSauvola( benchmark::State& state )
{
	for( auto _ : state ) {
		PIX* black = LeptonicaSauvola( Photo().Pix, 0.34 );
		benchmark::DoNotOptimize( black );
		pixDestroy( &black );
	}
	state.counters["F"] = photoQualities[3];
}

void Rounds( benchmark::internal::Benchmark* benchmark )
{
	BenchSupport::Rounds( benchmark );
}

BENCHMARK( MainBinarizer )->Apply( Rounds );
BENCHMARK( MainBinarizerStagesInOrder )->Apply( Rounds );
BENCHMARK( MainBinarizerWithoutBackground )->Apply( Rounds );
BENCHMARK( ShadowedMainBinarizer )->Apply( Rounds );
BENCHMARK( ShadowedMainBinarizerStagesInOrder )->Apply( Rounds );
BENCHMARK( ShadowedMainBinarizerWithoutBackground )->Apply( Rounds );
BENCHMARK( ShadowedBackgroundPoints )->Apply( Rounds );
BENCHMARK( ShadowedOpenCVAdaptiveThreshold )->Apply( Rounds );
BENCHMARK( ShadowedSauvola )->Apply( Rounds );
BENCHMARK( FastBinarizer )->Apply( Rounds );
BENCHMARK( TextureSmoothFilter )->Apply( Rounds );
BENCHMARK( OldBinarizer )->Apply( Rounds );
BENCHMARK( OpenCVOtsu )->Apply( Rounds );
BENCHMARK( OpenCVAdaptiveThreshold )->Apply( Rounds );
BENCHMARK( Sauvola )->Apply( Rounds );
BENCHMARK( PhotoMainBinarizer )->Apply( Rounds );
BENCHMARK( PhotoFastBinarizer )->Apply( Rounds );
BENCHMARK( PhotoOpenCVAdaptiveThreshold )->Apply( Rounds );
BENCHMARK( PhotoLeptonicaSauvola )->Apply( Rounds );

} // namespace

int main( int argc, char** argv )
{
	const std::vector<BenchSupport::CRatio> ratios = {
		{ "main binarizer / cv::adaptiveThreshold, photo page", "PhotoMainBinarizer", "PhotoOpenCVAdaptiveThreshold" },
		{ "main binarizer / pixSauvolaBinarize, photo page", "PhotoMainBinarizer", "PhotoLeptonicaSauvola" },
		{ "fast binarizer / cv::adaptiveThreshold, photo page", "PhotoFastBinarizer", "PhotoOpenCVAdaptiveThreshold" },
		{ "fast binarizer / pixSauvolaBinarize, photo page", "PhotoFastBinarizer", "PhotoLeptonicaSauvola" },
		{ "main binarizer / cv::adaptiveThreshold, degraded page", "MainBinarizer", "OpenCVAdaptiveThreshold" },
		{ "main binarizer / pixSauvolaBinarize, degraded page", "MainBinarizer", "Sauvola" },
		{ "fast binarizer / cv::adaptiveThreshold, degraded page", "FastBinarizer", "OpenCVAdaptiveThreshold" },
		{ "main binarizer / cv::adaptiveThreshold, shadowed page", "ShadowedMainBinarizer", "ShadowedOpenCVAdaptiveThreshold" },
		{ "main binarizer / pixSauvolaBinarize k 0.2, shadowed page", "ShadowedMainBinarizer", "ShadowedSauvola" },
		{ "stages with / without the background, degraded page", "MainBinarizerStagesInOrder", "MainBinarizerWithoutBackground" },
		{ "stages with / without the background, shadowed page", "ShadowedMainBinarizerStagesInOrder", "ShadowedMainBinarizerWithoutBackground" },
	};
	return BenchSupport::RunInRounds(
		argc, argv, ratios, [] { CheckOutputs(); return true; },
		[] {
			page.reset();
			shadowed.reset();
			photo.reset();
		} );
}
