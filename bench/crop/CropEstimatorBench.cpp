// The crop estimator on a 4000 x 3000 page photo: Initialize and Estimate
// over 20 candidate curves a side (the page's true side and clutter lines
// about it), with a fixed-answer model, timed alone; and the colour
// helper's band means beside OpenCV's (an area reduction, then cv::mean over
// a cv::fillConvexPoly mask of each band), the means checked first to agree
// within a level over the same reduced copy.
#include "bench/support/BenchMain.h"
#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/transform/TransformFixtures.h"

#include "image/crop/CropEstimator.h"
#include "image/regions/RegionImpl.h"
#include "pages/PhotoScenes.h"
#include "platform/ml/ClassicModels.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <random>

namespace {

using Drennix::Geometry::CFPoint;

struct CScene {
	PhotoScenes::CPhotoScene Photo;
	Twk::CPtr<Image::IImage> Image;
	Twk::CPtr<Image::CSidesHypotheses> Sides;
	Twk::CPtr<Orlix::CGradientBoostModel> Model;
};

// A curve of points along the segment from a to b, its ends set to them.
Twk::CPtr<Image::IImageCurve> SampledCurve( const CFPoint& a, const CFPoint& b, std::mt19937& random )
{
	std::uniform_int_distribution<int> weight( 40, 250 );
	Twk::CArray<Image::CCurvePoint> points;
	const double length = std::hypot( b.x - a.x, b.y - a.y );
	for( double t = 0; t <= length; t += 1.0 ) {
		points.push_back( CropTests::MakePoint( CFPoint( a.x + ( b.x - a.x ) * t / length, a.y + ( b.y - a.y ) * t / length ).Round(),
			static_cast<uint8_t>( weight( random ) ) ) );
	}
	return CropTests::CandidateOf( points, a.Round(), b.Round() );
}

CScene& Scene()
{
	static CScene scene = [] {
		PhotoScenes::CSceneRequest request;
		request.Width = 4000;
		request.Height = 3000;
		request.Seed = 4;
		CScene made;
		made.Photo = PhotoScenes::MakeScene( request );
		made.Image = TransformTests::RasterImage( made.Photo.Rgb );
		// Per side the true side from corner s - 1 to corner s, and 19 lines
		// about it: moved by up to a tenth of the image and turned by up to
		// 8 degrees, some short, some long.
		std::mt19937 random( 71 );
		std::uniform_real_distribution<double> shift( -400, 400 );
		std::uniform_real_distribution<double> stretch( 0.3, 1.2 );
		CropTests::CCandidates lists[4];
		for( int side = 0; side < 4; side++ ) {
			const cv::Point2d& from = made.Photo.Corners[static_cast<size_t>( ( side + 3 ) % 4 )];
			const cv::Point2d& to = made.Photo.Corners[static_cast<size_t>( side )];
			lists[side].push_back( SampledCurve( CFPoint( from.x, from.y ), CFPoint( to.x, to.y ), random ) );
			for( int k = 0; k < 19; k++ ) {
				const double s = stretch( random );
				const cv::Point2d middle = ( from + to ) * 0.5;
				const cv::Point2d half = ( to - from ) * ( 0.5 * s );
				const cv::Point2d a = middle - half + cv::Point2d( shift( random ), shift( random ) );
				const cv::Point2d b = middle + half + cv::Point2d( shift( random ) * 0.35, shift( random ) * 0.35 );
				lists[side].push_back( SampledCurve( CFPoint( a.x, a.y ), CFPoint( b.x, b.y ), random ) );
			}
		}
		made.Sides = CropTests::MakeSides( { lists[0], lists[1], lists[2], lists[3] } );
		// A fixed answer: more likely the larger the area.
		made.Model = new Orlix::CGradientBoostModel;
		Orlix::CGradientBoostModel::CTree tree = { { 4, 0.3f, 1, 2, 0 }, { -1, 0, 0, 0, -1.0 }, { -1, 0, 0, 0, 1.0 } };
		made.Model->SetEnsembles( 2, 1.0, { Orlix::CGradientBoostModel::CEnsemble{ tree } } );
		return made;
	}();
	return scene;
}

size_t Estimate()
{
	Image::CCropEstimator estimator;
	estimator.Initialize( Scene().Image.Ptr(), Scene().Sides.Ptr() );
	Twk::CArray<Image::CCropEstimator::CEstimatedHypothesis> result;
	estimator.Estimate( Scene().Model.Ptr(), 5, result );
	return result.size();
}

void BM_CropEstimatorInitializeAndEstimate( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Estimate() );
	}
}

// The geometry helper of the scene's candidates.
Twk::CPtr<Image::CCropEstimatorGeometryHelper> Geometry()
{
	static const Twk::CPtr<Image::CCropEstimatorGeometryHelper> geometry = new Image::CCropEstimatorGeometryHelper( CropTests::SegmentsOf( *Scene().Sides ) );
	return geometry;
}

Twk::CPtr<Image::CCropEstimatorColorsHelper> Colors()
{
	return Twk::CPtr<Image::CCropEstimatorColorsHelper>( new Image::CCropEstimatorColorsHelper( Scene().Image.Ptr(), Geometry().Ptr(), Scene().Sides.Ptr() ) );
}

void BM_ColorsHelperBands( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Colors().Ptr() );
	}
}

