// The fast crop's preprocessing of a 12-megapixel photo scene (RGB and gray)
// to its 256 x 256 working and edge images beside OpenCV's cvtColor, area
// resize, 3 x 3 median and Canny (and the transposition), and the line
// hypotheses of the edge image beside cv::HoughLines within 45 degrees of
// vertical. Before timing: the working images agree with OpenCV's area
// resampling within 4 levels, the transpositions are equal, and both line
// finders hold the page's true near-vertical sides.
#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/fastcrop/Preprocessor.h"

#include "examples/pages/PhotoScenes.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using namespace Image::FastCrop;

constexpr int WorkingSizeLog2 = 8;
constexpr int N = 1 << WorkingSizeLog2;

CPreprocessingSettings Preprocessing()
{
	CPreprocessingSettings settings;
	settings.ChannelDeviationPercent = 120;
	settings.WorkingSizeLog2 = WorkingSizeLog2;
	settings.MedianPasses = 1;
	settings.EdgeMagnitudeThreshold = 4;
	settings.EdgeSupportThreshold = 8;
	settings.EdgeOutputOffset = 0;
	return settings;
}

CLineFinderSettings Lines()
{
	CLineFinderSettings settings;
	settings.MaximaPerSide = 30;
	settings.PatchRadius = 2;
	settings.SideFraction = 0.5;
	settings.SimilarLineDistance = 3;
	return settings;
}

struct CInputs {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Rgb;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> Edges;
	cv::Mat EdgeMat;
};

CInputs* inputs = nullptr;

// What the peers compute: the gray copy, N x N by area, the median, Canny's
// edges and their transposition.
cv::Mat PeerEdges( const cv::Mat& source, cv::Mat& working )
{
	cv::Mat gray = source;
	if( source.channels() == 3 ) {
		cv::cvtColor( source, gray, cv::COLOR_BGR2GRAY );
	}
	cv::resize( gray, working, cv::Size( N, N ), 0, 0, cv::INTER_AREA );
	cv::Mat median;
	cv::medianBlur( working, median, 3 );
	cv::Mat edges;
	cv::Canny( median, edges, 20, 60 );
	cv::Mat transposed;
	cv::transpose( edges, transposed );
	return edges;
}

// Lines of (theta, rho) within 45 degrees of vertical.
std::vector<cv::Vec2f> PeerLines( const cv::Mat& edges )
{
	std::vector<cv::Vec2f> lines;
	std::vector<cv::Vec2f> more;
	cv::HoughLines( edges, lines, 1, CV_PI / 180, N / 4, 0, 0, 0, CV_PI / 4 );
	cv::HoughLines( edges, more, 1, CV_PI / 180, N / 4, 0, 0, 3 * CV_PI / 4, CV_PI );
	lines.insert( lines.end(), more.begin(), more.end() );
	return lines;
}

// The page's near-vertical sides in working coordinates: x at y = 0 and y = N.
std::vector<std::pair<double, double>> TrueSides( const PhotoScenes::CPhotoScene& scene )
{
	std::vector<std::pair<double, double>> sides;
	const double sx = scene.Width / static_cast<double>( N );
	const double sy = scene.Height / static_cast<double>( N );
	for( size_t i = 0; i < 4; i++ ) {
		const cv::Point2d a( scene.Corners[i].x / sx, scene.Corners[i].y / sy );
		const cv::Point2d b( scene.Corners[( i + 1 ) % 4].x / sx, scene.Corners[( i + 1 ) % 4].y / sy );
		if( std::fabs( b.y - a.y ) > std::fabs( b.x - a.x ) ) {
			sides.emplace_back( a.x - ( b.x - a.x ) * a.y / ( b.y - a.y ), a.x + ( b.x - a.x ) * ( N - a.y ) / ( b.y - a.y ) );
		}
	}
	return sides;
}

