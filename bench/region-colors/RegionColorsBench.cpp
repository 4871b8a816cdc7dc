// The background and text colours of 300 word and line regions and the page
// region of a rendered 300-dpi A4 colour page (dark blue text on pale yellow
// paper, a red stamp), over the RGB image and over a document's planes with
// halved chroma, each beside the nearest OpenCV work: per region, masked
// 16 x 16 x 16 and per-channel histograms of the background, and the mean
// colour under the 3 x 3-eroded ink mask; for the document, the planes
// turned back into BGR first (chroma doubled, cvtColor from YCrCb). The
// background answers are checked to equal the decision on OpenCV's
// histograms, the text answers to lie near OpenCV's means. OpenCV's times
// are whole-process CPU beside the wall time.
#include "image/color/BackgroundColorFinder.h"
#include "image/color/TextColorFinder.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/RleLineVector.h"
#include "image/regions/RegionImpl.h"
#include "tests/region-colors/RegionColorsFixtures.h"

#include "bench/support/BenchMain.h"
#include "pages/RenderedPages.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace {

using namespace RegionColorsTests;
using BenchSupport::Require;

constexpr int WordAndLineRegions = 300;

// One rendered page held in the forms both sides need: OpenCV matrices for the peers, library
// images and document planes for the finders. The constructor derives them all from Bgr, so the
// two sides see the same pixels.
struct CPage {
	cv::Mat Bgr;
	cv::Mat Black;
	Twk::CPtr<Image::IImage> Rgb;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CPtr<Image::IImageDocument> Document;
	Image::CDocumentPlanes Planes;
	// The halved planes as OpenCV holds them: Y (luma), Cr, Cb.
	cv::Mat Luma;
	cv::Mat HalfCr;
	cv::Mat HalfCb;
	// Rects, Backgrounds and Texts run in parallel: entry i of each is the same region, and
	// CheckOutputs compares results by that index.
	std::vector<cv::Rect> Rects;
	Twk::CArray<Image::CBackgroundRegion> Backgrounds;
	Twk::CArray<Image::CTextRegion> Texts;

