// Stretching the black-white 300-dpi A4 page of text set in a font by 0.5,
// 1.37 and 2, every result line read, beside the peer doing the same job:
// cv::resize of the 0/255 page (INTER_AREA reducing, INTER_LINEAR
// enlarging) on one thread and a half threshold; beside pixScale as a side
// reference (it samples 1-bpp images, so does less). Before timing, ours
// is checked equal to the plain per-pixel float passes and near OpenCV's
// (its fixed-point weights move pixels at the threshold only). Interleaved
// rounds, whole-process CPU; the ratios are printed at the end with the
// vector level and the load.
#include "bench/support/Rounds.h"
#include "bench/transform/TextPagePixes.h"
#include "image/module/ImageServices.h"
#include "image/transform/StretchTransformer.h"
#include "tests/stretch/MaskStretchReference.h"
#include "tests/transform/TransformFixtures.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using BenchSupport::Require;
using Twk::CPtr;
using TransformBench::BlackWhite;
using TransformBench::CPages;

const double Factors[] = { 0.5, 1.37, 2.0 };
const char* const FactorNames[] = { "X0.5", "X1.37", "X2" };

std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

cv::Size StretchedSize( const cv::Mat& mat, double factor )
{
	return cv::Size( static_cast<int>( mat.cols * factor + 0.5 ), static_cast<int>( mat.rows * factor + 0.5 ) );
}

CPtr<Image::IImage> OursStretched( int factor )
{
	return Image::StretchImageByFactor( Pages().Images[BlackWhite].Ptr(), Factors[factor], 0, nullptr );
}

void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( image );
	for( int y = 0; y < height; y++ ) {
		benchmark::DoNotOptimize( reader->GetLine( y ) );
		reader->ReleaseLine( y );
	}
}

// The 0/255 page resampled, black from 127.
cv::Mat OpenCVStretched( int factor, cv::Mat& resized )
{
	const cv::Mat& source = Pages().Mats[BlackWhite];
	const double f = Factors[factor];
	cv::resize( source, resized, StretchedSize( source, f ), 0, 0, f > 1 ? cv::INTER_LINEAR : cv::INTER_AREA );
	cv::Mat out;
	cv::threshold( resized, out, 126, 255, cv::THRESH_BINARY );
	return out;
}

bool CheckOutputs()
{
	const int threads = cv::getNumThreads();
	cv::setNumThreads( 1 );
	for( int factor = 0; factor < 3; factor++ ) {
		const std::string name = std::string( "black-white " ) + FactorNames[factor];
		const cv::Mat ours = TransformTests::ImageMat( OursStretched( factor ).Ptr() );
		const cv::Mat plain = StretchTests::PlainMaskStretch( Pages().Mats[BlackWhite], ours.cols, ours.rows );
		Require( cv::norm( ours, plain, cv::NORM_INF ) == 0, ( name + ": the plain float passes" ).c_str() );
		cv::Mat resized;
		const cv::Mat theirs = OpenCVStretched( factor, resized );
		Require( ours.size() == theirs.size(), ( name + ": OpenCV's size" ).c_str() );
		Require( cv::norm( ours, theirs, cv::NORM_L1 ) / 255.0 < 0.005 * static_cast<double>( ours.total() ), ( name + ": OpenCV" ).c_str() );
		PIX* sampled = pixScale( Pages().Pixes[BlackWhite], static_cast<l_float32>( Factors[factor] ), static_cast<l_float32>( Factors[factor] ) );
		Require( pixGetWidth( sampled ) == ours.cols && pixGetHeight( sampled ) == ours.rows, ( name + ": pixScale's size" ).c_str() );
		pixDestroy( &sampled );
	}
	cv::setNumThreads( threads );
	BenchSupport::PrintSimdLevel( "black-white stretch on runs, scalar" );
	return true;
}

void Ours( benchmark::State& state, int factor )
{
	Pages();
	for( auto _ : state ) {
		ReadEveryLine( OursStretched( factor ).Ptr() );
	}
}

// The resized page kept between calls, the thresholded one fresh.
void OpenCV( benchmark::State& state, int factor )
{
	Pages();
	const int threads = cv::getNumThreads();
	cv::setNumThreads( 1 );
	cv::Mat resized;
	for( auto _ : state ) {
		const cv::Mat out = OpenCVStretched( factor, resized );
		benchmark::DoNotOptimize( out.data );
	}
	cv::setNumThreads( threads );
}

void Leptonica( benchmark::State& state, int factor )
{
	Pages();
	const auto scale = static_cast<l_float32>( Factors[factor] );
	for( auto _ : state ) {
		PIX* out = pixScale( Pages().Pixes[BlackWhite], scale, scale );
		benchmark::DoNotOptimize( pixGetData( out ) );
		pixDestroy( &out );
	}
}

} // namespace

int main( int argc, char** argv )
{
	std::vector<BenchSupport::CRatio> ratios;
	for( int factor = 0; factor < 3; factor++ ) {
		const std::string suffix = std::string( "BlackWhiteStretch" ) + FactorNames[factor];
		BenchSupport::Rounds( benchmark::RegisterBenchmark( ( "Ours" + suffix ).c_str(), Ours, factor ) );
		BenchSupport::Rounds( benchmark::RegisterBenchmark( ( "OpenCV" + suffix ).c_str(), OpenCV, factor ) );
		BenchSupport::Rounds( benchmark::RegisterBenchmark( ( "LeptonicaPixScale" + suffix ).c_str(), Leptonica, factor ) );
		ratios.push_back( { std::string( "black-white " ) + FactorNames[factor] + " / cv::resize and a threshold, 1 thread", "Ours" + suffix,
			"OpenCV" + suffix } );
		ratios.push_back( { std::string( "black-white " ) + FactorNames[factor] + " / pixScale (samples, side reference)", "Ours" + suffix,
			"LeptonicaPixScale" + suffix } );
	}
	return BenchSupport::RunInRounds( argc, argv, ratios, CheckOutputs, [] { pages.reset(); } );
}
