// The text skew finder on rendered 300-dpi A4 pages of one, two and three
// columns turned by known angles from -10 to 10 degrees, black-white and
// gray, beside Leptonica's pixFindSkew (its default sweep of +-7 degrees)
// and its sweep-and-search over +-10 degrees, which get the black-white
// pages and the gray pages thresholded at half (inside their timing). Before
// timing, every finder's answers are compared with the truth: the median and
// largest error and the share of pages answered are printed. Each timed
// iteration searches the whole set of pages of a kind.
#include "image/skew/TextSkewAngleFinder.h"

#include "framework/Module.h"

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

constexpr uint32_t BothDirections = Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::VerticalText;

struct CPage {
	double Angle = 0;
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CPtr<Image::IImage> Gray;
	PIX* BlackPix = nullptr;
	PIX* GrayPix = nullptr; // brightness
};

// Leptonica's sign is the library's or its opposite; found on one page.
double leptonicaSign = 1;

struct CAnswer {
	bool Answered = false;
	double Angle = 0;
};

CAnswer Ours( Image::IImage* image )
{
	Image::CTextSkewAngleFinder finder;
	finder.FindSkewAngles( image, BothDirections, true );
	return { !finder.GetAngles().empty(), finder.GetMainAngle() };
}

CAnswer Leptonica( PIX* pix, bool gray, bool wide )
{
	PIX* binary = gray ? pixThresholdToBinary( pix, 128 ) : pixClone( pix );
	l_float32 angle = 0;
	l_float32 confidence = 0;
	const l_ok status = wide ? pixFindSkewSweepAndSearch( binary, &angle, &confidence, 4, 2, 10.0f, 1.0f, 0.01f )
							 : pixFindSkew( binary, &angle, &confidence );
	pixDestroy( &binary );
	return { status == 0 && confidence > 0, leptonicaSign * angle };
}

PIX* BlackPix( const RenderedPages::CRenderedPage& page )
{
	PIX* pix = pixCreate( page.Width, page.Height, 1 );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* row = page.BlackRow( y );
		for( int x = 0; x < page.Width; x++ ) {
			if( row[x] != 0 ) {
				pixSetPixel( pix, x, y, 1 );
			}
		}
	}
	pixSetResolution( pix, 300, 300 );
	return pix;
}

PIX* GrayPix( const RenderedPages::CRenderedPage& page )
{
	PIX* pix = pixCreate( page.Width, page.Height, 8 );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* row = page.GrayRow( y );
		for( int x = 0; x < page.Width; x++ ) {
			pixSetPixel( pix, x, y, 255u - row[x] );
		}
	}
	pixSetResolution( pix, 300, 300 );
	return pix;
}

class CPages {
public:
	CPages()
	{
		const double angles[] = { 0, 0.2, -0.2, 0.5, -0.5, 1.3, -2.1, 3.7, -5.4, 7.9, -10, 10 };
		const double points[] = { 8, 10, 11, 12, 14, 18, 24 };
		unsigned seed = 100;
		for( const RenderedPages::TLayout layout :
			{ RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns, RenderedPages::TLayout::ThreeColumns } ) {
			for( size_t i = 0; i < std::size( angles ); i++ ) {
				RenderedPages::CPageRequest request;
				request.Layout = layout;
				request.Angle = angles[i];
				request.PointSize = points[( i + seed ) % std::size( points )];
				request.Serif = i % 2 == 0;
				request.Photo = i % 3 == 1;
				request.Table = i % 3 == 2;
				request.Seed = seed++;
				const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
				CPage made;
				made.Angle = request.Angle;
				const cv::Mat gray( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
				const cv::Mat black = cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ) * 255;
				made.Gray = TransformTests::RasterImage( gray );
				made.BlackWhite = TransformTests::BlackWhiteImage( black );
				made.BlackPix = BlackPix( page );
				made.GrayPix = GrayPix( page );
				pages.push_back( made );
			}
		}
		// Leptonica's sign on a page turned by 3.7 degrees.
		const CPage& turned = pages[7];
		l_float32 angle = 0;
		l_float32 confidence = 0;
		pixFindSkew( turned.BlackPix, &angle, &confidence );
		leptonicaSign = ( angle > 0 ) == ( turned.Angle > 0 ) ? 1 : -1;
		std::printf( "Leptonica's angle on the page turned by %.1f degrees: %.2f (sign %+.0f)\n", turned.Angle, angle, leptonicaSign );
		Report();
	}
	~CPages()
	{
		for( CPage& page : pages ) {
			pixDestroy( &page.BlackPix );
			pixDestroy( &page.GrayPix );
		}
	}
	CPages( const CPages& ) = delete;
	CPages& operator=( const CPages& ) = delete;