	CPage()
	{
		RenderedPages::CPageRequest request;
		request.Layout = RenderedPages::TLayout::TwoColumns;
		request.Seed = 9;
		request.NoiseSigma = 2;
		const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
		// Colours are in OpenCV's order of blue, green, red. CheckOutputs repeats the paper's blue
		// 200 and red 250 as literals, so they must change together.
		const cv::Vec3f paper( 200, 245, 250 );
		const cv::Vec3f ink( 120, 40, 30 );
		Bgr = cv::Mat( page.Height, page.Width, CV_8UC3 );
		for( int y = 0; y < page.Height; y++ ) {
			for( int x = 0; x < page.Width; x++ ) {
				// High values of the rendered row mean ink: 14 or less gives pure paper, 237 or
				// more pure ink. In between the colours blend; 126 gives t of about 0.5 and a blue
				// near 160.
				const float t = std::clamp( ( page.GrayRow( y )[x] - 14.0f ) / 223.0f, 0.0f, 1.0f );
				Bgr.at<cv::Vec3b>( y, x ) = cv::Vec3b( paper * ( 1 - t ) + ink * t );
			}
		}
		// The stamp is drawn before the mask and the library images are derived, so it shows in
		// all of them.
		cv::circle( Bgr, cv::Point( page.Width - 420, 420 ), 180, cv::Scalar( 45, 35, 205 ), 16, cv::LINE_AA );
		// The comparison yields a mask of 255 for ink and 0 elsewhere, the form that the erosion
		// and OpenCV's masked calls take.
		Black = InkDensity( Bgr ) > 127;
		Rgb = RasterImage( Bgr );
		Gray = RasterImage( InkDensity( Bgr ) );
		BlackWhite = BlackWhiteImage( Black );

		const Twk::CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
		mode->SetAttributes( 0xFFFFFFFFu, Image::CDMB_HalvedChroma );
		mode->SetSkewSearchFlags( 0 );
		Document = Image::GetImageServices()->CreateImageDocument( Rgb.Ptr(), BlackWhite.Ptr(), mode.Ptr(), u"", nullptr );
		auto& implementation = dynamic_cast<Image::CImageDocumentImpl&>( *Document );
		// The chroma planes come out as Cb, then Cr, while OpenCV's YCrCb layout wants Cr first;
		// the named fields keep the two orders apart.
		implementation.GetColorComponents( Planes.Y, Planes.Cb, Planes.Cr, Planes.Halved, Planes.OddWidth, Planes.OddHeight );
		Planes.BlackWhite = Document->GetBlackWhiteImage();
		Require( Planes.Halved && Planes.Cb != nullptr, "a document with halved chroma" );
		// The document's Y plane runs opposite to OpenCV's luma, so it is inverted here: 0 becomes
		// 255. The chroma planes are taken as they are.
		Luma = 255 - ImageMat( Planes.Y.Ptr() );
		HalfCb = ImageMat( Planes.Cb.Ptr() );
		HalfCr = ImageMat( Planes.Cr.Ptr() );

		// Lines and their words, then the page.
		for( const RenderedPages::CTextLine& line : page.Lines ) {
			if( static_cast<int>( Rects.size() ) >= WordAndLineRegions ) {
				break;
			}
			Rects.emplace_back( line.Box.Left, line.Box.Top, line.Box.Right - line.Box.Left, line.Box.Bottom - line.Box.Top );
			// Words follow their own line. The cap is tested again for each word, so the last line
			// taken may contribute only some of its words.
			for( const RenderedPages::CTextBox& word : line.Words ) {
				if( static_cast<int>( Rects.size() ) < WordAndLineRegions ) {
					Rects.emplace_back( word.Left, word.Top, word.Right - word.Left, word.Bottom - word.Top );
				}
			}
		}
		// The page region is added outside the cap, so a full list has 301 entries, with the page
		// last.
		Rects.emplace_back( 0, 0, page.Width, page.Height );
		for( cv::Rect& r : Rects ) {
			// Clipping through the reference also changes the stored rectangle. OpenCV throws on a
			// submatrix that reaches outside its image, and the library's region must cover the
			// same pixels.
			r &= cv::Rect( 0, 0, page.Width, page.Height );
			const Twk::CPtr<Image::IRegion> region = RegionOf( { CRect( r.x, r.y, r.x + r.width, r.y + r.height ) } );
			Backgrounds.push_back( Image::CBackgroundRegion{ region, 0 } );
			Texts.push_back( Image::CTextRegion{ region, -1, 0 } );
		}
	}
};

// A resettable pointer rather than a static object, so that the callback in main can release the
// library's images and document before static destruction.
std::unique_ptr<CPage> page;

const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

// Builds a new finder on each call, so the timings include its construction and the collecting of
// results. Inputs are set first, then the search runs, then the results are read, in the order of
// p.Backgrounds.
Twk::CArray<Image::CBlankImageColor> Backgrounds( const CPage& p, bool document )
{
	Image::CBackgroundColorFinder finder( p.Backgrounds, false );
	if( document ) {
		finder.SetDocumentPlanes( p.Planes );
		finder.FindForDocument();
	} else {
		finder.SetImages( p.Gray.Ptr(), p.BlackWhite.Ptr(), p.Rgb.Ptr() );
		finder.FindForImage();
	}
	Twk::CArray<Image::CBlankImageColor> colors;
	finder.GetResults( colors );
	return colors;
}

Twk::CArray<Image::CTextColorResult> Texts( const CPage& p, bool document )
{
	Twk::CArray<Image::CTextColorResult> colors;
	if( document ) {
		Image::CTextColorFinder finder( p.Planes, p.Texts );
		finder.FindForDocument();
		finder.GetResults( colors );
	} else {
		// This constructor takes the images as RGB, gray, black-white, whereas SetImages of the
		// background finder takes gray, black-white, RGB.
		Image::CTextColorFinder finder( p.Rgb.Ptr(), p.Gray.Ptr(), p.BlackWhite.Ptr(), p.Texts );
		finder.FindForGrayImage();
		finder.GetResults( colors );
	}
	return colors;
}

