// The fast crop's preprocessing of a 12-megapixel photo scene (RGB and gray)
// to its 256 x 256 working and edge images beside OpenCV's cvtColor, area
// resize, 3 x 3 median and Canny (and the transposition), and the line
// hypotheses of the edge image beside cv::HoughLines within 45 degrees of
// vertical. Before timing: the working images agree with OpenCV's area
// resampling within 4 levels, the transpositions are equal, and both line
// finders hold the page's true near-vertical sides. Then the quadrangle
// stages on the same working image: the corner network beside the same
// network in OpenCV's dnn (batch 1, 16 x 16; answers equal within 1e-5
// first), the lines finder of both directions and the quadrangle finder
// (which must find the page), for the finder's share of the stages.
#include "image/fastcrop/CornerPatchScorer.h"
#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/fastcrop/LinesFinder.h"
#include "image/fastcrop/Preprocessor.h"
#include "image/fastcrop/QuadrangleFinder.h"

#include "examples/pages/PhotoScenes.h"
#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/CornerNetworkPeer.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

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

// Lines scored by the centre of their accumulator patch, the brighter first.
CLineFinderSettings ScoredLines()
{
	CLineFinderSettings settings = Lines();
	settings.LineClassifier = FastCropTests::LinearModel( 30, 12, 8, -4 );
	return settings;
}

// Classifiers that favour the line scores (and at the second level the
// corner scores), the corner network of seeded weights.
CQuadrangleFinderSettings Quadrangles()
{
	CQuadrangleFinderSettings settings;
	settings.MaxQuadrangles = 256;
	settings.MinSeparationFactor = 0.2;
	settings.FirstLevelClassifier = FastCropTests::LinearModel( 16, { { 0, 4 }, { 4, 4 }, { 8, 4 }, { 12, 4 } }, -6 );
	settings.FirstLevelThreshold = 0;
	settings.FirstSuppressionDistance = 4;
	settings.FirstSuppressionCount = 16;
	settings.PatchInnerExtent = 10;
	settings.PatchOuterExtent = 5;
	const std::vector<float> weights = CornerNetworkPeer::SeededWeights( 1 );
	settings.CornerNetwork.assign( weights.begin(), weights.end() );
	settings.SecondLevelClassifier =
		FastCropTests::LinearModel( 34, { { 0, 4 }, { 5, 4 }, { 10, 4 }, { 15, 4 }, { 4, 1 }, { 9, 1 }, { 14, 1 }, { 19, 1 } }, -8 );
	settings.SecondLevelThreshold = 0;
	settings.SecondSuppressionDistance = 4;
	return settings;
}

struct CSides {
	Twk::CArray<CLineHypothesis> Left;
	Twk::CArray<CLineHypothesis> Top;
	Twk::CArray<CLineHypothesis> Right;
	Twk::CArray<CLineHypothesis> Bottom;
};

// The lines finder of both directions, the top and bottom lines transposed back.
CSides FindSides( const CPreprocessedImage& images, const CLineFinderSettings& settings )
{
	CSides sides;
	FindLines( settings, images.EdgeImage.Ptr(), sides.Left, sides.Right );
	FindLines( settings, images.TransposedEdgeImage.Ptr(), sides.Top, sides.Bottom );
	TransposeLines( sides.Top );
	TransposeLines( sides.Bottom );
	return sides;
}