	std::vector<CPage> pages;

private:
	template<class F>
	void Measure( const char* name, F&& find )
	{
		std::vector<double> errors;
		size_t answered = 0;
		for( const CPage& page : pages ) {
			const CAnswer answer = find( page );
			answered += answer.Answered ? 1 : 0;
			// A page without an answer counts with the angle 0.
			errors.push_back( std::fabs( ( answer.Answered ? answer.Angle : 0.0 ) - page.Angle ) );
		}
		std::sort( errors.begin(), errors.end() );
		const double median = ( errors[errors.size() / 2] + errors[( errors.size() - 1 ) / 2] ) / 2;
		std::printf( "%-44s median error %.3f, largest %.3f degrees, answered %zu of %zu\n", name, median, errors.back(), answered, errors.size() );
	}

	void Report()
	{
		Measure( "text skew finder, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr() ); } );
		Measure( "text skew finder, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr() ); } );
		Measure( "pixFindSkew, black-white", []( const CPage& p ) { return Leptonica( p.BlackPix, false, false ); } );
		Measure( "pixFindSkew, gray thresholded", []( const CPage& p ) { return Leptonica( p.GrayPix, true, false ); } );
		Measure( "pixFindSkewSweepAndSearch 10, black-white", []( const CPage& p ) { return Leptonica( p.BlackPix, false, true ); } );
		Measure( "pixFindSkewSweepAndSearch 10, gray thresholded", []( const CPage& p ) { return Leptonica( p.GrayPix, true, true ); } );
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
		for( const CPage& page : set.pages ) {
			benchmark::DoNotOptimize( Ours( gray ? page.Gray.Ptr() : page.BlackWhite.Ptr() ).Angle );
		}
	}
	state.counters["pages"] = static_cast<double>( set.pages.size() );
}

void LeptonicaFindSkew( benchmark::State& state )
{
	const bool gray = state.range( 0 ) != 0;
	const bool wide = state.range( 1 ) != 0;
	const CPages& set = Pages();
	for( auto _ : state ) {
		for( const CPage& page : set.pages ) {
			benchmark::DoNotOptimize( Leptonica( gray ? page.GrayPix : page.BlackPix, gray, wide ).Angle );
		}
	}
	state.counters["pages"] = static_cast<double>( set.pages.size() );
}

} // namespace

BENCHMARK( TextSkewFinder )->Name( "SkewRenderedPages/TextSkewFinder" )->ArgName( "gray" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaFindSkew )
	->Name( "SkewRenderedPages/Leptonica" )
	->ArgNames( { "gray", "sweep10" } )
	->Args( { 0, 0 } )
	->Args( { 1, 0 } )
	->Args( { 0, 1 } )
	->Args( { 1, 1 } )
	->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	benchmark::Initialize( &argc, argv );
	// Leptonica warns when its sweep peaks at an end of its range.
	setMsgSeverity( L_SEVERITY_ERROR );
	Twk::StartUp();
	Pages();
	benchmark::RunSpecifiedBenchmarks();
	pages.reset();
	Twk::ShutDown();
	benchmark::Shutdown();
	return 0;
}
