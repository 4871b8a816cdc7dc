// The skew-angles finder through the facade's FindSkewAngles on rendered
// 300-dpi A4 pages (one, two and three columns and vertical text, turned by
// -10 to 10 degrees), black-white and gray, with a host's flag words: text
// and FFT on the page alone, and with the pages' words as detected objects
// (fast deskew first). Beside it Leptonica's pixFindSkew and its
// sweep-and-search over +-10 degrees on the black-white pages and the gray
// pages thresholded at half (inside their timing). Before timing, every
// search's answers are compared with the truth: median and largest error and
// the share of pages answered. Each timed iteration searches the whole set.
//
// On the analysis page (two columns, a photo block and a ruled table, its
// clean black-white form turned by 2.7 degrees): FindSkewAngles with a
// host's flags (horizontal text, and horizontal and vertical text) beside
// pixFindSkew and the sweep-and-search over +-10 degrees, each with its
// angle error. Every benchmark runs in interleaved rounds (min and median);
// the ratios of ours over Leptonica's are printed at the end.
#include "image/module/ImageServices.h"
#include "image/metadata/SkewAngles.h"
#include "image/skew/SkewAnglesFinder.h"

#include "bench/skew/SkewBenchSupport.h"
#include "bench/support/AnalysisPage.h"
#include "bench/support/BenchMain.h"
#include "bench/support/Rounds.h"
#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using SkewBench::CAnswer;

constexpr uint32_t TextAndFft = Image::SSF_HorizontalText | Image::SSF_VerticalText | Image::SSF_FFT;
// A host's flag words: horizontal text, and text in both directions.
constexpr uint32_t HostFlags[] = { Image::SSF_HorizontalText, Image::SSF_HorizontalText | Image::SSF_VerticalText };
constexpr uint32_t WithFastDeskew = TextAndFft | Image::SSF_FastDeskew;

using SkewBench::CPage;

CAnswer Ours( Image::IImage* image, uint32_t flags, Image::IDetectedObjects* words )
{
	const Twk::CPtr<Image::ISkewAngles> record = Image::GetImageServices()->FindSkewAngles( image, nullptr, flags, words );
	Twk::CArray<Twk::rational> angles;
	record->GetAngles( angles );
	return { !angles.empty(), record->GetAngle().ToDouble() };
}

class CPages : public SkewBench::CPageSet {
public:
	CPages()
		: CPageSet( { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns, RenderedPages::TLayout::ThreeColumns,
						RenderedPages::TLayout::Vertical },
			  { -10, -5.4, -2.1, -0.5, 0.2, 1.3, 3.7, 7.9, 10 }, 200 )
	{
		// Leptonica's sign on the page turned by 3.7 degrees.
		SkewBench::FindLeptonicaSign( Pages[6].BlackPix, Pages[6].Angle );
		Report();
	}

private:
	template<class F>
	void Measure( const char* name, F&& find ) const
	{
		SkewBench::ReportErrors( name, Pages, find );
	}

	void Report()
	{
		Measure( "FindSkewAngles 0x010, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), HostFlags[0], nullptr ); } );
		Measure( "FindSkewAngles 0x030, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), HostFlags[1], nullptr ); } );
		Measure( "FindSkewAngles 0x070, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x070, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x270 with words, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), WithFastDeskew, p.Words.Ptr() ); } );
		Measure( "FindSkewAngles 0x070 with words, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, p.Words.Ptr() ); } );
		SkewBench::ReportLeptonica( Pages );
		// The pages of one to three columns alone (copies that share the
		// set's Leptonica images).
		std::vector<CPage> columns;
		for( const CPage& page : Pages ) {
			if( page.Layout != RenderedPages::TLayout::Vertical ) {
				columns.push_back( page );
			}
		}
		std::printf( "The %zu pages of one to three columns:\n", columns.size() );
		SkewBench::ReportErrors( "FindSkewAngles 0x010, black-white", columns, []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), HostFlags[0], nullptr ); } );
		SkewBench::ReportErrors( "FindSkewAngles 0x030, black-white", columns, []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), HostFlags[1], nullptr ); } );
		SkewBench::ReportErrors( "FindSkewAngles 0x030, gray", columns, []( const CPage& p ) { return Ours( p.Gray.Ptr(), HostFlags[1], nullptr ); } );
		SkewBench::ReportLeptonica( columns );
	}
};

// The analysis page turned, as our image and Leptonica's.
struct CTurnedPage {
	Twk::CPtr<Image::IImage> BlackWhite;
	PIX* BlackPix = nullptr;