bool Prepare()
{
	inputs = new CInputs;
	PhotoScenes::CSceneRequest request{ PhotoScenes::TDocument::Page, PhotoScenes::TCapture::Photo, 4000, 3000, 3 };
	PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup( request );
	// Near upright, so that two sides lie within 45 degrees of vertical.
	setup.Camera.RollDegrees = 8;
	inputs->Scene = PhotoScenes::RenderScene( setup );
	inputs->Rgb = TransformTests::RasterImage( inputs->Scene.Rgb );
	inputs->Gray = TransformTests::RasterImage( inputs->Scene.Gray );
	const CPreprocessedImage ours = Preprocess( Preprocessing(), inputs->Rgb.Ptr() );
	inputs->Edges = ours.EdgeImage;
	inputs->EdgeMat = TransformTests::ImageMat( ours.EdgeImage.Ptr() );
	cv::Mat working;
	PeerEdges( inputs->Scene.Gray, working );
	const CPreprocessedImage gray = Preprocess( Preprocessing(), inputs->Gray.Ptr() );
	BenchSupport::Require( cv::norm( TransformTests::ImageMat( gray.WorkingImage.Ptr() ), working, cv::NORM_INF ) <= 4, "area resampling" );
	cv::Mat transposed;
	cv::transpose( inputs->EdgeMat, transposed );
	BenchSupport::Require( cv::norm( TransformTests::ImageMat( ours.TransposedEdgeImage.Ptr() ), transposed, cv::NORM_INF ) == 0, "transposition" );
	// Both line finders hold each true side within 3 pixels at top and bottom.
	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> right;
	FindLineHypotheses( Lines(), inputs->Edges.Ptr(), left, right );
	cv::Mat peerWorking;
	const std::vector<cv::Vec2f> peer = PeerLines( PeerEdges( inputs->Scene.Rgb, peerWorking ) );
	for( const auto& [top, bottom] : TrueSides( inputs->Scene ) ) {
		bool oursHolds = false;
		for( const auto* lines : { &left, &right } ) {
			for( const CLineHypothesis& line : *lines ) {
				const int x0 = line.HoughPoint.x - N / 2;
				const int x1 = x0 + line.HoughPoint.y - N + 1;
				oursHolds = oursHolds || ( std::fabs( x0 - top ) <= 3 && std::fabs( x1 - bottom ) <= 3 );
			}
		}
		bool peerHolds = false;
		for( const cv::Vec2f& line : peer ) {
			const double c = std::cos( line[1] );
			const double s = std::sin( line[1] );
			// x c + y s = rho at y = 0 and y = N.
			peerHolds = peerHolds || ( std::fabs( line[0] / c - top ) <= 3 && std::fabs( ( line[0] - N * s ) / c - bottom ) <= 3 );
		}
		BenchSupport::Require( oursHolds, "the line hypotheses hold a true side" );
		BenchSupport::Require( peerHolds, "OpenCV's Hough lines hold a true side" );
	}
	std::printf( "simd: scalar C++ (machine: %s); OpenCV dispatches its own\n",
		__builtin_cpu_supports( "avx512f" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE" );
	return true;
}

void BM_PreprocessRgb( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Preprocess( Preprocessing(), inputs->Rgb.Ptr() ) );
	}
}

void BM_OpenCvPreprocessRgb( benchmark::State& state )
{
	cv::Mat working;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerEdges( inputs->Scene.Rgb, working ) );
	}
}

void BM_PreprocessGray( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Preprocess( Preprocessing(), inputs->Gray.Ptr() ) );
	}
}

void BM_OpenCvPreprocessGray( benchmark::State& state )
{
	cv::Mat working;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerEdges( inputs->Scene.Gray, working ) );
	}
}

void BM_FindLineHypotheses( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CArray<CLineHypothesis> left;
		Twk::CArray<CLineHypothesis> right;
		FindLineHypotheses( Lines(), inputs->Edges.Ptr(), left, right );
		benchmark::DoNotOptimize( left.data() );
	}
}

// The sibling stand-in's transform alone, which the line hypotheses run.
void BM_FastHoughTransform( benchmark::State& state )
{
	int pad = 0;
	const Twk::CPtr<Image::IImage> padded = CreatePaddedImage( inputs->Edges.Ptr(), pad );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CalculateHoughImage( padded.Ptr(), pad ) );
	}
}

void BM_OpenCvHoughLines( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerLines( inputs->EdgeMat ) );
	}
}

BENCHMARK( BM_PreprocessRgb )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvPreprocessRgb )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_PreprocessGray )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvPreprocessGray )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FindLineHypotheses )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FastHoughTransform )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvHoughLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
