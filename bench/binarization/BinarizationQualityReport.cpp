// The F-measure, precision and recall of the main binarizer against the true
// ink of degraded pages, beside Otsu's global threshold (cv::threshold),
// cv::adaptiveThreshold (mean of 31 x 31, C 10) and Sauvola's threshold over
// a 31 x 31 window with k 0.2 and 0.34, as Markdown tables: the pages with
// the marks of photographing and scanning (vignettes, shadow bands, a lid's
// edge, show-through, stains, uneven light; gray and colour) and, with
// --standard, the shared degraded pages first. Colour pages reach the main
// binarizer as RGB, the peers as their luminance. Each table ends with the
// mean and the lowest F, and the shadowed pages (a vignette, a band or a
// gutter's shadow) on which the main binarizer beats Sauvola with k 0.2.
//
//   binarization-quality-report [--standard] [--only NAME] [--write DIR]
//
// --write DIR also writes every page as DIR/NAME.bmp with its truth beside it
// (NAME.truth.bmp), for the host example's --binarize.
#include "tests/binarization/BinarizationFixtures.h"

#include "framework/Module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace BinarizationTests;
using TextPages::CBinarizationQuality;

constexpr int Methods = 5;
constexpr int Main = 0;
constexpr int Sauvola02 = 3;

struct CTable {
	double Sum[Methods] = {};
	double Lowest[Methods] = { 1, 1, 1, 1, 1 };
	int Pages = 0;
	int Shadowed = 0;
	int ShadowedWins = 0;
};

void Report( const TextPages::CDegradation& degradation, const TextPages::CDegradedPage& page, CTable& table )
{
	const cv::Mat brightness = BrightnessMat( page );
	const Twk::CPtr<Image::IImage> image = PageImage( page );
	const std::vector<uint8_t> masks[Methods] = {
		MaskOf( MainBinarization( image.Ptr() ).Ptr() ),
		MaskOf( OtsuMask( brightness ) ),
		MaskOf( AdaptiveMask( brightness ) ),
		MaskOf( SauvolaMask( brightness, 31, 0.2 ) ),
		MaskOf( SauvolaMask( brightness, 31, 0.34 ) ),
	};
	double f[Methods] = {};
	std::printf( "| %s |", degradation.Name.c_str() );
	for( int m = 0; m < Methods; m++ ) {
		const CBinarizationQuality q = TextPages::MeasureBinarization( masks[m], page.Truth );
		std::printf( " %.3f (%.3f / %.3f) |", q.FMeasure, q.Precision, q.Recall );
		f[m] = q.FMeasure;
		table.Sum[m] += q.FMeasure;
		table.Lowest[m] = std::min( table.Lowest[m], q.FMeasure );
	}
	std::printf( "\n" );
	std::fflush( stdout );
	table.Pages++;
	if( degradation.VignetteSides != 0 || degradation.BandSide != 0 || degradation.ShadowDepth != 0 ) {
		table.Shadowed++;
		table.ShadowedWins += f[Main] > f[Sauvola02] ? 1 : 0;
	}
}

void PrintHeader()
{
	std::printf( "| page | main F (P / R) | otsu | adaptive | sauvola k 0.2 | sauvola k 0.34 |\n|---|---|---|---|---|---|\n" );
}

void PrintTotals( const CTable& table )
{
	if( table.Pages == 0 ) {
		return;
	}
	std::printf( "| mean of %d |", table.Pages );
	for( int m = 0; m < Methods; m++ ) {
		std::printf( " %.3f |", table.Sum[m] / table.Pages );
	}
	std::printf( "\n| lowest |" );
	for( int m = 0; m < Methods; m++ ) {
		std::printf( " %.3f |", table.Lowest[m] );
	}
	std::printf( "\n\nShadowed pages on which the main binarizer beats Sauvola with k 0.2: %d of %d.\n\n", table.ShadowedWins, table.Shadowed );
}

template<class TPageAt>
void Run( const std::vector<TextPages::CDegradation>& list, TPageAt&& pageAt, const std::string& only, const std::string& folder )
{
	PrintHeader();
	CTable table;
	for( size_t i = 0; i < list.size(); i++ ) {
		if( !only.empty() && list[i].Name != only ) {
			continue;
		}
		const TextPages::CDegradedPage& page = pageAt( i );
		if( !folder.empty() ) {
			TextPages::WriteDegradedPage( page, folder + "/" + list[i].Name );
		}
		Report( list[i], page, table );
	}
	PrintTotals( table );
}

} // namespace

int main( int argc, char** argv )
{
	bool standard = false;
	std::string only;
	std::string folder;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--standard" ) == 0 ) {
			standard = true;
		} else if( std::strcmp( argv[i], "--only" ) == 0 && i + 1 < argc ) {
			only = argv[++i];
		} else if( std::strcmp( argv[i], "--write" ) == 0 && i + 1 < argc ) {
			folder = argv[++i];
		} else {
			std::fprintf( stderr, "usage: binarization-quality-report [--standard] [--only NAME] [--write DIR]\n" );
			return 2;
		}
	}
	Twk::StartUp();
	int status = 0;
	try {
		if( standard ) {
			Run( TextPages::StandardDegradations(), []( size_t i ) -> const TextPages::CDegradedPage& { return TextPages::StandardDegradedPage( i ); }, only, folder );
		}
		Run( TextPages::ShadowedDegradations(), []( size_t i ) -> const TextPages::CDegradedPage& { return TextPages::ShadowedDegradedPage( i ); }, only, folder );
	} catch( const std::exception& error ) {
		std::fprintf( stderr, "binarization-quality-report: %s\n", error.what() );
		status = 1;
	}
	Twk::ShutDown();
	return status;
}