// The document's planes back in BGR: chroma doubled, merged, converted.
cv::Mat OpenCVPlanesToBgr( const CPage& p )
{
	cv::Mat cr;
	cv::Mat cb;
	// The target is the luma's exact size, not a factor of two, so odd page sizes still merge.
	// Nearest-neighbour repeats chroma samples without blending them.
	cv::resize( p.HalfCr, cr, p.Luma.size(), 0, 0, cv::INTER_NEAREST );
	cv::resize( p.HalfCb, cb, p.Luma.size(), 0, 0, cv::INTER_NEAREST );
	const cv::Mat channels[] = { p.Luma, cr, cb };
	cv::Mat ycrcb;
	cv::merge( channels, 3, ycrcb );
	cv::Mat bgr;
	cv::cvtColor( ycrcb, bgr, cv::COLOR_YCrCb2BGR );
	return bgr;
}

// Per region: the background's 16 x 16 x 16 cells and channel levels.
std::vector<CPlainHistograms> OpenCVBackgroundHistograms( const cv::Mat& bgr, const CPage& p )
{
	std::vector<CPlainHistograms> histograms( p.Rects.size() );
	const int cellSizes[] = { 16, 16, 16 };
	const int levelSizes[] = { 256 };
	// The upper bound is exclusive, so 256 is needed to count level 255. With 16 cells each spans
	// 16 levels: the paper's 200, 245, 250 fall in cells 12, 15, 15.
	const float range[] = { 0, 256 };
	const float* ranges[] = { range, range, range };
	const int channels[] = { 0, 1, 2 };
	cv::Mat cells;
	cv::Mat levels;
	for( size_t i = 0; i < p.Rects.size(); i++ ) {
		const cv::Mat pixels = bgr( p.Rects[i] );
		const cv::Mat background = p.Black( p.Rects[i] ) == 0;
		cv::calcHist( &pixels, 1, channels, background, cells, 3, cellSizes, ranges );
		CPlainHistograms& h = histograms[i];
		const float* cell = cells.ptr<float>();
		for( int b = 0; b < 16; b++ ) {
			for( int g = 0; g < 16; g++ ) {
				for( int r = 0; r < 16; r++ ) {
					// OpenCV's cube has blue as the slowest index, Coarse has red. The paper's
					// cell moves from (12 * 16 + 15) * 16 + 15 = 3327 to (15 * 16 + 15) * 16 + 12
					// = 4092. The float counts convert exactly, as an A4 page at 300 dpi has about
					// 8.7 million pixels, below 2^24.
					h.Coarse[static_cast<size_t>( ( r * 16 + g ) * 16 + b )] = static_cast<uint64_t>( cell[( b * 16 + g ) * 16 + r] );
				}
			}
		}
		// The order must match OpenCV's channel numbers, since c selects both the channel counted
		// and the vector filled.
		std::vector<uint64_t>* channelLevels[] = { &h.Blue, &h.Green, &h.Red };
		for( int c = 0; c < 3; c++ ) {
			cv::calcHist( &pixels, 1, &c, background, levels, 1, levelSizes, ranges );
			for( int v = 0; v < 256; v++ ) {
				( *channelLevels[c] )[static_cast<size_t>( v )] = static_cast<uint64_t>( levels.at<float>( v ) );
			}
		}
	}
	return histograms;
}

std::vector<cv::Scalar> OpenCVInkMeans( const cv::Mat& bgr, const CPage& p )
{
	cv::Mat interior;
	// Keeps an ink pixel only if its eight neighbours are ink too, which drops edge pixels blended
	// with paper. The whole page is eroded once, so pixels at a rectangle's border are judged by
	// their real neighbours.
	cv::erode( p.Black, interior, cv::Mat::ones( 3, 3, CV_8UC1 ) );
	std::vector<cv::Scalar> means;
	means.reserve( p.Rects.size() );
	for( const cv::Rect& r : p.Rects ) {
		// Where erosion leaves no ink in the rectangle, the mask is empty and OpenCV returns a
		// mean of zero in each channel.
		means.push_back( cv::mean( bgr( r ), interior( r ) ) );
	}
	return means;
}

