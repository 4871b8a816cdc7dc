// Stretching a 300-dpi A4 page of text set in a font, every result line
// read. Gray and RGB by 0.5, 1.37 and 2 with the interpolating method (and
// an RGB photo of 4000 x 3000 on a stone table) run in
// interleaved rounds (process CPU, minimum and median, the ratios printed at
// the end) beside cv::resize INTER_AREA (reducing) or INTER_LINEAR
// (enlarging) on one thread, into a fresh destination each call and into one
// kept between calls. Besides, timed once: by 2, 0.5 and 0.37 beside
// pixScaleGrayLI / pixScaleColorLI or pixScaleAreaMap and OpenCV on its
// default threads, and the nearest neighbour beside cv::resize INTER_NEAREST
// and pixScaleBySampling; the black-white page reduced to gray at one half
// beside pixScaleToGray2, and zoomed out by 2 beside pixReduceRankBinary2 at
// level 3 (the black-white stretch has its own program). Outputs are
// compared before timing.
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/ZoomOut.h"
#include "bench/crop/CropBenchPhotos.h"
#include "bench/transform/TextPagePixes.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Module.h"

#include "bench/support/Rounds.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TransformTests;
using TransformBench::Require;
using Twk::CPtr;
using TransformBench::BlackWhite;
using TransformBench::CPages;
using TransformBench::Gray;
using TransformBench::KindNames;
using TransformBench::Rgb;
using TransformBench::TKind;
// The benchmarks and checks pass an index into this table, not the factor itself, so reordering it
// changes what every argument list below measures.
const double Factors[] = { 2.0, 0.5, 0.37 };
// Indexed by the method number handed to StretchImageByFactor: 0 interpolates, 1 takes the nearest
// neighbour.
const char* const MethodNames[] = { "interpolating", "nearest" };


// Made on first use by Pages() and dropped by the last callback in main, so the images are not
// left to static destruction.
std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

