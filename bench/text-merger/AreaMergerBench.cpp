// The connected-area merger on a rendered 300-dpi A4 page (one column, 3
// degrees, black-white) with the shipped merge-direction model, beside
// Leptonica's pixGetWordBoxesInTextlines on the same page. Both group the
// page's connected areas into text lines: ours from the letters of both
// polarities (given, or built in the timed region) to levelled line images
// with quadrangles, Leptonica's from the page to word boxes with their line
// numbers. Before timing, both are checked to find the page's words: at
// least 90 % of the rendered words' centres inside our records' quadrangles
// and inside Leptonica's word boxes.
#include "image/text/ConnectedAreaMerger.h"
#include "image/transform/TransformerHelpers.h"

#include "tools/text-models/TextPageSamples.h"

#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <algorithm>

namespace {

// Word boxes of 4 to 600 pixels wide and 4 to 150 high: text of 8 to 24
// points at 300 dpi.
constexpr int MinWordSide = 4;
constexpr int MaxWordWidth = 600;
constexpr int MaxWordHeight = 150;
// The share of the rendered words that both must find.
constexpr double MinWordsFound = 0.9;

struct CPage {
	RenderedPages::CRenderedPage Rendered;
	Twk::CPtr<Image::IImage> Image;
	Twk::CPtr<Image::IImage> Inverted;
	Twk::CArray<Image::CLetterArea> Dark;
	Twk::CArray<Image::CLetterArea> Light;
	PIX* Pix = nullptr;

	CPage()
	{
		RenderedPages::CPageRequest request;
		request.Angle = 3;
		request.Seed = 5;
		Rendered = RenderedPages::RenderPage( request );
		const cv::Mat black = cv::Mat( Rendered.Height, Rendered.Width, CV_8UC1, Rendered.Black.data() ) * 255;
		Image = TransformTests::BlackWhiteImage( black );
		Image->PrepareForConcurrentReading();
		Inverted = Image::InvertImage( Image.Ptr(), nullptr, nullptr );
		Inverted->PrepareForConcurrentReading();
		TextModels::PageLetters( Image.Ptr(), Dark, Light );
		Pix = pixCreate( Rendered.Width, Rendered.Height, 1 );
		for( int y = 0; y < Rendered.Height; y++ ) {
			for( int x = 0; x < Rendered.Width; x++ ) {
				if( Rendered.BlackRow( y )[x] != 0 ) {
					pixSetPixel( Pix, x, y, 1 );
				}
			}
		}
	}
	~CPage() { pixDestroy( &Pix ); }
	CPage( const CPage& ) = delete;
	CPage& operator=( const CPage& ) = delete;

	Twk::CArray<Image::CLineComponentImage> Merge( const Twk::CArray<Image::CLetterArea>& dark, const Twk::CArray<Image::CLetterArea>& light ) const
	{
		Image::CConnectedAreaMerger merger( Image, dark, Inverted, light, false );
		return merger.Merge();
	}
	// The share of the rendered words whose centre one of the polygons holds.
	double WordsFound( const std::vector<std::vector<cv::Point2f>>& polygons ) const
	{
		int words = 0;
		int found = 0;
		for( const auto& line : Rendered.Lines ) {
			for( const auto& word : line.Words ) {
				const cv::Point2f centre( static_cast<float>( word.Left + word.Right ) / 2, static_cast<float>( word.Top + word.Bottom ) / 2 );
				words++;
				found += std::any_of( polygons.begin(), polygons.end(),
							 [&centre]( const auto& polygon ) { return cv::pointPolygonTest( polygon, centre, false ) >= 0; } )
					? 1
					: 0;
			}
		}
		return static_cast<double>( found ) / words;
	}
	double OurWords() const
	{
		std::vector<std::vector<cv::Point2f>> polygons;
		for( const auto& record : Merge( Dark, Light ) ) {
			std::vector<cv::Point2f>& corners = polygons.emplace_back();
			for( const Twk::CPoint& p : *record.Quadrangle ) {
				corners.emplace_back( static_cast<float>( p.x ), static_cast<float>( p.y ) );
			}
		}
		return WordsFound( polygons );
	}
	double LeptonicaWords() const
	{
		BOXA* boxes = nullptr;
		NUMA* lines = nullptr;
		pixGetWordBoxesInTextlines( Pix, MinWordSide, MinWordSide, MaxWordWidth, MaxWordHeight, &boxes, &lines );
		std::vector<std::vector<cv::Point2f>> polygons;
		for( int i = 0; i < boxaGetCount( boxes ); i++ ) {
			l_int32 x = 0;
			l_int32 y = 0;
			l_int32 w = 0;
			l_int32 h = 0;
			boxaGetBoxGeometry( boxes, i, &x, &y, &w, &h );
			const auto fx = static_cast<float>( x );
			const auto fy = static_cast<float>( y );
			polygons.push_back( { { fx, fy }, { fx + w, fy }, { fx + w, fy + h }, { fx, fy + h } } );
		}
		boxaDestroy( &boxes );
		numaDestroy( &lines );
		return WordsFound( polygons );
	}
};

std::unique_ptr<CPage> page;

bool Prepare()
{
	page = std::make_unique<CPage>();
	const double ours = page->OurWords();
	const double leptonica = page->LeptonicaWords();
	std::fprintf( stderr, "rendered words found: ours %.3f, Leptonica %.3f; letters %zu dark, %zu light\n", ours, leptonica, page->Dark.size(),
		page->Light.size() );
	return ours >= MinWordsFound && leptonica >= MinWordsFound;
}

void Release()
{
	page.reset();
}

// The merger over the page's letters.
void Merger( benchmark::State& state )
{
	size_t records = 0;
	for( auto _ : state ) {
		const auto result = page->Merge( page->Dark, page->Light );
		records = result.size();
		benchmark::DoNotOptimize( result.data() );
	}
	state.counters["records"] = static_cast<double>( records );
}

// The letters of both polarities built, then merged.
void LettersAndMerger( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CArray<Image::CLetterArea> dark;
		Twk::CArray<Image::CLetterArea> light;
		TextModels::PageLetters( page->Image.Ptr(), dark, light );
		const auto result = page->Merge( dark, light );
		benchmark::DoNotOptimize( result.data() );
	}
}

void LeptonicaWordBoxesInTextlines( benchmark::State& state )
{
	int words = 0;
	for( auto _ : state ) {
		BOXA* boxes = nullptr;
		NUMA* lines = nullptr;
		pixGetWordBoxesInTextlines( page->Pix, MinWordSide, MinWordSide, MaxWordWidth, MaxWordHeight, &boxes, &lines );
		words = boxaGetCount( boxes );
		boxaDestroy( &boxes );
		numaDestroy( &lines );
	}
	state.counters["words"] = words;
}

} // namespace

BENCHMARK( Merger )->Name( "MergerA4Text/Merger" )->Unit( benchmark::kMillisecond );
BENCHMARK( LettersAndMerger )->Name( "MergerA4Text/LettersAndMerger" )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaWordBoxesInTextlines )->Name( "MergerA4Text/LeptonicaWordBoxesInTextlines" )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, Release );
}