void CheckOutputs()
{
	const CPage& p = Page();
	const cv::Mat documentBgr = OpenCVPlanesToBgr( p );
	for( const bool document : { false, true } ) {
		const cv::Mat& bgr = document ? documentBgr : p.Bgr;
		const Twk::CArray<Image::CBlankImageColor> backgrounds = Backgrounds( p, document );
		if( !document ) {
			// The image pass counts the very pixels OpenCV's masks take.
			const std::vector<CPlainHistograms> histograms = OpenCVBackgroundHistograms( bgr, p );
			for( size_t i = 0; i < p.Rects.size(); i++ ) {
				Require( backgrounds[i] == PlainBackgroundColor( histograms[i], false ), "background colours" );
			}
		}
		const Twk::CArray<Image::CTextColorResult> texts = Texts( p, document );
		const std::vector<cv::Scalar> means = OpenCVInkMeans( bgr, p );
		int near = 0;
		for( size_t i = 0; i < p.Rects.size(); i++ ) {
			const Image::CRGBColor ours = texts[i].Color.Rgb;
			const cv::Scalar& mean = means[i];
			// A region counts as near only if all three channels lie within 4 levels of the mean.
			near += std::abs( ours.Blue - mean[0] ) <= 4 && std::abs( ours.Green - mean[1] ) <= 4 && std::abs( ours.Red - mean[2] ) <= 4 ? 1 : 0;
			Require( std::abs( backgrounds[i].Rgb.Red - 250 ) <= 3 && std::abs( backgrounds[i].Rgb.Blue - 200 ) <= 3, "paper" );
		}
		// Integer form of a 90 percent threshold: with 301 regions at least 271 must be near. The
		// slack is needed because thin strokes may leave few or no eroded pixels.
		Require( near * 10 >= static_cast<int>( p.Rects.size() ) * 9, "text colours near the eroded means" );
	}
}

void BackgroundFinder( benchmark::State& state )
{
	const CPage& p = Page();
	const bool document = state.range( 0 ) != 0;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Backgrounds( p, document ).data() );
	}
}

void OpenCVBackgroundHistograms( benchmark::State& state )
{
	const CPage& p = Page();
	const bool document = state.range( 0 ) != 0;
	for( auto _ : state ) {
		// For the document the conversion to BGR is part of the timed work. For the image this
		// copies only the matrix header and shares the pixels.
		const cv::Mat bgr = document ? OpenCVPlanesToBgr( p ) : p.Bgr;
		benchmark::DoNotOptimize( OpenCVBackgroundHistograms( bgr, p ).data() );
	}
}

void TextFinder( benchmark::State& state )
{
	const CPage& p = Page();
	const bool document = state.range( 0 ) != 0;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Texts( p, document ).data() );
	}
}

void OpenCVInkMeans( benchmark::State& state )
{
	const CPage& p = Page();
	const bool document = state.range( 0 ) != 0;
	for( auto _ : state ) {
		const cv::Mat bgr = document ? OpenCVPlanesToBgr( p ) : p.Bgr;
		// The erosion of the page's mask runs inside this call, so each iteration pays for it
		// again.
		benchmark::DoNotOptimize( OpenCVInkMeans( bgr, p ).data() );
	}
}

} // namespace

// Argument 0: the RGB image; 1: the document's planes with halved chroma.
BENCHMARK( BackgroundFinder )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
// OpenCV may spread work over its own threads, which the main thread's CPU time would miss; hence
// the CPU time of the process, with wall time steering the iteration count.
BENCHMARK( OpenCVBackgroundHistograms )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( TextFinder )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVInkMeans )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	// Indexed directly by the active level, so the order must follow the level's numbering from 0
	// to 2.
	const char* const levels[] = { "scalar", "AVX2", "AVX-512" };
	benchmark::AddCustomContext( "run-line SIMD level", levels[Image::RleVector::ActiveLevel()] );
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { page.reset(); } );
}
