// Rotation of a 300-dpi A4 page of text set in a font, every result line
// read: gray and colour by any angle beside cv::warpAffine (the same centre
// mapping) and Leptonica's area-map rotation, black-white by small angles
// beside Leptonica's shear rotation and the library's own road through gray,
// quarter and half turns beside cv::rotate and Leptonica's turns; OpenCV's
// warp also into a destination kept between calls. Leptonica rotates within
// the source's size, so its sources are embedded first (out of the timed
// region) in the size of the library's results. Outputs are compared before
// timing. For interleaved rounds run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true.
#include "image/model/ImageInfo.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/RotateImpl.h"
#include "image/transform/RotationalImageTransformer.h"
#include "bench/transform/TextPagePixes.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>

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

std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

Twk::rational Angle( int64_t hundredths )
{
	return Twk::rational( hundredths, 100 );
}

float Radians( int64_t hundredths )
{
	return static_cast<float>( hundredths / 100.0 * std::numbers::pi / 180 );
}

CPtr<Image::IImage> Rotate( Image::IImage* source, int64_t hundredths, bool throughGray = false )
{
	const auto params = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( Angle( hundredths ) );
	params->SetRotateBWThroughGray( throughGray );
	return Twk::CreateObject<Image::IImageTransformer>( u"Image.RotationalImageTransformer" )->Transform( source, params.Ptr(), nullptr );
}

// Every line of the image read once, as a user of the result would.
void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const CPtr<Image::IImageReader> reader = image->GetImageReader();
	auto* rle = dynamic_cast<Image::IRLEImageReader*>( reader.Ptr() );
	auto* gray = dynamic_cast<Image::IGrayImageReader*>( reader.Ptr() );
	auto* rgb = dynamic_cast<Image::IRGBImageReader*>( reader.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const void* line = rle != nullptr ? static_cast<const void*>( rle->GetLine( y ) )
						 : gray != nullptr ? static_cast<const void*>( gray->GetLine( y ) )
										   : static_cast<const void*>( rgb->GetLine( y ) );
		benchmark::DoNotOptimize( line );
		reader->ReleaseLine( y );
	}
}

// The library's sampling map as OpenCV's inverse warp matrix, and the size.
cv::Mat WarpMatrix( Image::IImage* source, int64_t hundredths, cv::Size& size )
{
	const Image::CRotateImpl<Image::CGrayColor> rotator( source, Angle( hundredths ), false, false );
	size = cv::Size( rotator.GetResultInfo()->GetWidth(), rotator.GetResultInfo()->GetHeight() );
	const double one = 32768.0;
	return ( cv::Mat_<double>( 2, 3 ) << rotator.GetCos() / one, rotator.GetSin() / one, rotator.GetX0() / one, -rotator.GetSin() / one,
		rotator.GetCos() / one, rotator.GetY0() / one );
}

cv::Mat OpenCVWarp( TKind kind, int64_t hundredths )
{
	const CPages& p = Pages();
	cv::Size size;
	const cv::Mat map = WarpMatrix( p.Images[kind].Ptr(), hundredths, size );
	cv::Mat out;
	cv::warpAffine( p.Mats[kind], out, map, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
		cv::Scalar::all( kind == Gray ? 0 : 255 ) );
	return out;
}

// Leptonica's source embedded in the library's result size.
PIX* EmbeddedPix( TKind kind, int64_t hundredths )
{
	const CPages& p = Pages();
	Twk::CSize size = Image::CalculateRotatedImageSize( Twk::CSize( p.Mats[kind].cols, p.Mats[kind].rows ), Angle( hundredths ) );
	return pixEmbedForRotation( p.Pixes[kind], Radians( hundredths ), L_BRING_IN_WHITE, size.cx, size.cy );
}

PIX* LeptonicaRotation( PIX* embedded, TKind kind, int64_t hundredths )
{
	switch( kind ) {
		case Gray:
			return pixRotateAMGray( embedded, Radians( hundredths ), 255 );
		case Rgb:
			return pixRotateAMColor( embedded, Radians( hundredths ), 0xFFFFFF00 );
		case BlackWhite:
			return pixRotateShear( embedded, pixGetWidth( embedded ) / 2, pixGetHeight( embedded ) / 2, Radians( hundredths ), L_BRING_IN_WHITE );
	}
	return nullptr;
}

double MeanDifference( const cv::Mat& a, const cv::Mat& b )
{
	cv::Mat difference;
	cv::absdiff( a, b, difference );
	return cv::mean( difference.reshape( 1 ) )[0];
}