// The band polygons of every candidate (inside then outside), on the copy
// reduced by the scale, as the helper cuts them.
std::vector<std::array<cv::Point, 4>> BandPolygons( double scale, cv::Size size )
{
	std::vector<std::array<cv::Point, 4>> polygons;
	const double offset = 0.5 * scale - 0.5;
	for( int side = 0; side < 4; side++ ) {
		for( int i = 0; i < Geometry()->GetCandidateCount( side ); i++ ) {
			const Drennix::Geometry::CFSegment& segment = Geometry()->GetSegment( side, i );
			const Drennix::Geometry::CFloatLine line( segment.Start(), segment.End() );
			const Drennix::Geometry::CFloatLine reduced( line.A(), line.B(), line.C() * scale - offset * ( line.A() + line.B() ) );
			for( const auto& [near, far] : { std::pair{ -2.0, -6.0 }, std::pair{ 2.0, 6.0 } } ) {
				const double a = reduced.A();
				const double b = reduced.B();
				std::array<cv::Point, 4> polygon;
				const auto at = [&]( double c, bool second ) {
					// The crossing with the left/right (or top/bottom) edge.
					if( std::abs( a ) <= std::abs( b ) ) {
						const double x = second ? size.width : 0;
						return CFPoint( x, -( a * x + c ) / b ).Round();
					}
					const double y = second ? size.height : 0;
					return CFPoint( -( b * y + c ) / a, y ).Round();
				};
				const Twk::CPoint p[4] = { at( reduced.C() + near, false ), at( reduced.C() + near, true ), at( reduced.C() + far, true ),
					at( reduced.C() + far, false ) };
				for( int k = 0; k < 4; k++ ) {
					polygon[static_cast<size_t>( k )] = cv::Point( p[k].x, p[k].y );
				}
				polygons.push_back( polygon );
			}
		}
	}
	return polygons;
}

// OpenCV's means of the bands over the reduced copy.
std::vector<cv::Scalar> OpenCvMeans( const cv::Mat& reduced, double scale )
{
	std::vector<cv::Scalar> means;
	cv::Mat mask( reduced.size(), CV_8UC1 );
	for( const std::array<cv::Point, 4>& polygon : BandPolygons( scale, reduced.size() ) ) {
		mask.setTo( 0 );
		cv::fillConvexPoly( mask, polygon.data(), 4, cv::Scalar( 255 ) );
		means.push_back( cv::mean( reduced, mask ) );
	}
	return means;
}

double Scale()
{
	return Image::CCropEstimatorColorsHelper::ReducedSizeSum / ( Scene().Photo.Rgb.cols + Scene().Photo.Rgb.rows );
}

void BM_OpenCvReductionAndBandMeans( benchmark::State& state )
{
	const double scale = Scale();
	const cv::Size size( static_cast<int>( std::lround( Scene().Photo.Rgb.cols * scale ) ), static_cast<int>( std::lround( Scene().Photo.Rgb.rows * scale ) ) );
	for( auto _ : state ) {
		cv::Mat reduced;
		cv::resize( Scene().Photo.Rgb, reduced, size, 0, 0, cv::INTER_AREA );
		benchmark::DoNotOptimize( OpenCvMeans( reduced, scale ) );
	}
}

BENCHMARK( BM_CropEstimatorInitializeAndEstimate )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ColorsHelperBands )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvReductionAndBandMeans )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

bool Prepare()
{
	// Scalar code; the level says what the machine offers.
	benchmark::AddCustomContext( "simd", __builtin_cpu_supports( "avx512f" ) ? "scalar (machine: AVX-512)"
		: __builtin_cpu_supports( "avx2" )                                   ? "scalar (machine: AVX2)"
																			 : "scalar" );
	BenchSupport::Require( Scene().Photo.HasDocument, "a page on the photo" );
	const size_t found = Estimate();
	std::printf( "estimator: %zu hypotheses from 20 candidates a side\n", found );
	// The helper's whole-band means equal OpenCV's over the same reduced copy.
	const Twk::CPtr<Image::CCropEstimatorColorsHelper> colors = Colors();
	const Twk::CPtr<Image::IImageInfo> info = colors->GetReducedImage()->GetImageInfo();
	cv::Mat reduced( info->GetHeight(), info->GetWidth(), CV_8UC3 );
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( colors->GetReducedImage() );
	for( int y = 0; y < reduced.rows; y++ ) {
		std::memcpy( reduced.ptr( y ), reader->GetLine( y ), static_cast<size_t>( reduced.cols ) * 3 );
		reader->ReleaseLine( y );
	}
	const std::vector<cv::Scalar> peer = OpenCvMeans( reduced, colors->GetScale() );
	size_t band = 0;
	double worst = 0;
	int compared = 0;
	for( int side = 0; side < 4; side++ ) {
		for( int i = 0; i < Geometry()->GetCandidateCount( side ); i++ ) {
			for( const bool inside : { true, false } ) {
				const cv::Scalar& expected = peer[band++];
				for( int c = 0; c < 3; c++ ) {
					const Image::CFeaturePointProjections& p = inside ? colors->GetInside( side, i, c ) : colors->GetOutside( side, i, c );
					if( p.TotalCount() > 0 ) {
						worst = std::max( worst, std::abs( p.TotalWeight() / p.TotalCount() - expected[c] ) );
						compared++;
					}
				}
			}
		}
	}
	std::printf( "band means: %d compared, largest difference %.4f levels\n", compared, worst );
	std::fflush( stdout );
	// The polygons are the same; the rasterisers part on slanted edges (the
	// region takes every pixel its four-connected outline visits).
	BenchSupport::Require( compared > 300 && worst < 1.0, "the band means" );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		Scene().Image.Release();
		Scene().Sides.Release();
		Scene().Model.Release();
	} );
}