// A Leptonica result in the layout of ImageMat: ink density for gray, BGR
// for colour, 255 for black.
cv::Mat FromPix( PIX* pix )
{
	const int width = static_cast<int>( pixGetWidth( pix ) );
	const int height = static_cast<int>( pixGetHeight( pix ) );
	const int depth = static_cast<int>( pixGetDepth( pix ) );
	// Only the 32-bit results are colour. The 8-bit and 1-bit ones both become one channel, so
	// they can be compared with ImageMat of a gray or a black-white image.
	cv::Mat mat( height, width, depth == 32 ? CV_8UC3 : CV_8UC1 );
	for( int y = 0; y < height; y++ ) {
		// The stride is counted in 32-bit words, as is the pointer arithmetic here. Pixels must
		// then be taken with the GET_DATA macros, because Leptonica orders them within a word from
		// the most significant end.
		const l_uint32* line = pixGetData( pix ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( pix );
		for( int x = 0; x < width; x++ ) {
			if( depth == 8 ) {
				// Leptonica's gray is brightness, so it is turned over into ink: white 255 becomes
				// 0 and black 0 becomes 255.
				mat.at<uint8_t>( y, x ) = static_cast<uint8_t>( 255 - GET_DATA_BYTE( line, x ) );
			} else if( depth == 32 ) {
				l_int32 r = 0;
				l_int32 g = 0;
				l_int32 b = 0;
				extractRGBValues( line[x], &r, &g, &b );
				mat.at<cv::Vec3b>( y, x ) = cv::Vec3b( static_cast<uint8_t>( b ), static_cast<uint8_t>( g ), static_cast<uint8_t>( r ) );
			} else {
				// In a 1-bit PIX a set bit is black, so this value needs no inversion, unlike the
				// gray one.
				mat.at<uint8_t>( y, x ) = GET_DATA_BIT( line, x ) != 0 ? 255 : 0;
			}
		}
	}
	return mat;
}

// T has to match the colour type of the image, which ReadEveryLine sees to. Each line is released
// before the next is requested, so one line at most is held.
template<class T>
void ReadLines( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const auto reader = Image::GetTypedImageReader<T>( image );
	for( int y = 0; y < height; y++ ) {
		benchmark::DoNotOptimize( reader->GetLine( y ) );
		reader->ReleaseLine( y );
	}
}

// The reader is typed, so the stroke or pixel type is chosen at run time from the image. A colour
// type without a case here would be timed without its lines being read.
void ReadEveryLine( Image::IImage* image )
{
	switch( image->GetColorType() ) {
		case Image::ICT_BlackWhite:
			ReadLines<Image::CRleStroke>( image );
			break;
		case Image::ICT_Gray:
			ReadLines<Image::CGrayColor>( image );
			break;
		case Image::ICT_Color:
			ReadLines<Image::CRGBColor>( image );
			break;
	}
}

// Rounds half up for positive sizes: a width of 2480 by 0.37 gives 917.6, and adding 0.5 and
// cutting gives 918. The checks need this to agree with the size our stretch chooses, since
// cv::norm refuses matrices of different sizes.
cv::Size StretchedSize( const cv::Mat& mat, double factor )
{
	return cv::Size( static_cast<int>( mat.cols * factor + 0.5 ), static_cast<int>( mat.rows * factor + 0.5 ) );
}

CPtr<Image::IImage> OursStretched( TKind kind, int factor, int method )
{
	return Image::StretchImageByFactor( Pages().Images[kind].Ptr(), Factors[factor], method, nullptr );
}

cv::Mat OpenCVStretched( TKind kind, int factor, int method )
{
	const cv::Mat& source = Pages().Mats[kind];
	// The nearest method wins whatever the factor. Otherwise 2.0 takes the linear filter, while
	// 0.5 and 0.37 take area averaging, so that a reduction weighs all the source pixels it
	// covers.
	const int interpolation = method == 1 ? cv::INTER_NEAREST : Factors[factor] > 1 ? cv::INTER_LINEAR : cv::INTER_AREA;
	cv::Mat out;
	cv::resize( source, out, StretchedSize( source, Factors[factor] ), 0, 0, interpolation );
	return out;
}

// The caller owns the returned PIX and must destroy it.
PIX* LeptonicaStretched( TKind kind, int factor, int method )
{
	PIX* source = Pages().Pixes[kind];
	const auto scale = static_cast<l_float32>( Factors[factor] );
	if( method == 1 ) {
		return pixScaleBySampling( source, scale, scale );
	}
	if( Factors[factor] > 1 ) {
		// The two linear routines take different depths, 8-bit gray and 32-bit colour, so the kind
		// must be told apart here. Sampling and area mapping accept both. Only Gray and Rgb are
		// passed in.
		return kind == Gray ? pixScaleGrayLI( source, scale, scale ) : pixScaleColorLI( source, scale, scale );
	}
	return pixScaleAreaMap( source, scale, scale );
}

CPtr<Image::IImage> OursToGray()
{
	Image::IImage* source = Pages().Images[BlackWhite].Ptr();
	// Integer division drops an odd last column or row: a width of 2481 would give 1240, the same
	// as 2480.
	const Twk::CSize size( source->GetImageInfo()->GetWidth() / 2, source->GetImageInfo()->GetHeight() / 2 );
	const CPtr<Image::CRleGrayscaleStretcher> fetcher( new Image::CRleGrayscaleStretcher( source, size.cx, size.cy ) );
	return Image::GetImageServices()->CreateCachedGrayImage( size.cx, size.cy, 150, fetcher.Ptr() );
}

CPtr<Image::IImage> OursZoomedOut()
{
	const CPtr<Image::CZoomOutRle> fetcher( new Image::CZoomOutRle( Pages().Images[BlackWhite].Ptr(), 2 ) );
	return Image::GetImageServices()->CreateCachedRLEImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() );
}

