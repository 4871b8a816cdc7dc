// Quarter turns, transposition and morphology of a 300-dpi A4 text page: the
// library's kernels and sibling transformers beside cv::rotate, cv::transpose
// and cv::morphologyEx on the same pixels, and the run transformers of the
// binarized page (expansion, contraction, transposition) beside cv::dilate,
// cv::erode and cv::transpose of its byte image; each result made afresh as
// the library's are, lazy ones read to the last line. The outputs are
// checked equal before timing.
#include "image/transform/Algorithm.h"
#include "image/transform/Rotate90DegreesRaster.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"
#include "bench/transform/TextPageMats.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace TransformTests;
using TransformBench::Require;

// A page of text set in a font at 300 dpi: its ink as gray ink density,
// as dark blue ink on slightly tinted paper (RGB), and binarized.
struct CPages {
	cv::Mat Gray;
	cv::Mat Rgb;
	cv::Mat Mask;
	Twk::CPtr<Image::IImage> GrayImage;
	Twk::CPtr<Image::IImage> RgbImage;
	Twk::CPtr<Image::IImage> BlackWhiteImage;

	CPages()
	{
		TransformBench::CTextPageMats mats = TransformBench::TextPageMats( 1 );
		Gray = mats.Gray;
		Rgb = mats.Rgb;
		Mask = mats.Mask;
		GrayImage = RasterImage( Gray );
		RgbImage = RasterImage( Rgb );
		BlackWhiteImage = TransformTests::BlackWhiteImage( Mask );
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

cv::Mat Dilated( const cv::Mat& mask, int a, int b, int c )
{
	cv::Mat out;
	cv::morphologyEx( mask, out, cv::MORPH_DILATE, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( a, b ) ), cv::Point( -1, -1 ), c );
	return out;
}

// Every line of a lazy black-white result read once, as a caller does.
void ReadAllLines( Image::IImage* image )
{
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( image );
	const int height = image->GetImageInfo()->GetHeight();
	for( int y = 0; y < height; y++ ) {
		benchmark::DoNotOptimize( reader->GetLine( y ) );
		reader->ReleaseLine( y );
	}
}

Twk::CPtr<Image::IImage> Contracted( Image::IImage* image, int amount )
{
	const Twk::CPtr<Image::IRLEStrokesContractionParams> params =
		Twk::CreateObject<Image::IRLEStrokesContractionParams>( u"Image.RLEStrokesContractionParams" );
	params->SetAmount( amount );
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.RLEStrokesContractionTransformer", params.Ptr() ).Ptr(), nullptr );
}

Twk::CPtr<Image::IImage> TransposedRuns( Image::IImage* image )
{
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr ).Ptr(), nullptr );
}

cv::Mat RowElement( int amount )
{
	return cv::Mat::ones( 1, 2 * amount + 1, CV_8UC1 );
}

void CheckOutputs()
{
	const CPages& p = Pages();
	cv::Mat expected;
	cv::rotate( p.Gray, expected, cv::ROTATE_90_CLOCKWISE );
	Require( SameMat( ImageMat( Image::RotateGrayClockwise( p.GrayImage.Ptr() ).Ptr() ), expected ), "gray clockwise" );
	cv::rotate( p.Rgb, expected, cv::ROTATE_90_CLOCKWISE );
	Require( SameMat( ImageMat( Image::RotateRGBClockwise( p.RgbImage.Ptr() ).Ptr() ), expected ), "RGB clockwise" );
	cv::transpose( p.Gray, expected );
	Require( SameMat( ImageMat( Image::Transposition( p.GrayImage.Ptr() ).Ptr() ), expected ), "gray transposition" );
	cv::transpose( p.Rgb, expected );
	Require( SameMat( ImageMat( Image::Transposition( p.RgbImage.Ptr() ).Ptr() ), expected ), "RGB transposition" );
	for( const int c : { 2, 6 } ) {
		Require( SameMat( ImageMat( Image::MorphologicalFiltering( p.BlackWhiteImage.Ptr(), 3, 3, c ).Ptr() ), Dilated( p.Mask, 3, 3, c ) ),
			"morphology" );
	}
	for( const int amount : { 2, 8 } ) {
		cv::Mat dilated;
		cv::dilate( p.Mask, dilated, RowElement( amount ) );
		Require( SameMat( ImageMat( Image::ExpandRLEStrokes( p.BlackWhiteImage.Ptr(), amount ).Ptr() ), dilated ), "expansion" );
		cv::Mat eroded;
		cv::erode( p.Mask, eroded, RowElement( amount ) );
		Require( SameMat( ImageMat( Contracted( p.BlackWhiteImage.Ptr(), amount ).Ptr() ), eroded ), "contraction" );
	}
	cv::transpose( p.Mask, expected );
	Require( SameMat( ImageMat( TransposedRuns( p.BlackWhiteImage.Ptr() ).Ptr() ), expected ), "black-white transposition" );
}