	CTurnedPage()
	{
		const BenchSupport::CAnalysisPage page = BenchSupport::MakeAnalysisPage();
		BlackWhite = TransformTests::BlackWhiteImage( page.TurnedBlack );
		BlackPix = pixCreate( page.TurnedBlack.cols, page.TurnedBlack.rows, 1 );
		for( int y = 0; y < page.TurnedBlack.rows; y++ ) {
			const uint8_t* row = page.TurnedBlack.ptr<uint8_t>( y );
			for( int x = 0; x < page.TurnedBlack.cols; x++ ) {
				if( row[x] != 0 ) {
					pixSetPixel( BlackPix, x, y, 1 );
				}
			}
		}
		pixSetResolution( BlackPix, 300, 300 );
		const double angle = BenchSupport::AnalysisPageAngle;
		for( const uint32_t flags : HostFlags ) {
			const CAnswer answer = Ours( BlackWhite.Ptr(), flags, nullptr );
			std::printf( "analysis page: FindSkewAngles 0x%03x answers %.4f degrees, error %.4f\n", flags, answer.Angle, std::fabs( answer.Angle - angle ) );
		}
		for( const bool wide : { false, true } ) {
			const CAnswer answer = SkewBench::Leptonica( BlackPix, false, wide );
			std::printf( "analysis page: %s answers %.4f degrees, error %.4f\n", wide ? "pixFindSkewSweepAndSearch 10" : "pixFindSkew", answer.Angle,
				std::fabs( answer.Angle - angle ) );
		}
	}
	~CTurnedPage() { pixDestroy( &BlackPix ); }
	CTurnedPage( const CTurnedPage& ) = delete;
	CTurnedPage& operator=( const CTurnedPage& ) = delete;
};

std::unique_ptr<CTurnedPage> turned;

const CTurnedPage& Turned()
{
	if( turned == nullptr ) {
		turned = std::make_unique<CTurnedPage>();
	}
	return *turned;
}

std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

// range 0: gray; range 1: 0 text and FFT, 1 with words and fast deskew, 2 with words prepared.
void FindSkewAngles( benchmark::State& state )
{
	const bool gray = state.range( 0 ) != 0;
	const int kind = static_cast<int>( state.range( 1 ) );
	const CPages& set = Pages();
	for( auto _ : state ) {
		for( const CPage& page : set.Pages ) {
			Image::IImage* image = gray ? page.Gray.Ptr() : page.BlackWhite.Ptr();
			benchmark::DoNotOptimize( Ours( image, kind == 1 ? WithFastDeskew : TextAndFft, kind == 0 ? nullptr : page.Words.Ptr() ).Angle );
		}
	}
	state.counters["pages"] = static_cast<double>( set.Pages.size() );
}

void LeptonicaFindSkew( benchmark::State& state )
{
	SkewBench::RunLeptonica( state, Pages().Pages );
}

// range 0: the index of the host's flag word.
void TurnedPageFindSkewAngles( benchmark::State& state )
{
	const uint32_t flags = HostFlags[state.range( 0 )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Ours( Turned().BlackWhite.Ptr(), flags, nullptr ).Angle );
	}
}

// range 0: the sweep and search over +-10 degrees.
void TurnedPageLeptonica( benchmark::State& state )
{
	const bool wide = state.range( 0 ) != 0;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( SkewBench::Leptonica( Turned().BlackPix, false, wide ).Angle );
	}
}

void Rounds( benchmark::internal::Benchmark* benchmark )
{
	BenchSupport::Rounds( benchmark, 0.01 );
}

} // namespace

BENCHMARK( FindSkewAngles )
	->Name( "SkewAnglesRenderedPages/FindSkewAngles" )
	->ArgNames( { "gray", "words" } )
	->Args( { 0, 0 } )
	->Args( { 1, 0 } )
	->Args( { 0, 1 } )
	->Args( { 1, 1 } )
	->Args( { 1, 2 } )
	->Apply( Rounds );
BENCHMARK( LeptonicaFindSkew )->Name( "SkewAnglesRenderedPages/Leptonica" )->Apply( SkewBench::LeptonicaArgs )->Apply( Rounds );
BENCHMARK( TurnedPageFindSkewAngles )->Name( "TurnedPage/FindSkewAngles" )->ArgName( "flags" )->Arg( 0 )->Arg( 1 )->Apply( [](
	benchmark::internal::Benchmark* b ) { BenchSupport::Rounds( b, 0.2 ); } );
BENCHMARK( TurnedPageLeptonica )->Name( "TurnedPage/Leptonica" )->ArgName( "sweep10" )->Arg( 0 )->Arg( 1 )->Apply( [](
	benchmark::internal::Benchmark* b ) { BenchSupport::Rounds( b, 0.2 ); } );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	const std::vector<BenchSupport::CRatio> ratios = {
		{ "FindSkewAngles 0x010 / pixFindSkew, turned page", "TurnedPage/FindSkewAngles/flags:0", "TurnedPage/Leptonica/sweep10:0" },
		{ "FindSkewAngles 0x030 / pixFindSkew, turned page", "TurnedPage/FindSkewAngles/flags:1", "TurnedPage/Leptonica/sweep10:0" },
		{ "FindSkewAngles 0x010 / sweep-and-search 10, turned page", "TurnedPage/FindSkewAngles/flags:0", "TurnedPage/Leptonica/sweep10:1" },
		{ "FindSkewAngles 0x030 / sweep-and-search 10, turned page", "TurnedPage/FindSkewAngles/flags:1", "TurnedPage/Leptonica/sweep10:1" },
		{ "FindSkewAngles 0x070 / pixFindSkew, 36 black-white pages", "SkewAnglesRenderedPages/FindSkewAngles/gray:0/words:0",
			"SkewAnglesRenderedPages/Leptonica/gray:0/sweep10:0" },
	};
	// Leptonica warns when its sweep peaks at an end of its range.
	setMsgSeverity( L_SEVERITY_ERROR );
	return BenchSupport::RunInRounds(
		argc, argv, ratios,
		[] {
			Pages();
			Turned();
			return true;
		},
		[] {
			pages.reset();
			turned.reset();
		} );
}