// Each of our results is held against both peers, with a tolerance set by how closely the methods
// agree: one level for OpenCV's interpolation, a mean difference for Leptonica's, a looser mean
// for nearest neighbours, and exact equality for the zoom-out.
void CheckOutputs()
{
	BenchSupport::PrintSimdLevel( __builtin_cpu_supports( "avx2" ) ? "stretch AVX2 (halving by integer means)" : "SSE2" );
	for( const TKind kind : { Gray, Rgb } ) {
		for( int factor = 0; factor < 3; factor++ ) {
			const std::string name = std::string( KindNames[kind] ) + " by " + std::to_string( Factors[factor] );
			const cv::Mat ours = ImageMat( OursStretched( kind, factor, 0 ).Ptr() );
			// The infinity norm is the largest difference in any channel of any pixel, so a single
			// value two levels off fails the check.
			Require( cv::norm( ours, OpenCVStretched( kind, factor, 0 ), cv::NORM_INF ) <= 1, ( name + ": OpenCV" ).c_str() );
			PIX* pix = LeptonicaStretched( kind, factor, 0 );
			const cv::Mat leptonica = FromPix( pix );
			// FromPix has copied the pixels into a matrix of its own, so the PIX can go before the
			// comparison.
			pixDestroy( &pix );
			// Sizes are compared first because cv::norm throws on a mismatch, which would hide
			// which case failed.
			Require( leptonica.size() == ours.size(), ( name + ": Leptonica's size" ).c_str() );
			// Leptonica's fixed-point weights and its own sample positions: near, not equal.
			Require( cv::norm( ours, leptonica, cv::NORM_L1 ) / static_cast<double>( ours.total() * ours.channels() ) < 3.0,
				( name + ": Leptonica" ).c_str() );
			// The nearest neighbours: the ends meet here, OpenCV and Leptonica sample
			// floor((i + 0.5) S / D); every pixel is a source pixel, mostly the same one.
			const cv::Mat nearest = ImageMat( OursStretched( kind, factor, 1 ).Ptr() );
			const cv::Mat peer = OpenCVStretched( kind, factor, 1 );
			Require( nearest.size() == peer.size(), ( name + ": nearest size" ).c_str() );
			// This is the mean difference per channel value. At a text edge, sampling one pixel
			// aside can change a value by the full 255, so a limit on the largest difference would
			// be useless. A mean of 20 is what about 8 percent of the values flipping completely
			// would give (20 / 255).
			Require( cv::norm( nearest, peer, cv::NORM_L1 ) / static_cast<double>( peer.total() * peer.channels() ) < 20.0,
				( name + ": nearest" ).c_str() );
		}
	}
	// One half in gray: five levels, Leptonica's 255 - 63 i / ... rounded the other way by one.
	const cv::Mat gray = ImageMat( OursToGray().Ptr() );
	PIX* toGray = pixScaleToGray2( Pages().Pixes[BlackWhite] );
	const cv::Mat leptonicaGray = FromPix( toGray );
	pixDestroy( &toGray );
	// The size test must stay on the left: it short-circuits the norm, which cannot take matrices
	// of different sizes.
	Require( gray.size() == leptonicaGray.size() && cv::norm( gray, leptonicaGray, cv::NORM_INF ) <= 1, "black-white to gray" );
	const cv::Mat zoomed = ImageMat( OursZoomedOut().Ptr() );
	// At level 3 a result pixel is black when at least three pixels of its 2 x 2 block are. Both
	// sides hold only 0 and 255, so the zero norm below demands the same decision for every block.
	PIX* reduced = pixReduceRankBinary2( Pages().Pixes[BlackWhite], 3, nullptr );
	const cv::Mat leptonicaZoomed = FromPix( reduced );
	pixDestroy( &reduced );
	Require( zoomed.size() == leptonicaZoomed.size() && cv::norm( zoomed, leptonicaZoomed, cv::NORM_INF ) == 0, "zoom-out" );
}

std::string Label( int kind, int factor, int method )
{
	// std::to_string writes six decimals, so four characters are kept: 0.370000 becomes 0.37 and
	// 2.000000 becomes 2.00.
	return std::string( KindNames[kind] ) + " x" + std::to_string( Factors[factor] ).substr( 0, 4 ) + " " + MethodNames[method];
}