struct CInputs {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Rgb;
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> Edges;
	cv::Mat EdgeMat;
	Twk::CPtr<Image::IImage> Padded;
	cv::Mat PaddedMat;
	CPreprocessedImage Images;
	CLineFinderSettings LineSettings;
	CSides Sides;
	CQuadrangleFinderSettings QuadrangleSettings;
	std::vector<float> CornerWeights;
	cv::dnn::Net CornerPeer;
	std::array<float, CornerPatchPixels> Patch{};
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
// OpenCV's fast Hough transform of the padded edge image as the stand-in
// asks it (16-bit sums, directions 315 to 45 degrees).
cv::Mat PeerHoughSums( const cv::Mat& padded )
{
	cv::Mat sums;
	cv::ximgproc::FastHoughTransform( padded, sums, CV_16U, cv::ximgproc::ARO_315_45, cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_RAW );
	return sums;
}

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
	// The stand-in's accumulator, cell by cell the means of OpenCV's sums.
	int pad = 0;
	inputs->Padded = CreatePaddedImage( inputs->Edges.Ptr(), pad );
	inputs->PaddedMat = TransformTests::ImageMat( inputs->Padded.Ptr() );
	const cv::Mat accumulator = TransformTests::ImageMat( CalculateHoughImage( inputs->Padded.Ptr(), pad ).Ptr() );
	const cv::Mat sums = PeerHoughSums( inputs->PaddedMat );
	bool same = accumulator.rows == sums.rows;
	for( int r = 0; same && r < sums.rows; r++ ) {
		for( int c = 0; c < accumulator.cols; c++ ) {
			same = same && accumulator.at<uint8_t>( r, c ) == ( sums.at<uint16_t>( sums.rows - 1 - r, c ) + N / 2 ) / N;
		}
	}
	BenchSupport::Require( same, "the fast Hough transform beside OpenCV's" );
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
	// The quadrangle stages: the network's answers agree with OpenCV's, and
	// the finder's best candidate is the page.
	inputs->Images = ours;
	inputs->LineSettings = ScoredLines();
	inputs->Sides = FindSides( ours, inputs->LineSettings );
	inputs->QuadrangleSettings = Quadrangles();
	inputs->CornerWeights = CornerNetworkPeer::SeededWeights( 1 );
	inputs->CornerPeer = CornerNetworkPeer::Build( inputs->CornerWeights );
	CCornerNetwork network( inputs->QuadrangleSettings.CornerNetwork );
	const cv::Mat patchMat = FastCropTests::ShapesMat( 16, 16, 9 );
	for( int k = 0; k < CornerPatchPixels; k++ ) {
		inputs->Patch[static_cast<size_t>( k )] = patchMat.at<uint8_t>( k / 16, k % 16 );
	}
	BenchSupport::Require( std::fabs( network.Run( inputs->Patch ) - CornerNetworkPeer::Run( inputs->CornerPeer, inputs->Patch.data() ) ) <= 1e-5,
		"the corner network's answers" );
	Twk::CArray<CQuadrangleHypothesis> candidates;
	CQuadrangleFinder( inputs->QuadrangleSettings )
		.FindQuadrangles( ours, inputs->Sides.Left, inputs->Sides.Top, inputs->Sides.Right, inputs->Sides.Bottom, candidates );
	BenchSupport::Require( !candidates.empty(), "quadrangle candidates" );
	std::array<cv::Point2d, 4> best;
	std::array<cv::Point2d, 4> truth;
	for( size_t i = 0; i < 4; i++ ) {
		best[i] = cv::Point2d( candidates[0].Quadrangle[static_cast<int>( i )].x, candidates[0].Quadrangle[static_cast<int>( i )].y );
		truth[i] = cv::Point2d( inputs->Scene.Corners[i].x / ours.ScaleX, inputs->Scene.Corners[i].y / ours.ScaleY );
	}
	const double jaccard = TestSupport::QuadrangleJaccard( best, truth );
	std::printf( "quadrangle candidates: %zu, the best at %.3f of the page (Jaccard)\n", candidates.size(), jaccard );
	BenchSupport::Require( jaccard > 0.9, "the best candidate is the page" );
	std::printf( "simd: scalar C++ but the fast Hough transform (AVX2 where the machine has it; machine: %s); OpenCV dispatches its own\n",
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

// The sibling stand-in's transform alone, which the line hypotheses run,
// beside OpenCV's on the same padded image (its sums only, no means).
void BM_FastHoughTransform( benchmark::State& state )
{
	const int pad = N / 2;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CalculateHoughImage( inputs->Padded.Ptr(), pad ) );
	}
}

void BM_OpenCvFastHoughTransform( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerHoughSums( inputs->PaddedMat ) );
	}
}

void BM_OpenCvHoughLines( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerLines( inputs->EdgeMat ) );
	}
}

void BM_CornerNetwork( benchmark::State& state )
{
	CCornerNetwork network( inputs->QuadrangleSettings.CornerNetwork );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( network.Run( inputs->Patch ) );
	}
}

void BM_OpenCvCornerNetwork( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( CornerNetworkPeer::Run( inputs->CornerPeer, inputs->Patch.data() ) );
	}
}

void BM_FindLinesBothDirections( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindSides( inputs->Images, inputs->LineSettings ).Left.data() );
	}
}

void BM_FindQuadrangles( benchmark::State& state )
{
	const CQuadrangleFinder finder( inputs->QuadrangleSettings );
	for( auto _ : state ) {
		Twk::CArray<CQuadrangleHypothesis> candidates;
		finder.FindQuadrangles( inputs->Images, inputs->Sides.Left, inputs->Sides.Top, inputs->Sides.Right, inputs->Sides.Bottom, candidates );
		benchmark::DoNotOptimize( candidates.data() );
	}
}

BENCHMARK( BM_PreprocessRgb )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvPreprocessRgb )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_PreprocessGray )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvPreprocessGray )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FindLineHypotheses )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FastHoughTransform )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvFastHoughTransform )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvHoughLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_CornerNetwork )->Unit( benchmark::kMicrosecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvCornerNetwork )->Unit( benchmark::kMicrosecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FindLinesBothDirections )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FindQuadrangles )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
