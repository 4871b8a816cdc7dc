// The sheet-crop estimator and the sheet-to-polygon converter on a 4000 x
// 3000 photo of a page on a stone table. The estimator (Initialize with the
// text score, then Estimate) over the side-curve generator's merged lists
// beside the quadrangle search of line segment crossings at the generator's
// working size (the photo reduced by cv::resize, INTER_AREA, then LSD; also
// timed on the reduced image alone); the converter (construction to
// GetPolygon) beside OpenCV's Sobel components of the full image with a line
// fitted to each side's edge pixels. Both sides must first find the sheet.
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/StretchTransformer.h"

#include "tests/crop/SheetPhotos.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/crop/CropBenchPhotos.h"
#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace CropTests;

struct CPhoto {
	PhotoScenes::CPhotoScene Scene;
	cv::Mat Pixels;
	Twk::CPtr<Image::IImage> Image;
	double Scale = 0;
	CSideLists Lists;
	cv::Mat Working;
	Twk::CPtr<Image::ISheetHypothesisNew> Sheet;
};

std::vector<CPhoto>& Photos()
{
	static std::vector<CPhoto> photos;
	return photos;
}

// OpenCV's side: both Sobel components of the full image, then for each side
// the pixels within one scale step of the found side whose gradient across
// it is strong, a line fitted to them, and the corners where the lines cross.
CQuadrangle SobelAndFitLines( const CPhoto& photo )
{
	cv::Mat gx;
	cv::Mat gy;
	cv::Sobel( photo.Pixels, gx, CV_16S, 1, 0 );
	cv::Sobel( photo.Pixels, gy, CV_16S, 0, 1 );
	const CQuadrangle found = HypothesisCorners( *photo.Sheet );
	const double radius = 1 / photo.Scale;
	cv::Vec4f lines[4];
	for( size_t k = 0; k < 4; k++ ) {
		// Side k from corner k to corner k + 1: top, right, bottom, left.
		const cv::Point2d a = found[k] - cv::Point2d( 0.5, 0.5 );
		const cv::Point2d b = found[( k + 1 ) % 4] - cv::Point2d( 0.5, 0.5 );
		const cv::Point2d d = ( b - a ) / cv::norm( b - a );
		const cv::Point2d n( -d.y, d.x );
		const cv::Rect box = cv::Rect( cv::Point( int( std::min( a.x, b.x ) - radius ), int( std::min( a.y, b.y ) - radius ) ),
								 cv::Point( int( std::max( a.x, b.x ) + radius ) + 1, int( std::max( a.y, b.y ) + radius ) + 1 ) ) &
			cv::Rect( 0, 0, photo.Pixels.cols, photo.Pixels.rows );
		std::vector<std::pair<cv::Point, double>> band;
		double strongest = 0;
		for( int y = box.y; y < box.y + box.height; y++ ) {
			const short* rx = gx.ptr<short>( y );
			const short* ry = gy.ptr<short>( y );
			const int channels = photo.Pixels.channels();
			for( int x = box.x; x < box.x + box.width; x++ ) {
				const cv::Point2d p( x - a.x, y - a.y );
				const double along = p.dot( d );
				if( std::fabs( p.dot( n ) ) > radius || along < 0 || along > cv::norm( b - a ) ) {
					continue;
				}
				double across = 0;
				for( int c = 0; c < channels; c++ ) {
					across = std::max( across, std::fabs( rx[x * channels + c] * n.x + ry[x * channels + c] * n.y ) );
				}
				band.emplace_back( cv::Point( x, y ), across );
				strongest = std::max( strongest, across );
			}
		}
		std::vector<cv::Point> edge;
		for( const auto& [point, across] : band ) {
			if( across >= 0.5 * strongest ) {
				edge.push_back( point );
			}
		}
		cv::fitLine( edge, lines[k], cv::DIST_L2, 0, 0.01, 0.01 );
	}
	CQuadrangle corners;
	for( size_t k = 0; k < 4; k++ ) {
		// Corner k where side k - 1 meets side k.
		const cv::Vec4f& p = lines[( k + 3 ) % 4];
		const cv::Vec4f& q = lines[k];
		const double den = p[0] * q[1] - p[1] * q[0];
		const double t = ( ( q[2] - p[2] ) * q[1] - ( q[3] - p[3] ) * q[0] ) / den;
		corners[k] = cv::Point2d( p[2] + t * p[0] + 0.5, p[3] + t * p[1] + 0.5 );
	}
	return corners;
}

