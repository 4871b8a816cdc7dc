// The binarizers' outputs on rendered pages, as digests to compare between
// two builds: the analysis page (two columns, a photo block, a ruled table,
// degraded) at 150, 300 and 600 dpi and the 150-dpi one tagged 3000 dpi,
// the benchmark's degraded text page, the shadowed page, the analysis page
// in RGB and in four gray levels. Per page the main binarizer's and the fast
// binarizer's result: its black pixel count and a 64-bit FNV-1a digest of
// its rows (1 for black). With --repeat N --page NAME only that page's main
// binarizer runs N times (for a profiler), --fast the fast binarizer.
//
// binarizer-output-probe [--repeat N --page NAME [--fast]]
#include "bench/support/AnalysisPage.h"
#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/DegradedPages.h"

#include "framework/Module.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace BinarizationTests;

struct CProbePage {
	std::string Name;
	std::function<Twk::CPtr<Image::IImage>()> Make;
};

// The page rendered at dpi, its resolution given as tagged.
Twk::CPtr<Image::IImage> AnalysisPage( int dpi, int tagged = 0 )
{
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( BenchSupport::AnalysisPageRequest( 0, dpi ) );
	return GrayPage( BenchSupport::DegradedBrightness( page ), tagged > 0 ? tagged : dpi, tagged > 0 ? tagged : dpi );
}

std::vector<CProbePage> Pages()
{
	return {
		{ "photo-150", [] { return AnalysisPage( 150 ); } },
		{ "photo-300", [] { return AnalysisPage( 300 ); } },
		{ "photo-600", [] { return AnalysisPage( 600 ); } },
		// Windows too large for 32-bit sums.
		{ "photo-150-tagged-3000", [] { return AnalysisPage( 150, 3000 ); } },
		{ "degraded-a4", [] { return GrayPage( BrightnessMat( DegradedA4Page() ) ); } },
		{ "shadowed",
			[] {
				const auto& list = TextPages::ShadowedDegradations();
				const size_t combined = static_cast<size_t>( std::find_if( list.begin(), list.end(),
					[]( const TextPages::CDegradation& d ) { return d.Name == "combined"; } ) - list.begin() );
				return GrayPage( BrightnessMat( TextPages::ShadowedDegradedPage( combined ) ) );
			} },
		{ "photo-300-rgb",
			[] {
				const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( BenchSupport::AnalysisPageRequest( 0, 300 ) );
				return RgbPage( BenchSupport::DegradedBrightness( page ) );
			} },
		{ "photo-300-four-levels",
			[] {
				const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( BenchSupport::AnalysisPageRequest( 0, 300 ) );
				cv::Mat brightness = BenchSupport::DegradedBrightness( page );
				for( int y = 0; y < brightness.rows; y++ ) {
					uint8_t* row = brightness.ptr<uint8_t>( y );
					for( int x = 0; x < brightness.cols; x++ ) {
						row[x] = static_cast<uint8_t>( row[x] / 64 * 85 );
					}
				}
				return GrayPage( brightness );
			} },
	};
}

uint64_t Digest( const std::vector<uint8_t>& black )
{
	uint64_t hash = 14695981039346656037ull;
	for( const uint8_t b : black ) {
		hash = ( hash ^ b ) * 1099511628211ull;
	}
	return hash;
}

void Print( const char* page, const char* binarizer, Image::IImage* result )
{
	const std::vector<uint8_t> black = MaskOf( result );
	const size_t count = static_cast<size_t>( std::count( black.begin(), black.end(), uint8_t{ 1 } ) );
	std::printf( "%-22s %-5s %10zu black  %016llx\n", page, binarizer, count, static_cast<unsigned long long>( Digest( black ) ) );
	std::fflush( stdout );
}

int Probe( int argc, char** argv )
{
	int repeat = 0;
	std::string only;
	bool fast = false;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--repeat" ) == 0 && i + 1 < argc ) {
			repeat = std::atoi( argv[++i] );
		} else if( std::strcmp( argv[i], "--page" ) == 0 && i + 1 < argc ) {
			only = argv[++i];
		} else if( std::strcmp( argv[i], "--fast" ) == 0 ) {
			fast = true;
		} else {
			std::fprintf( stderr, "usage: binarizer-output-probe [--repeat N --page NAME [--fast]]\n" );
			return 2;
		}
	}
	for( const CProbePage& page : Pages() ) {
		if( !only.empty() && page.Name != only ) {
			continue;
		}
		const Twk::CPtr<Image::IImage> source = page.Make();
		if( repeat > 0 ) {
			for( int i = 0; i < repeat; i++ ) {
				const Twk::CPtr<Image::IImage> result = fast ? FastBinarization( source.Ptr() ) : MainBinarization( source.Ptr() );
			}
			continue;
		}
		Print( page.Name.c_str(), "main", MainBinarization( source.Ptr() ).Ptr() );
		Print( page.Name.c_str(), "fast", FastBinarization( source.Ptr() ).Ptr() );
	}
	return 0;
}

} // namespace

int main( int argc, char** argv )
{
	Twk::StartUp();
	const int code = Probe( argc, argv );
	Twk::ShutDown();
	return code;
}
