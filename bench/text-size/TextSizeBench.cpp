// The text-size finder on three rendered 300-dpi A4 pages (one to three
// columns, 10 to 16 points, level, with a photo and a table, black-white),
// with the shipped models, beside Tesseract's layout analysis of the same
// pages without language data. Before timing each side's text height is
// measured against the truth: ours (the core band) against the rendered
// x-height, Tesseract's (the median text-line box height) against the
// median rendered line height.
#include "image/module/Module.h"
#include "image/text/TextSizeFinder.h"

#include "tools/text-models/TextPageSamples.h"

#include "tests/support/RenderedPages.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct CPage {
	RenderedPages::CRenderedPage Rendered;
	Twk::CPtr<Image::IImage> Image;
	PIX* Pix = nullptr;
	int LineHeight = 0;

	explicit CPage( const RenderedPages::CPageRequest& request )
	{
		Rendered = RenderedPages::RenderPage( request );
		Image = TextModels::PageImage( Rendered, false );
		Pix = pixCreate( Rendered.Width, Rendered.Height, 1 );
		for( int y = 0; y < Rendered.Height; y++ ) {
			for( int x = 0; x < Rendered.Width; x++ ) {
				if( Rendered.BlackRow( y )[x] != 0 ) {
					pixSetPixel( Pix, x, y, 1 );
				}
			}
		}
		pixSetResolution( Pix, 300, 300 );
		std::vector<int> heights;
		for( const RenderedPages::CTextLine& line : Rendered.Lines ) {
			if( !line.InTable ) {
				heights.push_back( line.Box.Bottom - line.Box.Top );
			}
		}
		std::nth_element( heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>( heights.size() / 2 ), heights.end() );
		LineHeight = heights[heights.size() / 2];
	}
	~CPage() { pixDestroy( &Pix ); }
	CPage( const CPage& ) = delete;
	CPage& operator=( const CPage& ) = delete;
};

std::vector<std::unique_ptr<CPage>> pages;
Twk::CPtr<Image::ITextSizeFinder> finder;

// The median text-line box height of Tesseract's layout analysis; -1 without lines.
// The peer is set up once, as our finder is made once.
std::unique_ptr<tesseract::TessBaseAPI> tesseractApi;

int TesseractTextHeight( PIX* pix )
{
	tesseractApi->SetImage( pix );
	std::unique_ptr<tesseract::PageIterator> iterator( tesseractApi->AnalyseLayout() );
	std::vector<int> heights;
	if( iterator != nullptr ) {
		do {
			int left = 0;
			int top = 0;
			int right = 0;
			int bottom = 0;
			if( iterator->BoundingBox( tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom ) ) {
				heights.push_back( bottom - top );
			}
		} while( iterator->Next( tesseract::RIL_TEXTLINE ) );
	}
	if( heights.empty() ) {
		return -1;
	}
	std::nth_element( heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>( heights.size() / 2 ), heights.end() );
	return heights[heights.size() / 2];
}

bool Prepare()
{
	finder = Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" );
	tesseractApi = std::make_unique<tesseract::TessBaseAPI>();
	tesseractApi->InitForAnalysePage();
	tesseractApi->SetPageSegMode( tesseract::PSM_AUTO );
	const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
		RenderedPages::TLayout::ThreeColumns };
	const double sizes[] = { 10, 12, 16 };
	bool ready = true;
	for( int i = 0; i < 3; i++ ) {
		RenderedPages::CPageRequest request;
		request.Layout = layouts[i];
		request.PointSize = sizes[i];
		request.Photo = true;
		request.Table = true;
		request.Seed = 90 + static_cast<unsigned>( i );
		pages.push_back( std::make_unique<CPage>( request ) );
		const CPage& page = *pages.back();
		const int ours = finder->FindTextSize( page.Image.Ptr() );
		const int theirs = TesseractTextHeight( page.Pix );
		const double ourError = std::abs( ours - page.Rendered.XHeight ) / static_cast<double>( page.Rendered.XHeight );
		const double theirError = std::abs( theirs - page.LineHeight ) / static_cast<double>( page.LineHeight );
		std::fprintf( stderr, "%s: ours %d (x-height %d, error %.3f), Tesseract %d (line height %d, error %.3f)\n", request.Name().c_str(), ours,
			page.Rendered.XHeight, ourError, theirs, page.LineHeight, theirError );
		ready = ready && ours > 0 && theirs > 0;
	}
	return ready;
}

void Release()
{
	finder = nullptr;
	tesseractApi.reset();
	pages.clear();
}

void OurTextSize( benchmark::State& state )
{
	const CPage& page = *pages[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( finder->FindTextSize( page.Image.Ptr() ) );
	}
}

void TesseractLayout( benchmark::State& state )
{
	const CPage& page = *pages[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( TesseractTextHeight( page.Pix ) );
	}
}

} // namespace

BENCHMARK( OurTextSize )->Name( "TextSizeA4/Ours" )->DenseRange( 0, 2 )->MeasureProcessCPUTime()->Unit( benchmark::kMillisecond );
BENCHMARK( TesseractLayout )->Name( "TextSizeA4/TesseractLayout" )->DenseRange( 0, 2 )->MeasureProcessCPUTime()->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, Release );
}