void OursStretch( benchmark::State& state )
{
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int factor = static_cast<int>( state.range( 1 ) );
	const int method = static_cast<int>( state.range( 2 ) );
	// Makes sure the pages exist before the loop, otherwise the first iteration would also time
	// their rendering.
	Pages();
	for( auto _ : state ) {
		// The temporary CPtr lives until the end of the full statement, so the image stays valid
		// while it is read, and letting go of it is part of the measured time.
		ReadEveryLine( OursStretched( kind, factor, method ).Ptr() );
	}
	state.SetLabel( Label( kind, factor, method ) );
}

void OpenCVStretch( benchmark::State& state )
{
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int factor = static_cast<int>( state.range( 1 ) );
	const int method = static_cast<int>( state.range( 2 ) );
	Pages();
	const int threads = cv::getNumThreads();
	// The fourth argument is the thread count. A negative value, here -1, makes OpenCV return to
	// its default number of threads.
	cv::setNumThreads( static_cast<int>( state.range( 3 ) ) );
	for( auto _ : state ) {
		// Declared inside the loop, so each iteration pays for allocating and freeing the
		// destination.
		const cv::Mat out = OpenCVStretched( kind, factor, method );
		benchmark::DoNotOptimize( out.data );
	}
	// The thread count is global to OpenCV, so it is put back for whatever benchmark runs next.
	cv::setNumThreads( threads );
	state.SetLabel( Label( kind, factor, method ) + ( state.range( 3 ) == 1 ? " 1 thread" : " threads" ) );
}