void CheckOutputs()
{
	const CPages& p = Pages();
	for( const TKind kind : { Gray, Rgb } ) {
		for( const int64_t angle : { 300, 4500 } ) {
			const cv::Mat ours = ImageMat( Rotate( p.Images[kind].Ptr(), angle ).Ptr() );
			const cv::Mat theirs = OpenCVWarp( kind, angle );
			cv::Mat difference;
			cv::absdiff( ours, theirs, difference );
			// OpenCV's weights have 5 fraction bits: up to 8 levels at the
			// sharpest edges of the text.
			Require( cv::norm( difference, cv::NORM_INF ) <= 8 && MeanDifference( ours, theirs ) < 0.5, "rotation beside warpAffine" );
			// Leptonica's area map: other fractions and its own centre; the
			// mean difference stays small on text.
			PIX* embedded = EmbeddedPix( kind, angle );
			PIX* rotated = LeptonicaRotation( embedded, kind, angle );
			Require( pixGetWidth( rotated ) == ours.cols && pixGetHeight( rotated ) == ours.rows, "Leptonica's size" );
			cv::Mat lept( ours.size(), ours.type() );
			for( int y = 0; y < ours.rows; y++ ) {
				const l_uint32* line = pixGetData( rotated ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( rotated );
				for( int x = 0; x < ours.cols; x++ ) {
					if( kind == Gray ) {
						lept.at<uint8_t>( y, x ) = static_cast<uint8_t>( 255 - GET_DATA_BYTE( line, x ) );
					} else {
						l_int32 r, g, b;
						extractRGBValues( line[x], &r, &g, &b );
						lept.at<cv::Vec3b>( y, x ) = cv::Vec3b( static_cast<uint8_t>( b ), static_cast<uint8_t>( g ), static_cast<uint8_t>( r ) );
					}
				}
			}
			Require( MeanDifference( ours, lept ) < 8, "rotation beside Leptonica" );
			pixDestroy( &rotated );
			pixDestroy( &embedded );
		}
	}
	// Black-white: the run rotator beside the road through gray.
	for( const int64_t angle : { 50, 300 } ) {
		const cv::Mat runs = ImageMat( Rotate( p.Images[BlackWhite].Ptr(), angle ).Ptr() );
		const cv::Mat gray = ImageMat( Rotate( p.Images[BlackWhite].Ptr(), angle, true ).Ptr() );
		const double black = cv::countNonZero( gray );
		Require( std::abs( cv::countNonZero( runs ) - black ) < 0.02 * black, "run rotation beside the road through gray" );
		PIX* embedded = EmbeddedPix( BlackWhite, angle );
		PIX* sheared = LeptonicaRotation( embedded, BlackWhite, angle );
		l_int32 count = 0;
		pixCountPixels( sheared, &count, nullptr );
		Require( std::abs( count - black ) < 0.02 * black, "run rotation beside Leptonica's shear" );
		pixDestroy( &sheared );
		pixDestroy( &embedded );
	}
	// Quarter and half turns are exact.
	for( const TKind kind : { Gray, Rgb, BlackWhite } ) {
		for( const int angle : { 90, 180 } ) {
			cv::Mat expected;
			cv::rotate( p.Mats[kind], expected, angle == 90 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_180 );
			Require( SameMat( ImageMat( Rotate( p.Images[kind].Ptr(), angle * 100 ).Ptr() ), expected ), "exact turn" );
		}
	}
}

void Ours( benchmark::State& state )
{
	const CPages& p = Pages();
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int64_t angle = state.range( 1 );
	for( auto _ : state ) {
		const CPtr<Image::IImage> rotated = Rotate( p.Images[kind].Ptr(), angle );
		ReadEveryLine( rotated.Ptr() );
	}
	state.SetLabel( KindNames[kind] );
}

// The any-angle rotation at a vector level below the processor's (2 AVX2,
// 1 SSE4.1, 0 none), for machines without the higher ones.
void OursAtLevel( benchmark::State& state )
{
	const auto level = static_cast<Image::TRotationLevel>( state.range( 2 ) );
	const Image::TRotationLevel previous = Image::SetRotationLevel( level );
	Ours( state );
	Image::SetRotationLevel( previous );
}

void OursThroughGray( benchmark::State& state )
{
	const CPages& p = Pages();
	const int64_t angle = state.range( 0 );
	for( auto _ : state ) {
		const CPtr<Image::IImage> rotated = Rotate( p.Images[BlackWhite].Ptr(), angle, true );
		ReadEveryLine( rotated.Ptr() );
	}
	state.SetLabel( KindNames[BlackWhite] );
}

// OpenCV on its default threads (whole-process CPU) and on one.
void OpenCVWarpAffine( benchmark::State& state )
{
	const CPages& p = Pages();
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int64_t angle = state.range( 1 );
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 2 ) ) );
	cv::Size size;
	const cv::Mat map = WarpMatrix( p.Images[kind].Ptr(), angle, size );
	for( auto _ : state ) {
		cv::Mat out;
		cv::warpAffine( p.Mats[kind], out, map, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
			cv::Scalar::all( kind == Gray ? 0 : 255 ) );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( KindNames[kind] );
}