void BM_EstimateWithText( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( EstimateSheets( photo.Image.Ptr(), photo.Lists, true ) );
	}
	state.counters["curves"] = double( photo.Lists[0].size() + photo.Lists[1].size() + photo.Lists[2].size() + photo.Lists[3].size() );
}

cv::Mat Reduced( const CPhoto& photo )
{
	cv::Mat reduced;
	cv::resize( photo.Pixels, reduced, photo.Working.size(), 0, 0, cv::INTER_AREA );
	if( reduced.channels() == 3 ) {
		cv::cvtColor( reduced, reduced, cv::COLOR_BGR2GRAY );
	}
	return reduced;
}

void BM_ResizeAndLsdQuadrangle( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LsdQuadrangle( Reduced( photo ) ) );
	}
}

void BM_LsdQuadrangleOnWorkingImage( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LsdQuadrangle( photo.Working ) );
	}
}

void BM_ConvertSheet( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ConvertSheet( photo.Image.Ptr(), *photo.Sheet, photo.Scale ) );
	}
}

void BM_SobelAndFitLines( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( SobelAndFitLines( photo ) );
	}
}

// Argument: 0 the RGB photo, 1 the gray one.
BENCHMARK( BM_EstimateWithText )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ResizeAndLsdQuadrangle )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_LsdQuadrangleOnWorkingImage )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ConvertSheet )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_SobelAndFitLines )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

bool Prepare()
{
	CropBench::StartSingleThreaded();
	const PhotoScenes::CPhotoScene scene = CropBench::SheetPhoto();
	for( const bool rgb : { true, false } ) {
		CPhoto photo;
		photo.Scene = scene;
		photo.Pixels = rgb ? scene.Rgb : scene.Gray;
		photo.Image = TransformTests::RasterImage( photo.Pixels );
		photo.Lists = GeneratorSideLists( photo.Image.Ptr(), photo.Scale );
		photo.Working = TransformTests::ImageMat( Image::StretchImageByFactor( photo.Image.Ptr(), photo.Scale, 0, nullptr ).Ptr() );
		const auto found = EstimateSheets( photo.Image.Ptr(), photo.Lists, true );
		BenchSupport::Require( found.size() == 1, "the estimator finds no sheet" );
		photo.Sheet = found[0];
		Photos().push_back( photo );
	}
	for( const CPhoto& photo : Photos() ) {
		// Both find the sheet: within two working pixels of its corners.
		const double tolerance = 2 / photo.Scale;
		const double estimated = LargestCornerDistance( HypothesisCorners( *photo.Sheet ), photo.Scene.Corners );
		const auto reference = LsdQuadrangle( photo.Working );
		const auto resized = LsdQuadrangle( Reduced( photo ) );
		BenchSupport::Require( estimated <= tolerance, "the estimator misses the sheet" );
		BenchSupport::Require( reference.has_value() && resized.has_value(), "no quadrangle of line segments" );
		CQuadrangle scaledReference;
		for( size_t i = 0; i < 4; i++ ) {
			scaledReference[i] = ( *reference )[i] / photo.Scale;
		}
		BenchSupport::Require( LargestCornerDistance( scaledReference, photo.Scene.Corners ) <= tolerance, "line segments miss the sheet" );
		for( size_t i = 0; i < 4; i++ ) {
			scaledReference[i] = ( *resized )[i] / photo.Scale;
		}
		BenchSupport::Require( LargestCornerDistance( scaledReference, photo.Scene.Corners ) <= tolerance, "line segments miss the sheet" );
		// Both place it on the full image: a Jaccard index of 0.98 at least.
		const CQuadrangle placed = ConvertSheet( photo.Image.Ptr(), *photo.Sheet, photo.Scale );
		const CQuadrangle fitted = SobelAndFitLines( photo );
		std::printf( "%s: estimated corners within %.1f px, segment crossings %.1f px; placed within %.2f px (Jaccard %.4f), fitted lines %.2f px (%.4f)\n",
			photo.Pixels.channels() == 3 ? "RGB" : "gray", estimated, LargestCornerDistance( scaledReference, photo.Scene.Corners ),
			LargestCornerDistance( placed, photo.Scene.Corners ), TestSupport::QuadrangleJaccard( placed, photo.Scene.Corners ),
			LargestCornerDistance( fitted, photo.Scene.Corners ), TestSupport::QuadrangleJaccard( fitted, photo.Scene.Corners ) );
		std::fflush( stdout );
		BenchSupport::Require( TestSupport::QuadrangleJaccard( placed, photo.Scene.Corners ) >= 0.98 &&
				TestSupport::QuadrangleJaccard( fitted, photo.Scene.Corners ) >= 0.98,
			"a sheet is not placed" );
	}
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { Photos().clear(); } );
}
