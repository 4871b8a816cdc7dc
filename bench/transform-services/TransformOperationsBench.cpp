// The transformation services' own filters on a 300-dpi A4 page of text set
// in a font, beside their peers, outputs compared before timing:
// - the distance transform of the binarized page, Euclidean beside
//   cv::distanceTransform (L2, precise mask) and city block beside its L1
//   transform and Leptonica's pixDistanceFunction (4-connected);
// - the Roberts edge strength of the gray page beside cv::filter2D with the
//   two 2 x 2 kernels and the saturated sum of their absolute values;
// - the texture filter over the whole gray page beside cv::blur 3 x 3.
// Lazy results are read to their last line.
#include "image/filters/DistanceTransformer.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/RobertsFilter.h"
#include "bench/transform/TextPageMats.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace {

using namespace TransformTests;
using TransformBench::Require;
using Twk::CPtr;

struct CPages {
	cv::Mat Gray;
	cv::Mat Mask;
	// OpenCV measures the distance to zero pixels: 0 on black.
	cv::Mat Objects;
	CPtr<Image::IImage> GrayImage;
	CPtr<Image::IImage> MaskImage;
	CPtr<Image::IRegion> Whole;
	// The white pixels as foreground: their distance to the black ones.
	PIX* White = nullptr;

	CPages()
	{
		const TransformBench::CTextPageMats mats = TransformBench::TextPageMats( 1 );
		Gray = mats.Gray;
		Mask = mats.Mask;
		Objects = Mask == 0;
		GrayImage = RasterImage( Gray );
		MaskImage = BlackWhiteImage( Mask );
		Whole = RegionOf( { Twk::CRect( 0, 0, Gray.cols, Gray.rows ) } );
		White = pixCreate( Mask.cols, Mask.rows, 1 );
		for( int y = 0; y < Mask.rows; y++ ) {
			l_uint32* line = pixGetData( White ) + static_cast<size_t>( y ) * pixGetWpl( White );
			for( int x = 0; x < Mask.cols; x++ ) {
				if( Mask.at<uint8_t>( y, x ) == 0 ) {
					SET_DATA_BIT( line, x );
				}
			}
		}
	}
	~CPages() { pixDestroy( &White ); }
	CPages( const CPages& ) = delete;
	CPages& operator=( const CPages& ) = delete;
};

std::unique_ptr<CPages> pages;

const CPages& Pages()
{
	if( pages == nullptr ) {
		pages = std::make_unique<CPages>();
	}
	return *pages;
}

void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const CPtr<Image::IGrayImageReader> reader = Image::GetTypedImageReader<Image::CGrayColor>( image );
	for( int y = 0; y < height; y++ ) {
		benchmark::DoNotOptimize( reader->GetLine( y ) );
		reader->ReleaseLine( y );
	}
}

Image::TDistanceRows OurDistances( int metric )
{
	Image::TDistanceRows distances;
	Image::GetImageTransformationServices()->CalculateDistanceTransform( Pages().MaskImage.Ptr(), metric, distances );
	return distances;
}

cv::Mat OpenCVDistances( int type )
{
	cv::Mat out;
	cv::distanceTransform( Pages().Objects, out, type, type == cv::DIST_L2 ? cv::DIST_MASK_PRECISE : 3, CV_32F );
	return out;
}

cv::Mat OpenCVRoberts( const cv::Mat& gray )
{
	static const cv::Mat first = ( cv::Mat_<float>( 2, 2 ) << 1, 0, 0, -1 );
	static const cv::Mat second = ( cv::Mat_<float>( 2, 2 ) << 0, 1, -1, 0 );
	cv::Mat a;
	cv::Mat b;
	cv::filter2D( gray, a, CV_16S, first, cv::Point( 1, 1 ) );
	cv::filter2D( gray, b, CV_16S, second, cv::Point( 1, 1 ) );
	cv::Mat sum = cv::abs( a ) + cv::abs( b );
	cv::Mat out;
	sum.convertTo( out, CV_8U );
	return out;
}

CPtr<Image::IImage> OurTexture()
{
	return Image::GetImageTransformationServices()->FilterTexture( Pages().GrayImage.Ptr(), Pages().Whole.Ptr() );
}

