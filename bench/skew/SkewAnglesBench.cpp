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
#include "image/skew/SkewAngles.h"
#include "image/skew/SkewAnglesFinder.h"

#include "framework/Module.h"

#include "tests/skew/DetectedWords.h"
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

constexpr uint32_t TextAndFft = Image::SSF_HorizontalText | Image::SSF_VerticalText | Image::SSF_FFT;
constexpr uint32_t WithFastDeskew = TextAndFft | Image::SSF_FastDeskew;

struct CPage {
	double Angle = 0;
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<SkewTests::CDetectedObjectsSource> Words;
	PIX* BlackPix = nullptr;
	PIX* GrayPix = nullptr;  // brightness
};

double leptonicaSign = 1;

struct CAnswer {
	bool Answered = false;
	double Angle = 0;
};

CAnswer Ours( Image::IImage* image, uint32_t flags, Image::IDetectedObjects* words )
{
	const Twk::CPtr<Image::ISkewAngles> record = Image::GetImageServices()->FindSkewAngles( image, nullptr, flags, words );
	Twk::CArray<Twk::rational> angles;
	record->GetAngles( angles );
	return { !angles.empty(), record->GetAngle().ToDouble() };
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

PIX* MakePix( const RenderedPages::CRenderedPage& page, bool gray )
{
	PIX* pix = pixCreate( page.Width, page.Height, gray ? 8 : 1 );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* row = gray ? page.GrayRow( y ) : page.BlackRow( y );
		for( int x = 0; x < page.Width; x++ ) {
			if( gray ) {
				pixSetPixel( pix, x, y, 255u - row[x] );
			} else if( row[x] != 0 ) {
				pixSetPixel( pix, x, y, 1 );
			}
		}
	}
	pixSetResolution( pix, 300, 300 );
	return pix;
}

class CPages {
public:
	CPages()
	{
		const double angles[] = { -10, -5.4, -2.1, -0.5, 0.2, 1.3, 3.7, 7.9, 10 };
		const double points[] = { 8, 10, 11, 12, 14, 18, 24 };
		unsigned seed = 200;
		for( const RenderedPages::TLayout layout : { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
				 RenderedPages::TLayout::ThreeColumns, RenderedPages::TLayout::Vertical } ) {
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
				made.Words = SkewTests::SourceOf( SkewTests::PageWords( page ) );
				made.BlackPix = MakePix( page, false );
				made.GrayPix = MakePix( page, true );
				pages.push_back( made );
			}
		}
		// Leptonica's sign on the page turned by 3.7 degrees.
		const CPage& turned = pages[6];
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
		std::printf( "%-48s median error %.3f, largest %.3f degrees, answered %zu of %zu\n", name, median, errors.back(), answered, errors.size() );
	}

	void Report()
	{
		Measure( "FindSkewAngles 0x070, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x070, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, nullptr ); } );
		Measure( "FindSkewAngles 0x270 with words, black-white", []( const CPage& p ) { return Ours( p.BlackWhite.Ptr(), WithFastDeskew, p.Words.Ptr() ); } );
		Measure( "FindSkewAngles 0x070 with words, gray", []( const CPage& p ) { return Ours( p.Gray.Ptr(), TextAndFft, p.Words.Ptr() ); } );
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

// range 0: gray; range 1: 0 text and FFT, 1 with words and fast deskew, 2 with words prepared.
void FindSkewAngles( benchmark::State& state )
{
	const bool gray = state.range( 0 ) != 0;
	const int kind = static_cast<int>( state.range( 1 ) );
	const CPages& set = Pages();
	for( auto _ : state ) {
		for( const CPage& page : set.pages ) {
			Image::IImage* image = gray ? page.Gray.Ptr() : page.BlackWhite.Ptr();
			benchmark::DoNotOptimize( Ours( image, kind == 1 ? WithFastDeskew : TextAndFft, kind == 0 ? nullptr : page.Words.Ptr() ).Angle );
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

BENCHMARK( FindSkewAngles )
	->Name( "SkewAnglesRenderedPages/FindSkewAngles" )
	->ArgNames( { "gray", "words" } )
	->Args( { 0, 0 } )
	->Args( { 1, 0 } )
	->Args( { 0, 1 } )
	->Args( { 1, 1 } )
	->Args( { 1, 2 } )
	->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaFindSkew )
	->Name( "SkewAnglesRenderedPages/Leptonica" )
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