// The interpolating resize into a destination kept between calls, on one
// thread.
void OpenCVStretchKept( benchmark::State& state )
{
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int factor = static_cast<int>( state.range( 1 ) );
	const cv::Mat& source = Pages().Mats[kind];
	const int threads = cv::getNumThreads();
	cv::setNumThreads( 1 );
	// Lives outside the loop: cv::resize reallocates only when the size or type changes, so after
	// the first iteration the buffer is reused.
	cv::Mat out;
	for( auto _ : state ) {
		cv::resize( source, out, StretchedSize( source, Factors[factor] ), 0, 0, Factors[factor] > 1 ? cv::INTER_LINEAR : cv::INTER_AREA );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( Label( kind, factor, 0 ) + " kept destination, 1 thread" );
}

void LeptonicaStretch( benchmark::State& state )
{
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int factor = static_cast<int>( state.range( 1 ) );
	const int method = static_cast<int>( state.range( 2 ) );
	Pages();
	for( auto _ : state ) {
		PIX* out = LeptonicaStretched( kind, factor, method );
		benchmark::DoNotOptimize( pixGetData( out ) );
		// Destroying inside the loop counts the release, as for the other sides, and keeps memory
		// bounded: an RGB A4 page doubled is 4960 x 7016 pixels of 4 bytes, about 139 MB.
		pixDestroy( &out );
	}
	state.SetLabel( Label( kind, factor, method ) );
}

void OursBlackWhiteToGray( benchmark::State& state )
{
	Pages();
	for( auto _ : state ) {
		ReadEveryLine( OursToGray().Ptr() );
	}
}

void LeptonicaScaleToGray2( benchmark::State& state )
{
	Pages();
	for( auto _ : state ) {
		PIX* out = pixScaleToGray2( Pages().Pixes[BlackWhite] );
		benchmark::DoNotOptimize( pixGetData( out ) );
		pixDestroy( &out );
	}
}

void OursZoomOut2( benchmark::State& state )
{
	Pages();
	for( auto _ : state ) {
		ReadEveryLine( OursZoomedOut().Ptr() );
	}
}

void LeptonicaReduceRankBinary2( benchmark::State& state )
{
	Pages();
	for( auto _ : state ) {
		// With no table passed in, Leptonica builds its subsampling table in each call, so that
		// small cost is part of the time.
		PIX* out = pixReduceRankBinary2( Pages().Pixes[BlackWhite], 3, nullptr );
		benchmark::DoNotOptimize( pixGetData( out ) );
		pixDestroy( &out );
	}
}

// The interpolating stretch in rounds: factors 0.5, 1.37 and 2, on the gray
// and the RGB page and on an RGB photo of 4000 x 3000.
const double RoundFactors[] = { 0.5, 1.37, 2.0 };
// The values index RoundInputNames and are not TKind values; RoundMat and RoundImage translate the
// two page inputs to Gray and Rgb.
enum TRoundInput { GrayPage = 0, RgbPage = 1, RgbPhoto = 2 };
const char* const RoundInputNames[] = { "gray", "RGB", "RGB-photo" };

// One photo in two forms: the matrix is the input for OpenCV, and the image made from it is the
// input for our stretch.
struct CPhoto {
	cv::Mat Mat;
	CPtr<Image::IImage> Image;
};
std::unique_ptr<CPhoto> photo;

// Returns the OpenCV form of an input and, on the first request for the photo, builds both of its
// forms together.
const cv::Mat& RoundMat( TRoundInput input )
{
	if( input != RgbPhoto ) {
		return Pages().Mats[input == GrayPage ? Gray : Rgb];
	}
	if( photo == nullptr ) {
		photo = std::make_unique<CPhoto>();
		photo->Mat = CropBench::SheetPhoto().Rgb;
		photo->Image = RasterImage( photo->Mat );
	}
	return photo->Mat;
}

Image::IImage* RoundImage( TRoundInput input )
{
	// Called for its side effect: it fills photo, which the next line dereferences without a test.
	RoundMat( input );
	return input == RgbPhoto ? photo->Image.Ptr() : Pages().Images[input == GrayPage ? Gray : Rgb].Ptr();
}

// The result serves as the benchmark's name and as the key in the ratios, for example
// Ours/RGB/x1.37, so both uses have to come from here.
std::string RoundName( const char* side, TRoundInput input, int factor )
{
	return std::string( side ) + "/" + RoundInputNames[input] + "/x" + std::to_string( RoundFactors[factor] ).substr( 0, 4 );
}

// The index picks from RoundFactors, not from Factors: 0 means 0.5 here but 2.0 in OursStretched.
CPtr<Image::IImage> OursRoundStretched( TRoundInput input, int factor )
{
	return Image::StretchImageByFactor( RoundImage( input ), RoundFactors[factor], 0, nullptr );
}

// The caller decides what is measured through the destination: an empty matrix forces an
// allocation, one of the right size and type is written over.
void OpenCVRoundStretch( TRoundInput input, int factor, cv::Mat& out )
{
	const cv::Mat& source = RoundMat( input );
	const double f = RoundFactors[factor];
	cv::resize( source, out, StretchedSize( source, f ), 0, 0, f > 1 ? cv::INTER_LINEAR : cv::INTER_AREA );
}

// Ours as the peer's results, within one level (OpenCV's fixed-point
// weights), and the same bytes when made again into reused rows.
void CheckRoundOutputs()
{
	const int threads = cv::getNumThreads();
	// The comparison runs OpenCV on one thread, the same setting under which OpenCVRound times it.
	cv::setNumThreads( 1 );
	for( const TRoundInput input : { GrayPage, RgbPage, RgbPhoto } ) {
		for( int factor = 0; factor < 3; factor++ ) {
			const std::string name = RoundName( "stretch", input, factor );
			const cv::Mat first = ImageMat( OursRoundStretched( input, factor ).Ptr() );
			const cv::Mat again = ImageMat( OursRoundStretched( input, factor ).Ptr() );
			Require( first.size() == again.size() && cv::norm( first, again, cv::NORM_INF ) == 0, ( name + ": made again" ).c_str() );
			cv::Mat theirs;
			OpenCVRoundStretch( input, factor, theirs );
			Require( first.size() == theirs.size() && cv::norm( first, theirs, cv::NORM_INF ) <= 1, ( name + ": OpenCV" ).c_str() );
		}
	}
	cv::setNumThreads( threads );
}

void OursRound( benchmark::State& state, TRoundInput input, int factor )
{
	// The input is looked up inside the timed loop, which costs next to nothing once
	// CheckRoundOutputs has built the pages and the photo.
	for( auto _ : state ) {
		ReadEveryLine( OursRoundStretched( input, factor ).Ptr() );
	}
}

void OpenCVRound( benchmark::State& state, TRoundInput input, int factor, bool kept )
{
	const int threads = cv::getNumThreads();
	cv::setNumThreads( 1 );
	cv::Mat out;
	for( auto _ : state ) {
		if( !kept ) {
			// Drops the previous buffer so that the resize has to allocate again. The freeing
			// falls in the timed part too, one iteration late.
			out = cv::Mat();
		}
		OpenCVRoundStretch( input, factor, out );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
}

// Registers three sides for each of the nine pairs of input and factor, and returns two ratios per
// pair, ours over the fresh and over the kept destination. Only names and arguments are stored, so
// no image is built yet.
std::vector<BenchSupport::CRatio> RegisterRounds()
{
	std::vector<BenchSupport::CRatio> ratios;
	for( const TRoundInput input : { GrayPage, RgbPage, RgbPhoto } ) {
		for( int factor = 0; factor < 3; factor++ ) {
			const std::string ours = RoundName( "Ours", input, factor );
			const std::string fresh = RoundName( "OpenCVFresh", input, factor );
			const std::string kept = RoundName( "OpenCVKept", input, factor );
			BenchSupport::Rounds( benchmark::RegisterBenchmark( ours.c_str(), OursRound, input, factor ) );
			BenchSupport::Rounds( benchmark::RegisterBenchmark( fresh.c_str(), OpenCVRound, input, factor, false ) );
			BenchSupport::Rounds( benchmark::RegisterBenchmark( kept.c_str(), OpenCVRound, input, factor, true ) );
			const std::string label = std::string( RoundInputNames[input] ) + " x" + std::to_string( RoundFactors[factor] ).substr( 0, 4 );
			ratios.push_back( { label + " / cv::resize, fresh destination", ours, fresh } );
			ratios.push_back( { label + " / cv::resize, kept destination", ours, kept } );
		}
	}
	return ratios;
}

// Timed once each (use --benchmark_filter to pick).
BENCHMARK( OursStretch )->ArgsProduct( { { Gray, Rgb }, { 0, 1, 2 }, { 0, 1 } } )->Unit( benchmark::kMillisecond );
// The default CPU time covers the calling thread alone and would miss OpenCV's workers, so the
// whole process is measured, and wall time governs the number of iterations. The last list is the
// thread count read as range( 3 ).
BENCHMARK( OpenCVStretch )
	->ArgsProduct( { { Gray, Rgb }, { 0, 1, 2 }, { 0, 1 }, { 1, -1 } } )
	->Unit( benchmark::kMillisecond )
	->MeasureProcessCPUTime()
	->UseRealTime();
// Two arguments only, since the function has the interpolating method fixed and reads no third
// one.
BENCHMARK( OpenCVStretchKept )->ArgsProduct( { { Gray, Rgb }, { 0, 1, 2 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaStretch )->ArgsProduct( { { Gray, Rgb }, { 0, 1, 2 }, { 0, 1 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( OursBlackWhiteToGray )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaScaleToGray2 )->Unit( benchmark::kMillisecond );
BENCHMARK( OursZoomOut2 )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaReduceRankBinary2 )->Unit( benchmark::kMillisecond );

} // namespace

int main( int argc, char** argv )
{
	// Has to come before RunInRounds, which needs both the registered benchmarks and the ratios
	// that refer to them by name.
	const std::vector<BenchSupport::CRatio> ratios = RegisterRounds();
	return BenchSupport::RunInRounds(
		argc, argv, ratios,
		[] {
			CheckOutputs();
			CheckRoundOutputs();
			// The checks return nothing: a disagreement is handled by Require, so reaching this
			// line means that they passed.
			return true;
		},
		[] {
			// Both globals own images of the framework, so they are emptied in this callback
			// instead of after main returns. A new cached input needs its reset here as well.
			pages.reset();
			photo.reset();
		} );
}