void CheckOutputs()
{
	const CPages& p = Pages();
	// Distances: L2 within 1e-3, L1 and Leptonica equal.
	const Image::TDistanceRows euclidean = OurDistances( Image::DM_Euclidean );
	const Image::TDistanceRows cityBlock = OurDistances( Image::DM_CityBlock );
	const cv::Mat l2 = OpenCVDistances( cv::DIST_L2 );
	const cv::Mat l1 = OpenCVDistances( cv::DIST_L1 );
	PIX* leptonica = pixDistanceFunction( p.White, 4, 16, L_BOUNDARY_FG );
	Require( leptonica != nullptr, "Leptonica's distances" );
	for( int y = 0; y < p.Mask.rows; y++ ) {
		for( int x = 0; x < p.Mask.cols; x++ ) {
			const size_t row = static_cast<size_t>( y );
			const size_t column = static_cast<size_t>( x );
			Require( std::fabs( euclidean[row][column] - l2.at<float>( y, x ) ) <= 1e-3, "L2 distances" );
			Require( cityBlock[row][column] == l1.at<float>( y, x ), "L1 distances" );
			l_uint32 value = 0;
			pixGetPixel( leptonica, x, y, &value );
			// Leptonica copies its border pixels from their inner neighbours.
			const bool border = x == 0 || y == 0 || x + 1 == p.Mask.cols || y + 1 == p.Mask.rows;
			Require( border || cityBlock[row][column] == value, "Leptonica's distances" );
		}
	}
	pixDestroy( &leptonica );
	// Roberts: equal inside (OpenCV's row 0 and column 0 see its border).
	const cv::Mat ours = ImageMat( Image::CreateRobertsFilteredImage( p.GrayImage.Ptr() ).Ptr() );
	const cv::Rect inner( 1, 1, p.Gray.cols - 1, p.Gray.rows - 1 );
	Require( cv::norm( ours( inner ), OpenCVRoberts( p.Gray )( inner ), cv::NORM_INF ) == 0, "Roberts" );
	// Texture: every interior pixel kept or the window's mean rounded down,
	// within 1 of the box filter's rounded mean.
	const cv::Mat texture = ImageMat( OurTexture().Ptr() );
	cv::Mat box;
	cv::blur( p.Gray, box, cv::Size( 3, 3 ) );
	int64_t replaced = 0;
	for( int y = 1; y + 1 < p.Gray.rows; y++ ) {
		for( int x = 1; x + 1 < p.Gray.cols; x++ ) {
			const int t = texture.at<uint8_t>( y, x );
			if( t != p.Gray.at<uint8_t>( y, x ) ) {
				Require( std::abs( t - box.at<uint8_t>( y, x ) ) <= 1, "texture" );
				replaced++;
			}
		}
	}
	Require( replaced > 0, "texture" );
}

void OursDistance( benchmark::State& state )
{
	const int metric = static_cast<int>( state.range( 0 ) );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurDistances( metric ).data() );
	}
	state.SetLabel( metric == Image::DM_Euclidean ? "Euclidean" : "city block" );
}

void OpenCVDistance( benchmark::State& state )
{
	const int type = state.range( 0 ) == 0 ? cv::DIST_L2 : cv::DIST_L1;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVDistances( type ).data );
	}
	state.SetLabel( type == cv::DIST_L2 ? "L2 precise" : "L1" );
}

void LeptonicaDistance( benchmark::State& state )
{
	for( auto _ : state ) {
		PIX* distances = pixDistanceFunction( Pages().White, 4, 16, L_BOUNDARY_FG );
		benchmark::DoNotOptimize( distances );
		pixDestroy( &distances );
	}
	state.SetLabel( "4-connected" );
}

void OursRoberts( benchmark::State& state )
{
	for( auto _ : state ) {
		ReadEveryLine( Image::CreateRobertsFilteredImage( Pages().GrayImage.Ptr() ).Ptr() );
	}
}

void OpenCVRobertsFilter( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVRoberts( Pages().Gray ).data );
	}
}

void OursTexture( benchmark::State& state )
{
	for( auto _ : state ) {
		ReadEveryLine( OurTexture().Ptr() );
	}
}

void OpenCVBlur( benchmark::State& state )
{
	for( auto _ : state ) {
		cv::Mat out;
		cv::blur( Pages().Gray, out, cv::Size( 3, 3 ) );
		benchmark::DoNotOptimize( out.data );
	}
}

BENCHMARK( OursDistance )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVDistance )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( LeptonicaDistance )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OursRoberts )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVRobertsFilter )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OursTexture )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK( OpenCVBlur )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { pages.reset(); } );
}
