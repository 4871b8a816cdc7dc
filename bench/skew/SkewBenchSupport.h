// What the skew benchmarks share: Leptonica's skew searches with their sign
// found once on a turned page, the pages as Leptonica images, and the report
// of a search's errors against the truth.
#pragma once

#include "bench/support/BenchMain.h"
#include "image/module/Image.h"
#include "tests/skew/DetectedWords.h"
#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace SkewBench {

struct CAnswer {
	bool Answered = false;
	double Angle = 0;
};

// Leptonica's sign is the library's or its opposite; found on one page.
inline double& LeptonicaSign()
{
	static double sign = 1;
	return sign;
}

// pixFindSkew, or the sweep-and-search over +-10 degrees; gray pages are
// thresholded at half.
inline CAnswer Leptonica( PIX* pix, bool gray, bool wide )
{
	PIX* binary = gray ? pixThresholdToBinary( pix, 128 ) : pixClone( pix );
	l_float32 angle = 0;
	l_float32 confidence = 0;
	const l_ok status = wide ? pixFindSkewSweepAndSearch( binary, &angle, &confidence, 4, 2, 10.0f, 1.0f, 0.01f )
							 : pixFindSkew( binary, &angle, &confidence );
	pixDestroy( &binary );
	return { status == 0 && confidence > 0, LeptonicaSign() * angle };
}

// Sets the sign from a page turned by a known angle.
inline void FindLeptonicaSign( PIX* blackPix, double angle )
{
	l_float32 found = 0;
	l_float32 confidence = 0;
	pixFindSkew( blackPix, &found, &confidence );
	LeptonicaSign() = ( found > 0 ) == ( angle > 0 ) ? 1 : -1;
	std::printf( "Leptonica's angle on the page turned by %.1f degrees: %.2f (sign %+.0f)\n", angle, found, LeptonicaSign() );
}

// The black pixels (1 bit) or the brightness (8 bits) at 300 dots per inch.
inline PIX* MakePix( const RenderedPages::CRenderedPage& page, bool gray )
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

struct CPage {
	double Angle = 0;
	RenderedPages::TLayout Layout = RenderedPages::TLayout::OneColumn;
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CPtr<Image::IImage> Gray;
	PIX* BlackPix = nullptr;
	PIX* GrayPix = nullptr;  // brightness
	// The page's words as a host's detected objects.
	Twk::CPtr<SkewTests::CDetectedObjectsSource> Words;
};

// The pages of the layouts at the angles, faces, sizes, photos and tables
// varied from a first seed on, as our images and Leptonica's.
class CPageSet {
public:
	CPageSet( const std::vector<RenderedPages::TLayout>& layouts, const std::vector<double>& angles, unsigned seed )
	{
		const double points[] = { 8, 10, 11, 12, 14, 18, 24 };
		for( const RenderedPages::TLayout layout : layouts ) {
			for( size_t i = 0; i < angles.size(); i++ ) {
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
				made.Layout = layout;
				const cv::Mat gray( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
				const cv::Mat black = cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ) * 255;
				made.Gray = TransformTests::RasterImage( gray );
				made.BlackWhite = TransformTests::BlackWhiteImage( black );
				made.BlackPix = MakePix( page, false );
				made.GrayPix = MakePix( page, true );
				made.Words = SkewTests::SourceOf( SkewTests::PageWords( page ) );
				Pages.push_back( made );
			}
		}
	}
	~CPageSet()
	{
		for( CPage& page : Pages ) {
			pixDestroy( &page.BlackPix );
			pixDestroy( &page.GrayPix );
		}
	}
	CPageSet( const CPageSet& ) = delete;
	CPageSet& operator=( const CPageSet& ) = delete;

	std::vector<CPage> Pages;
};

// Prints the median and largest error and the share answered of a search
// over pages with their true angles; a page without an answer counts with 0.
template<class TPage, class F>
void ReportErrors( const char* name, const std::vector<TPage>& pages, F&& find )
{
	std::vector<double> errors;
	size_t answered = 0;
	for( const TPage& page : pages ) {
		const CAnswer answer = find( page );
		answered += answer.Answered ? 1 : 0;
		errors.push_back( std::fabs( ( answer.Answered ? answer.Angle : 0.0 ) - page.Angle ) );
	}
	std::sort( errors.begin(), errors.end() );
	const double median = ( errors[errors.size() / 2] + errors[( errors.size() - 1 ) / 2] ) / 2;
	std::printf( "%-48s median error %.3f, largest %.3f degrees, answered %zu of %zu\n", name, median, errors.back(), answered, errors.size() );
}

// The errors of Leptonica's four searches over the set.
inline void ReportLeptonica( const std::vector<CPage>& pages )
{
	ReportErrors( "pixFindSkew, black-white", pages, []( const CPage& p ) { return Leptonica( p.BlackPix, false, false ); } );
	ReportErrors( "pixFindSkew, gray thresholded", pages, []( const CPage& p ) { return Leptonica( p.GrayPix, true, false ); } );
	ReportErrors( "pixFindSkewSweepAndSearch 10, black-white", pages, []( const CPage& p ) { return Leptonica( p.BlackPix, false, true ); } );
	ReportErrors( "pixFindSkewSweepAndSearch 10, gray thresholded", pages, []( const CPage& p ) { return Leptonica( p.GrayPix, true, true ); } );
}

// Leptonica's search over the whole set per iteration: range 0 the gray
// pages, range 1 the sweep.
inline void RunLeptonica( benchmark::State& state, const std::vector<CPage>& pages )
{
	const bool gray = state.range( 0 ) != 0;
	const bool wide = state.range( 1 ) != 0;
	for( auto _ : state ) {
		for( const CPage& page : pages ) {
			benchmark::DoNotOptimize( Leptonica( gray ? page.GrayPix : page.BlackPix, gray, wide ).Angle );
		}
	}
	state.counters["pages"] = static_cast<double>( pages.size() );
}

// The arguments of Leptonica's searches: black-white or gray pages,
// pixFindSkew or the sweep over +-10 degrees.
inline void LeptonicaArgs( benchmark::internal::Benchmark* benchmark )
{
	benchmark->ArgNames( { "gray", "sweep10" } )->Args( { 0, 0 } )->Args( { 1, 0 } )->Args( { 0, 1 } )->Args( { 1, 1 } )->Unit( benchmark::kMillisecond );
}

// The main of the skew benchmarks: the page set is made (and its errors
// reported) before any timing.
template<class Prepare, class Release>
int RunSkewBenchmarks( int argc, char** argv, Prepare prepare, Release release )
{
	// Leptonica warns when its sweep peaks at an end of its range.
	setMsgSeverity( L_SEVERITY_ERROR );
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[&] {
			prepare();
			return true;
		},
		release );
}

} // namespace SkewBench