// OpenCV into a destination kept between calls, on one thread.
void OpenCVWarpAffineKept( benchmark::State& state )
{
	const CPages& p = Pages();
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int64_t angle = state.range( 1 );
	const int threads = cv::getNumThreads();
	cv::setNumThreads( 1 );
	cv::Size size;
	const cv::Mat map = WarpMatrix( p.Images[kind].Ptr(), angle, size );
	cv::Mat out;
	for( auto _ : state ) {
		cv::warpAffine( p.Mats[kind], out, map, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
			cv::Scalar::all( kind == Gray ? 0 : 255 ) );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( std::string( KindNames[kind] ) + " kept destination, 1 thread" );
}

void LeptonicaRotate( benchmark::State& state )
{
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int64_t angle = state.range( 1 );
	PIX* embedded = EmbeddedPix( kind, angle );
	for( auto _ : state ) {
		PIX* rotated = LeptonicaRotation( embedded, kind, angle );
		benchmark::DoNotOptimize( pixGetData( rotated ) );
		pixDestroy( &rotated );
	}
	pixDestroy( &embedded );
	state.SetLabel( KindNames[kind] );
}

void OpenCVRotate( benchmark::State& state )
{
	const CPages& p = Pages();
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const int code = state.range( 1 ) == 9000 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_180;
	for( auto _ : state ) {
		cv::Mat out;
		cv::rotate( p.Mats[kind], out, code );
		benchmark::DoNotOptimize( out.data );
	}
	state.SetLabel( KindNames[kind] );
}

void LeptonicaTurn( benchmark::State& state )
{
	const CPages& p = Pages();
	const auto kind = static_cast<TKind>( state.range( 0 ) );
	const bool quarter = state.range( 1 ) == 9000;
	for( auto _ : state ) {
		PIX* out = quarter ? pixRotate90( p.Pixes[kind], 1 ) : pixRotate180( nullptr, p.Pixes[kind] );
		benchmark::DoNotOptimize( pixGetData( out ) );
		pixDestroy( &out );
	}
	state.SetLabel( KindNames[kind] );
}

} // namespace

// Arguments: kind (0 gray, 1 RGB, 2 black-white), angle in hundredths of a
// degree, and OpenCV's threads (1, or -1 for its default).
BENCHMARK( Ours )->ArgsProduct( { { 0, 1 }, { 300, 4500 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVWarpAffine )
	->ArgsProduct( { { 0, 1 }, { 300, 4500 }, { 1, -1 } } )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVWarpAffineKept )->ArgsProduct( { { 0, 1 }, { 300, 4500 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaRotate )->ArgsProduct( { { 0, 1 }, { 300, 4500 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( Ours )->ArgsProduct( { { 2 }, { 50, 300 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( OursAtLevel )->ArgsProduct( { { 0, 1 }, { 300 }, { 0, 1, 2 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( OursThroughGray )->Arg( 50 )->Arg( 300 )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaRotate )->ArgsProduct( { { 2 }, { 50, 300 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( Ours )->ArgsProduct( { { 0, 1, 2 }, { 9000, 18000 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVRotate )->ArgsProduct( { { 0, 1, 2 }, { 9000, 18000 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( LeptonicaTurn )->ArgsProduct( { { 0, 1, 2 }, { 9000, 18000 } } )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			CheckOutputs();
			BenchSupport::PrintSimdLevel( __builtin_cpu_supports( "avx2" )	   ? "any-angle gray and colour rotation AVX2, the rest scalar"
										  : __builtin_cpu_supports( "sse4.1" ) ? "any-angle gray and colour rotation SSE4.1, the rest scalar"
																			   : "scalar" );
			return true;
		},
		[] { pages.reset(); } );
}
