// The letter areas of a 300-dpi A4 page of text set in a font, binarized:
// BuildLetterAreas (rectangle, pixel count and own strokes of every area),
// alone and inside a letter-areas builder (its nodes from the builder's
// blocks), beside OpenCV's 8-connected connectedComponentsWithStats over the
// page as bytes (one thread, and OpenCV's default threads timed as the whole
// process's CPU) and Leptonica's pixConnComp with the component images over
// the page as packed bits. The count, boxes and pixel counts of both peers
// are checked equal to the library's before timing.
#include "image/text/LetterAreas.h"

#include "framework/Module.h"

#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using CBox = TransformTests::CAreaBox;  // left, top, right, bottom (exclusive), pixels

struct CPage {
	cv::Mat Mat;
	Twk::CPtr<Image::IImage> Image;
	PIX* Pix = nullptr;

	CPage() : Mat( TransformTests::TextMask( 1 ) ), Image( TransformTests::BlackWhiteImage( Mat ) )
	{
		Pix = pixCreate( Mat.cols, Mat.rows, 1 );
		for( int y = 0; y < Mat.rows; y++ ) {
			for( int x = 0; x < Mat.cols; x++ ) {
				if( Mat.at<uint8_t>( y, x ) != 0 ) {
					pixSetPixel( Pix, x, y, 1 );
				}
			}
		}
		const std::vector<CBox> ours = LetterBoxes();
		Expect( TransformTests::OpenCVAreaBoxes( Mat, 8 ) == ours, "OpenCV" );
		Expect( LeptonicaBoxes() == ours, "Leptonica" );
	}
	~CPage() { pixDestroy( &Pix ); }
	CPage( const CPage& ) = delete;
	CPage& operator=( const CPage& ) = delete;

	std::vector<CBox> LetterBoxes() const
	{
		std::vector<CBox> boxes;
		for( const Image::CLetterArea& letter : Image::BuildLetterAreas( Image.Ptr() ) ) {
			boxes.push_back( { letter.left, letter.top, letter.right, letter.bottom, letter.PixelCount } );
		}
		std::sort( boxes.begin(), boxes.end() );
		return boxes;
	}

	std::vector<CBox> LeptonicaBoxes() const
	{
		PIXA* pixa = nullptr;
		BOXA* boxa = pixConnComp( Pix, &pixa, 8 );
		std::vector<CBox> boxes;
		for( l_int32 i = 0; i < boxaGetCount( boxa ); i++ ) {
			l_int32 x = 0;
			l_int32 y = 0;
			l_int32 w = 0;
			l_int32 h = 0;
			boxaGetBoxGeometry( boxa, i, &x, &y, &w, &h );
			PIX* component = pixaGetPix( pixa, i, L_CLONE );
			l_int32 pixels = 0;
			pixCountPixels( component, &pixels, nullptr );
			pixDestroy( &component );
			boxes.push_back( { x, y, x + w, y + h, pixels } );
		}
		boxaDestroy( &boxa );
		pixaDestroy( &pixa );
		std::sort( boxes.begin(), boxes.end() );
		return boxes;
	}

	static void Expect( bool same, const char* what )
	{
		if( !same ) {
			std::fprintf( stderr, "%s's areas differ from the library's\n", what );
			std::abort();
		}
	}
};

// Made and released while the framework runs.
std::unique_ptr<CPage> page;

const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

void BuildLetterAreas( benchmark::State& state )
{
	const CPage& bench = Page();
	size_t count = 0;
	for( auto _ : state ) {
		const Twk::CArray<Image::CLetterArea> letters = Image::BuildLetterAreas( bench.Image.Ptr() );
		count = letters.size();
		benchmark::DoNotOptimize( letters.data() );
	}
	state.counters["areas"] = static_cast<double>( count );
}

// The same with the nodes from a letter-areas builder's blocks in the thread's slot.
void BuildLetterAreasInBuilder( benchmark::State& state )
{
	const CPage& bench = Page();
	const Image::CLetterAreasBuilder builder( bench.Image.Ptr() );
	for( auto _ : state ) {
		const Twk::CArray<Image::CLetterArea> letters = Image::BuildLetterAreas( bench.Image.Ptr() );
		benchmark::DoNotOptimize( letters.data() );
	}
}

// Argument: the thread count (-1 leaves OpenCV its default).
void OpenCVConnectedComponentsWithStats( benchmark::State& state )
{
	const CPage& bench = Page();
	const int previous = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 0 ) ) );
	state.counters["threads"] = cv::getNumThreads();
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	int count = 0;
	for( auto _ : state ) {
		count = cv::connectedComponentsWithStats( bench.Mat, labels, stats, centroids, 8, CV_32S );
		benchmark::DoNotOptimize( labels.data );
	}
	cv::setNumThreads( previous );
	state.counters["areas"] = count - 1;
}

void LeptonicaPixConnComp( benchmark::State& state )
{
	const CPage& bench = Page();
	l_int32 count = 0;
	for( auto _ : state ) {
		PIXA* pixa = nullptr;
		BOXA* boxa = pixConnComp( bench.Pix, &pixa, 8 );
		count = boxaGetCount( boxa );
		boxaDestroy( &boxa );
		pixaDestroy( &pixa );
	}
	state.counters["areas"] = count;
}

} // namespace

BENCHMARK( BuildLetterAreas )->Name( "LettersA4Text/BuildLetterAreas" )->Unit( benchmark::kMillisecond );
BENCHMARK( BuildLetterAreasInBuilder )->Name( "LettersA4Text/BuildLetterAreasInBuilder" )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVConnectedComponentsWithStats )
	->Name( "LettersA4Text/OpenCVConnectedComponentsWithStats" )
	->ArgName( "threads" )
	->Arg( 1 )
	->Arg( -1 )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaPixConnComp )->Name( "LettersA4Text/LeptonicaPixConnComp" )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { return true; }, [] { page.reset(); } );
}
