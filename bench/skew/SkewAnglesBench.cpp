// The skew-angles finder through the facade's FindSkewAngles on rendered
// 300-dpi A4 pages (one, two and three columns and vertical text, turned by
// -10 to 10 degrees), black-white and gray, with a host's flag words: text
// and FFT on the page alone, and with the pages' words as detected objects
// (fast deskew first). Beside it Leptonica's pixFindSkew and its
// sweep-and-search over +-10 degrees on the black-white pages and the gray
// pages thresholded at half (inside their timing). Before timing, every
// search's answers are compared with the truth: median and largest error and
// the share of pages answered. Each timed iteration searches the whole set.
#include "image/module/ImageServices.h"
#include "image/metadata/SkewAngles.h"
#include "image/skew/SkewAnglesFinder.h"

#include "bench/skew/SkewBenchSupport.h"
#include "bench/support/BenchMain.h"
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
		Measure( "FindSkewAngles 0x070, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x070, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x270 with words, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), WithFastDeskew, p.Words.Ptr() ); } );
		Measure( "FindSkewAngles 0x070 with words, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, p.Words.Ptr() ); } );
		SkewBench::ReportLeptonica( Pages );
	}
};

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

} // namespace

BENCHMARK( FindSkewAngles )
	->Name( "SkewAnglesRenderedPages/FindSkewAngles" )
	->ArgNames( { "gray", "words" } )
	->Args( { 0, 0 } )
	->Args( { 1, 0 } )
	->Args( { 0, 1 } )
	->Args( { 1, 1 } )
	->Args( { 1, 2 } )
	->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaFindSkew )->Name( "SkewAnglesRenderedPages/Leptonica" )->Apply( SkewBench::LeptonicaArgs );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return SkewBench::RunSkewBenchmarks( argc, argv, [] { Pages(); }, [] { pages.reset(); } );
}
