// The text skew finder on rendered 300-dpi A4 pages of one, two and three
// columns turned by known angles from -10 to 10 degrees, black-white and
// gray, beside Leptonica's pixFindSkew (its default sweep of +-7 degrees)
// and its sweep-and-search over +-10 degrees, which get the black-white
// pages and the gray pages thresholded at half (inside their timing). Before
// timing, every finder's answers are compared with the truth: the median and
// largest error and the share of pages answered are printed. Each timed
// iteration searches the whole set of pages of a kind.
#include "image/skew/TextSkewAngleFinder.h"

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

constexpr uint32_t BothDirections = Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::VerticalText;

using SkewBench::CPage;

CAnswer Ours( Image::IImage* image )
{
	Image::CTextSkewAngleFinder finder;
	finder.FindSkewAngles( image, BothDirections, true );
	return { !finder.GetAngles().empty(), finder.GetMainAngle() };
}

class CPages : public SkewBench::CPageSet {
public:
	CPages()
		: CPageSet( { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns, RenderedPages::TLayout::ThreeColumns },
			  { 0, 0.2, -0.2, 0.5, -0.5, 1.3, -2.1, 3.7, -5.4, 7.9, -10, 10 }, 100 )
	{
		// Leptonica's sign on the page turned by 3.7 degrees.
		SkewBench::FindLeptonicaSign( Pages[7].BlackPix, Pages[7].Angle );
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
		Measure( "text skew finder, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr() ); } );
		Measure( "text skew finder, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr() ); } );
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

void TextSkewFinder( benchmark::State& state )
{
	const bool gray = state.range( 0 ) != 0;
	const CPages& set = Pages();
	for( auto _ : state ) {
		for( const CPage& page : set.Pages ) {
			benchmark::DoNotOptimize( Ours( gray ? page.Gray.Ptr() : page.BlackWhite.Ptr() ).Angle );
		}
	}
	state.counters["pages"] = static_cast<double>( set.Pages.size() );
}

void LeptonicaFindSkew( benchmark::State& state )
{
	SkewBench::RunLeptonica( state, Pages().Pages );
}

} // namespace

BENCHMARK( TextSkewFinder )->Name( "SkewRenderedPages/TextSkewFinder" )->ArgName( "gray" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaFindSkew )->Name( "SkewRenderedPages/Leptonica" )->Apply( SkewBench::LeptonicaArgs );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return SkewBench::RunSkewBenchmarks( argc, argv, [] { Pages(); }, [] { pages.reset(); } );
}
