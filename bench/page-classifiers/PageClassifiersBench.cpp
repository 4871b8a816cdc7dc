// The typographic raster classifier's 65 features over 40 rectangles of a
// rendered 300-dpi A4 page (the screens, photos, tints and running text
// pasted on two columns of text, and seeded rectangles of the page) beside
// OpenCV's cv::meanStdDev and a 256-bin cv::calcHist of each rectangle,
// which give the first five features only (the peer does less: no run
// trackers). Those five are checked to agree first. OpenCV runs on one
// thread; both sides' times are whole-process CPU.
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/quality/TypographicRasterClassifier.h"

#include "platform/ml/FloatVector.h"

#include "pages/ScreenedBlocks.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using BenchSupport::Require;
using Image::CTypographicRasterClassifier;

struct CInputs {
	cv::Mat Gray;
	Twk::CPtr<Image::IImage> Page;
	Twk::CArray<Twk::CRect> Rects;
	std::vector<cv::Rect> CvRects;
};
CInputs* inputs = nullptr;

constexpr size_t RectangleCount = 40;

// The peer's first five features of a rectangle: the mid-range share, the
// lowest and highest levels, the mean and the deviation, all over 255 but
// the share.
std::array<double, 5> OpenCVFeatures( const cv::Mat& gray, const cv::Rect& rect )
{
	const cv::Mat part = gray( rect );
	cv::Scalar mean;
	cv::Scalar deviation;
	cv::meanStdDev( part, mean, deviation );
	cv::Mat histogram;
	const int channels[] = { 0 };
	const int bins[] = { 256 };
	const float range[] = { 0, 256 };
	const float* ranges[] = { range };
	cv::calcHist( &part, 1, channels, cv::Mat(), histogram, 1, bins, ranges );
	double mid = 0;
	int lowest = 255;
	int highest = 0;
	for( int level = 0; level < 256; level++ ) {
		const float n = histogram.at<float>( level );
		if( n > 0 ) {
			lowest = std::min( lowest, level );
			highest = std::max( highest, level );
		}
		mid += level >= CTypographicRasterClassifier::LowestMidLevel && level <= CTypographicRasterClassifier::HighestMidLevel ? n : 0;
	}
	return { mid / rect.area(), lowest / 255.0, highest / 255.0, mean[0] / 255.0, deviation[0] / 255.0 };
}

Twk::CPtr<Image::IImage> GrayImage( const cv::Mat& gray )
{
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( gray.cols, gray.rows, 300, Image::ICT_Gray, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < gray.rows; y++ ) {
		std::memcpy( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ), gray.ptr( y ), static_cast<size_t>( gray.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

bool Prepare()
{
	cv::setNumThreads( 1 );
	inputs = new CInputs;
	const RenderedPages::CScreenedPage page = RenderedPages::RenderScreenedPage( 1 );
	inputs->Gray = page.Gray;
	inputs->Page = GrayImage( page.Gray );
	for( const RenderedPages::CPlacedBlock& block : page.Blocks ) {
		inputs->CvRects.push_back( block.Rect );
	}
	// Up to 40 with seeded rectangles of the page's text and blocks.
	std::mt19937 random( 40 );
	while( inputs->CvRects.size() < RectangleCount ) {
		const int width = std::uniform_int_distribution<int>( 100, 500 )( random );
		const int height = std::uniform_int_distribution<int>( 60, 400 )( random );
		inputs->CvRects.emplace_back( std::uniform_int_distribution<int>( 0, page.Gray.cols - width )( random ),
			std::uniform_int_distribution<int>( 0, page.Gray.rows - height )( random ), width, height );
	}
	for( const cv::Rect& r : inputs->CvRects ) {
		inputs->Rects.emplace_back( r.x, r.y, r.x + r.width, r.y + r.height );
	}
	Twk::CArray<Orlix::CSparseFloatVector> vectors;
	CTypographicRasterClassifier::ComputeFeatures( inputs->Page.Ptr(), inputs->Rects, vectors );
	Require( vectors.size() == inputs->Rects.size(), "one vector per rectangle" );
	int64_t pixels = 0;
	for( size_t i = 0; i < vectors.size(); i++ ) {
		const std::array<double, 5> peer = OpenCVFeatures( inputs->Gray, inputs->CvRects[i] );
		const Orlix::CFloatVectorDesc desc = vectors[i].GetDesc();
		for( int k = 0; k < 5; k++ ) {
			Require( std::fabs( desc.GetValue( k ) - peer[static_cast<size_t>( k )] ) <= 1e-5, "the share, the extremes, the mean and the deviation" );
		}
		pixels += inputs->CvRects[i].area();
	}
	std::printf( "%zu rectangles of a %d x %d page, %.1f Mpixels\n", inputs->Rects.size(), page.Gray.cols, page.Gray.rows, pixels / 1e6 );
	std::printf( "simd: scalar C++ (machine: %s); OpenCV dispatches its own, on one thread\n",
		__builtin_cpu_supports( "avx512f" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE" );
	return true;
}

void RasterFeatures( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CArray<Orlix::CSparseFloatVector> vectors;
		CTypographicRasterClassifier::ComputeFeatures( inputs->Page.Ptr(), inputs->Rects, vectors );
		benchmark::DoNotOptimize( vectors.data() );
	}
}

void OpenCVMeansAndHistograms( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const cv::Rect& rect : inputs->CvRects ) {
			benchmark::DoNotOptimize( OpenCVFeatures( inputs->Gray, rect ) );
		}
	}
}

BENCHMARK( RasterFeatures )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVMeansAndHistograms )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