void QuarterTurn( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> turned = gray ? Image::RotateGrayClockwise( p.GrayImage.Ptr() ) : Image::RotateRGBClockwise( p.RgbImage.Ptr() );
		benchmark::DoNotOptimize( turned.Ptr() );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

void OpenCVRotate( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		cv::Mat turned;
		cv::rotate( gray ? p.Gray : p.Rgb, turned, cv::ROTATE_90_CLOCKWISE );
		benchmark::DoNotOptimize( turned.data );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

// The floor of any operation that hands out a new memory image: the factory's
// memory image of the turned size with every row written once.
void MemoryImageFill( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	const Twk::CPtr<Image::IImageInfo> info = MakeInfo( p.Gray.rows, p.Gray.cols );
	const size_t rowBytes = ( gray ? 1 : 3 ) * static_cast<size_t>( p.Gray.rows );
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> image = Image::CreateMemoryImageFromInfo( info.Ptr(), gray ? Image::ICT_Gray : Image::ICT_Color, 4 );
		const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
		for( int y = 0; y < p.Gray.cols; y++ ) {
			void* row = gray ? static_cast<void*>( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
							 : static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
			std::memset( row, y & 255, rowBytes );
			writer->ReleaseLine( y );
		}
		benchmark::DoNotOptimize( image.Ptr() );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

void Transposition( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> transposed = Image::Transposition( ( gray ? p.GrayImage : p.RgbImage ).Ptr() );
		benchmark::DoNotOptimize( transposed.Ptr() );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

void OpenCVTranspose( benchmark::State& state )
{
	const CPages& p = Pages();
	const bool gray = state.range( 0 ) == 1;
	for( auto _ : state ) {
		cv::Mat transposed;
		cv::transpose( gray ? p.Gray : p.Rgb, transposed );
		benchmark::DoNotOptimize( transposed.data );
	}
	state.SetLabel( gray ? "gray" : "RGB" );
}

void Morphology( benchmark::State& state )
{
	const CPages& p = Pages();
	const int count = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> dilated = Image::MorphologicalFiltering( p.BlackWhiteImage.Ptr(), 3, 3, count );
		benchmark::DoNotOptimize( dilated.Ptr() );
	}
}

// On one thread and on OpenCV's default threads.
void OpenCVMorphologyEx( benchmark::State& state )
{
	const CPages& p = Pages();
	const int count = static_cast<int>( state.range( 0 ) );
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 1 ) ) );
	const cv::Mat box = cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 3, 3 ) );
	for( auto _ : state ) {
		cv::Mat dilated;
		cv::morphologyEx( p.Mask, dilated, cv::MORPH_DILATE, box, cv::Point( -1, -1 ), count );
		benchmark::DoNotOptimize( dilated.data );
	}
	cv::setNumThreads( threads );
}

// The run transformers of the binarized page; OpenCV on its byte image.
void Expansion( benchmark::State& state )
{
	const CPages& p = Pages();
	const int amount = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> expanded = Image::ExpandRLEStrokes( p.BlackWhiteImage.Ptr(), amount );
		ReadAllLines( expanded.Ptr() );
	}
}

void Contraction( benchmark::State& state )
{
	const CPages& p = Pages();
	const int amount = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> contracted = Contracted( p.BlackWhiteImage.Ptr(), amount );
		ReadAllLines( contracted.Ptr() );
	}
}

void BlackWhiteTransposition( benchmark::State& state )
{
	const CPages& p = Pages();
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> transposed = TransposedRuns( p.BlackWhiteImage.Ptr() );
		benchmark::DoNotOptimize( transposed.Ptr() );
	}
}

// 1: dilation, 0: erosion; on one thread and on OpenCV's default threads.
void OpenCVRowMorphology( benchmark::State& state )
{
	const CPages& p = Pages();
	const cv::Mat element = RowElement( static_cast<int>( state.range( 0 ) ) );
	const bool dilate = state.range( 1 ) == 1;
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 2 ) ) );
	for( auto _ : state ) {
		cv::Mat out;
		if( dilate ) {
			cv::dilate( p.Mask, out, element );
		} else {
			cv::erode( p.Mask, out, element );
		}
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
	state.SetLabel( dilate ? "dilate" : "erode" );
}

void OpenCVMaskTranspose( benchmark::State& state )
{
	const CPages& p = Pages();
	for( auto _ : state ) {
		cv::Mat transposed;
		cv::transpose( p.Mask, transposed );
		benchmark::DoNotOptimize( transposed.data );
	}
}

} // namespace

// 1: gray, 0: RGB.
BENCHMARK( QuarterTurn )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVRotate )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( MemoryImageFill )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( Transposition )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVTranspose )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
// The dilation count (3 x 3 box); OpenCV on 1 thread and on its default (-1).
BENCHMARK( Morphology )->Arg( 2 )->Arg( 6 )->Unit( benchmark::kMillisecond );
// Whole-process CPU time beside the wall time, for OpenCV's threads.
BENCHMARK( OpenCVMorphologyEx )
	->Args( { 2, 1 } )
	->Args( { 2, -1 } )
	->Args( { 6, 1 } )
	->Args( { 6, -1 } )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );

// The amount of the run transformers.
BENCHMARK( Expansion )->Arg( 2 )->Arg( 8 )->Unit( benchmark::kMillisecond );
BENCHMARK( Contraction )->Arg( 2 )->Arg( 8 )->Unit( benchmark::kMillisecond );
// Amount, dilation (1) or erosion (0), OpenCV's threads.
BENCHMARK( OpenCVRowMorphology )
	->Args( { 2, 1, 1 } )
	->Args( { 2, 1, -1 } )
	->Args( { 8, 1, 1 } )
	->Args( { 8, 1, -1 } )
	->Args( { 2, 0, 1 } )
	->Args( { 2, 0, -1 } )
	->Args( { 8, 0, 1 } )
	->Args( { 8, 0, -1 } )
	->MeasureProcessCPUTime()
	->UseRealTime()
	->Unit( benchmark::kMillisecond );
BENCHMARK( BlackWhiteTransposition )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVMaskTranspose )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
