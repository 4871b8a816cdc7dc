// The defect analysis's measurements beside the nearest OpenCV work, on a
// 300-dpi A4 gray page and a 12-megapixel gray photo scene of a page, each
// with a glare spot, at the sizes the analyzer hands them (the working image
// is the page reduced once, the noise and the sketch see it reduced twice;
// cv::pyrDown reduces here): the edge picker on the working image's
// difference of Gaussians beside cv::Canny on it; the masked noise level
// beside the same kernel through cv::filter2D and cv::mean under the same
// mask; the sketch processor beside cv::findContours with cv::moments of its
// edge image; the glare detector beside cv::GaussianBlur, cv::resize,
// cv::threshold, cv::connectedComponentsWithStats and cv::fitEllipse; the
// defect analyzer's analysis with its three results beside an OpenCV
// pipeline of the like work (two cv::pyrDown, differences of Gaussians by
// cv::GaussianBlur and cv::subtract, the noise kernel by cv::filter2D,
// cv::Laplacian with cv::meanStdDev, cv::threshold,
// cv::connectedComponentsWithStats and cv::fitEllipse), and the blur detector
// alone beside the edge width from cv::Canny and cv::Sobel on the same
// image. Outputs are checked first. OpenCV runs single-threaded; its times
// are whole-process CPU beside the wall time.
#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageDefectAnalyzer.h"
#include "image/quality/ImageEdgePicker.h"
#include "image/quality/ImageGlareDetector.h"
#include "image/quality/ImageNoiseStatisticsCollectorImpl.h"
#include "image/quality/ImageSketchProcessor.h"
#include "tests/quality/DefectFixtures.h"

#include "examples/pages/PageDefects.h"
#include "examples/pages/PhotoScenes.h"
#include "examples/pages/RenderedPages.h"

#include "bench/support/BenchMain.h"

#include "framework/Factory.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace QualityTests;
using BenchSupport::Require;

// This is sqrt(pi / 2) / 6. The squared weights of the noise kernel below add up to 36, so
// independent Gaussian noise of deviation s gives responses of deviation 6s, whose mean absolute
// value is 6s * sqrt(2 / pi). Multiplying by this factor gives s back.
constexpr double ResponseScale = 0.20888568955258335;

// One test page with the inputs of each measured step, worked out ahead so that the timed loops
// hold only the step itself. Matrices serve the OpenCV side and the images of like name the
// classes under test, so both sides see the same pixels.
struct CScene {
	const char* Name = "";
	cv::Mat Page;
	Twk::CPtr<Image::IImage> PageImage;
	// Empty after MakeScene; Prepare fills it through AnalyzeDefects, and DetectBlur depends on
	// it.
	Image::DefectAnalysis::CBlurInputs BlurInputs;
	cv::Mat Working;
	cv::Mat Quarter;
	cv::Mat WorkingResponse;
	cv::Mat QuarterResponse;
	cv::Mat SketchEdges;
	double NoiseLevel = 0;
	int EdgeThreshold = 4;
	Twk::CPtr<Image::IImage> WorkingImage;
	Twk::CPtr<Image::IImage> WorkingResponseImage;
	Twk::CPtr<Image::IImage> QuarterImage;
	Twk::CPtr<Image::IImage> QuarterResponseImage;
	Twk::CPtr<Image::IImage> SketchEdgesImage;
	// The edge picker's statistics from MakeScene, which the glare detector takes as input.
	Image::CMatrixContainer<Image::CIntStatistics> Cells;
	// Written by DetectGlare and read by OpenCVGlare, so a detection has to run on the scene
	// before its peer does.
	int32_t GlareThreshold = 0;
};

// The benchmark argument is an index into this list, so the order in which Prepare adds the scenes
// decides what 0 and 1 mean.
std::vector<std::unique_ptr<CScene>> scenes;

// A glare spot over (x, y) with a core of the given share of the page.
cv::Mat WithGlare( const cv::Mat& gray, double x, double y, double share )
{
	// A flat copy of total() bytes, which needs a continuous matrix of one 8-bit channel. The
	// glare is drawn into the copy and the caller's page stays as it was.
	std::vector<uint8_t> pixels( gray.data, gray.data + gray.total() );
	PageDefects::CGlareSpot spot;
	spot.CentreX = x;
	spot.CentreY = y;
	// Solves the ellipse's area, pi * A * B with A = 1.5 * B, for B. A share of 0.02 of 4000 x
	// 3000 pixels is 240000 pixels, which gives B of about 225.7 and A of about 338.5.
	spot.SemiAxisB = std::sqrt( share * static_cast<double>( gray.total() ) / ( 3.14159265358979 * 1.5 ) );
	spot.SemiAxisA = 1.5 * spot.SemiAxisB;
	spot.AngleDegrees = 30;
	PageDefects::AddGlare( pixels, gray.cols, gray.rows, spot );
	return PageMat( pixels, gray.cols, gray.rows );
}

// Each step feeds the next: the page gives the working image, that the quarter image, that the
// noise level, that the edge threshold, and the threshold the picker's cells. A changed step
// shifts all that follow it.
std::unique_ptr<CScene> MakeScene( const char* name, const cv::Mat& page )
{
	auto scene = std::make_unique<CScene>();
	scene->Name = name;
	scene->Page = page;
	scene->PageImage = RasterImage( page );
	scene->Working = Reduced( page, 1 );
	scene->Quarter = Reduced( scene->Working, 1 );
	// The two pairs of sigmas are repeated in OpenCVPipeline and have to be changed there too, or
	// the two sides no longer do like work.
	scene->WorkingResponse = DifferenceOfGaussians( scene->Working, 2.0, 1.0 );
	scene->QuarterResponse = DifferenceOfGaussians( scene->Quarter, 3.5, 1.9 );
	scene->SketchEdges = SketchEdges( scene->Quarter );
	scene->NoiseLevel = MaskedNoiseLevel( scene->Quarter );
	// 3.7 times the noise, rounded up and never under 4: a level of 1.0 gives 4, a level of 2.0
	// gives 7.4 and so 8.
	scene->EdgeThreshold = std::max( 4, static_cast<int>( std::ceil( 3.7 * scene->NoiseLevel ) ) );
	scene->WorkingImage = RasterImage( scene->Working );
	scene->WorkingResponseImage = RasterImage( scene->WorkingResponse );
	scene->QuarterImage = RasterImage( scene->Quarter );
	scene->QuarterResponseImage = RasterImage( scene->QuarterResponse );
	scene->SketchEdgesImage = BlackWhiteImage( scene->SketchEdges );
	Image::CImageEdgePicker picker;
	Twk::CPtr<Image::IImage> edges;
	// Only the cells are kept; the edge image is dropped. Picked and BM_EdgePicker pass the same
	// parameters, so what is checked is also what is timed.
	picker.PickEdges( edges, scene->WorkingResponseImage.Ptr(), Image::CImageEdgePickerParams( scene->EdgeThreshold, 1, 64 ), scene->Cells );
	return scene;
}

// The edge test pixel by pixel, both passes.
cv::Mat ReferenceEdges( const cv::Mat& response, int threshold )
{
	cv::Mat edges = cv::Mat::zeros( response.size(), CV_8UC1 );
	// The level 128 stands for a zero response. A pixel under it counts when a neighbour lies
	// above it, and a pixel exactly on it when its neighbours lie on opposite sides, so a crossing
	// is marked on its lower side only. With threshold 4 the run 120, 126, 131 marks 126, as 131 -
	// 120 = 11 is over 4; the 131 is no candidate.
	const auto edge = [threshold]( int p, int a, int b, int before, int after ) {
		const bool candidate = p < 128 ? ( a > 128 || b > 128 ) : p == 128 && ( ( a < 128 && b > 128 ) || ( a > 128 && b < 128 ) );
		return candidate && std::abs( after - before ) > threshold;
	};
	for( int y = 0; y < response.rows; y++ ) {
		for( int x = 0; x < response.cols; x++ ) {
			const auto at = [&]( int xx, int yy ) { return int{ response.at<uint8_t>( yy, xx ) }; };
			// The range tests stand first so that no neighbour outside the image is read. A pixel
			// in the first or last column can still be an edge by its column test, and one in the
			// first or last row by its row test.
			const bool row = x >= 1 && x < response.cols - 1 && edge( at( x, y ), at( x - 1, y ), at( x + 1, y ), at( x - 1, y ), at( x + 1, y ) );
			const bool column = y >= 1 && y < response.rows - 1 && edge( at( x, y ), at( x, y - 1 ), at( x, y + 1 ), at( x, y - 1 ), at( x, y + 1 ) );
			if( row || column ) {
				edges.at<uint8_t>( y, x ) = 255;
			}
		}
	}
	return edges;
}

// Runs the picker with the scene's own threshold and lets the cells go, so the scene stays
// unchanged.
cv::Mat Picked( const CScene& scene )
{
	Image::CImageEdgePicker picker;
	Twk::CPtr<Image::IImage> edges;
	Image::CMatrixContainer<Image::CIntStatistics> cells;
	picker.PickEdges( edges, scene.WorkingResponseImage.Ptr(), Image::CImageEdgePickerParams( scene.EdgeThreshold, 1, 64 ), cells );
	return ImageMat( edges.Ptr() );
}

double OpenCVMaskedNoise( const CScene& scene )
{
	cv::Mat grown;
	// A square of 13 reaches 6 pixels to each side, 2 * 6 + 1, the same distance as the dilation
	// BM_MaskedNoiseLevel passes.
	cv::dilate( scene.SketchEdges, grown, cv::Mat::ones( 13, 13, CV_8UC1 ) );
	cv::Mat flat;
	// Turns the grown edges into the mask of pixels to count. It relies on edges being 0 or 255: a
	// 1 would become 254 and still be counted.
	cv::bitwise_not( grown, flat );
	const cv::Mat kernel = ( cv::Mat_<float>( 3, 3 ) << 1, -2, 1, -2, 4, -2, 1, -2, 1 );
	cv::Mat response;
	// The weights above zero add up to 8 and those below to -8, so responses to 8-bit pixels run
	// from -2040 to 2040. Sixteen signed bits hold that, where an 8-bit result would lose the
	// negative half.
	cv::filter2D( scene.Quarter, response, CV_16S, kernel );
	// Only pixels under the mask are averaged; if the edges cover everything the mean, and so the
	// level, is 0.
	return cv::mean( cv::abs( response ), flat )[0] * ResponseScale;
}

struct CContoursAndMoments {
	size_t Outer = 0;
	double Mu20 = 0;
};

CContoursAndMoments OpenCVContours( const CScene& scene )
{
	std::vector<std::vector<cv::Point>> contours;
	std::vector<cv::Vec4i> hierarchy;
	// RETR_CCOMP sorts the contours into outer borders and holes. An outer one has no parent,
	// index -1 in the fourth field, so counting those counts the connected components.
	cv::findContours( scene.SketchEdges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE );
	CContoursAndMoments result;
	for( size_t i = 0; i < contours.size(); i++ ) {
		if( hierarchy[i][3] < 0 ) {
			result.Outer++;
			result.Mu20 += cv::moments( contours[i] ).mu20;
		}
	}
	return result;
}

// Both fields are in the pixels of the reduced image and stay zero when there is nothing to fit.
struct CGlareFit {
	cv::Point2d Centre;
	cv::RotatedRect Ellipse;
};

// The peer of a detection: the reduction, one threshold (the one the
// detector found), the components and the ellipse of the largest.
CGlareFit OpenCVGlare( const CScene& scene )
{
	// The detector's own reduction is used, so the centre found here can be compared with the
	// detector's directly, without scaling.
	const Image::CImageGlareDetector::CReduction reduction =
		Image::CImageGlareDetector::GetReduction( scene.Working.cols, scene.Working.rows );
	cv::Mat smoothed;
	cv::GaussianBlur( scene.Working, smoothed, cv::Size(), reduction.Sigma );
	cv::Mat reduced;
	cv::resize( smoothed, reduced, cv::Size(), reduction.Scale, reduction.Scale, cv::INTER_LINEAR );
	cv::Mat bright;
	// The inverted threshold marks the values up to 255 - GlareThreshold - 1. With a threshold of
	// 235 that is 0 to 19; 20 and above become 0.
	cv::threshold( reduced, bright, 255 - scene.GlareThreshold - 1, 255, cv::THRESH_BINARY_INV );
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( bright, labels, stats, centroids, 8, CV_32S );
	// Label 0 is the background, so the search begins at 1. Of areas of equal size the lower label
	// wins.
	int largest = 1;
	for( int i = 2; i < count; i++ ) {
		if( stats.at<int>( i, cv::CC_STAT_AREA ) > stats.at<int>( largest, cv::CC_STAT_AREA ) ) {
			largest = i;
		}
	}
	CGlareFit fit;
	// With the background alone there is no row 1 in the statistics, so this return has to come
	// before the reads below.
	if( count < 2 ) {
		return fit;
	}
	fit.Centre = cv::Point2d( centroids.at<double>( largest, 0 ), centroids.at<double>( largest, 1 ) );
	const cv::Rect box( stats.at<int>( largest, cv::CC_STAT_LEFT ), stats.at<int>( largest, cv::CC_STAT_TOP ),
		stats.at<int>( largest, cv::CC_STAT_WIDTH ), stats.at<int>( largest, cv::CC_STAT_HEIGHT ) );
	std::vector<std::vector<cv::Point>> outlines;
	// Only the component's box is searched, which saves going over the whole label image; the
	// offset box.tl() puts the outline back into full coordinates.
	cv::findContours( labels( box ) == largest, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, box.tl() );
	// cv::fitEllipse needs at least five points. A smaller outline leaves the ellipse at size
	// zero.
	if( !outlines.empty() && outlines[0].size() >= 5 ) {
		fit.Ellipse = cv::fitEllipse( outlines[0] );
	}
	return fit;
}

// The analysis with its three results; the analyzer's flags.
uint32_t AnalyzeDefects( const CScene& scene, Image::DefectAnalysis::CBlurInputs* inputs = nullptr )
{
	// A new analyzer for each call, so no result of an earlier analysis can shorten a later one.
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = Twk::CreateObject<Image::IImageDefectAnalyzer>( u"Image.ImageDefectAnalyzer" );
	analyzer->Analyze( scene.PageImage.Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.ImageDefectAnalyzerParams" ).Ptr() );
	// The three answers are dropped; the calls are here so that the work behind them counts in the
	// time.
	analyzer->GetBlurDetectorResult();
	analyzer->GetHighNoiseLevelDetectorResult();
	analyzer->GetGlareDetectorResult();
	if( inputs != nullptr ) {
		*inputs = Image::DefectAnalysis::GetBlurInputs( analyzer.Ptr() );
	}
	return analyzer->GetDefectFlags();
}

// Holds a result of each branch of the pipeline, so that the timed function hands all of them back
// and none is left out of the work.
struct CPipelineOutput {
	cv::Mat QuarterResponse;
	cv::Mat WorkingResponse;
	double NoiseLevel = 0;
	double LaplacianVariance = 0;
	int Components = 0;
	cv::RotatedRect Ellipse;
};

// OpenCV's like work: the working and quarter images, both differences of
// Gaussians, the noise kernel's mean response, the Laplacian's variance and
// the brightest area's ellipse at the glare detector's first threshold.
CPipelineOutput OpenCVPipeline( const CScene& scene )
{
	CPipelineOutput output;
	cv::Mat working;
	cv::pyrDown( scene.Page, working );
	cv::Mat quarter;
	cv::pyrDown( working, quarter );
	const auto difference = []( const cv::Mat& image, double s1, double s2 ) {
		cv::Mat g1;
		cv::Mat g2;
		cv::GaussianBlur( image, g1, cv::Size(), s1 );
		cv::GaussianBlur( image, g2, cv::Size(), s2 );
		cv::Mat d;
		// The difference is taken into 16 signed bits because an 8-bit subtraction would cut
		// negative values to 0.
		cv::subtract( g1, g2, d, cv::noArray(), CV_16S );
		return d;
	};
	output.QuarterResponse = difference( quarter, 3.5, 1.9 );
	output.WorkingResponse = difference( working, 2.0, 1.0 );
	const cv::Mat kernel = ( cv::Mat_<float>( 3, 3 ) << 1, -2, 1, -2, 4, -2, 1, -2, 1 );
	cv::Mat noise;
	cv::filter2D( quarter, noise, CV_16S, kernel );
	// No edge mask here, unlike OpenCVMaskedNoise, so text strokes enter the mean and the figure
	// is not comparable with the scene's NoiseLevel.
	output.NoiseLevel = cv::mean( cv::abs( noise ) )[0] * ResponseScale;
	cv::Mat laplacian;
	cv::Laplacian( working, laplacian, CV_64F );
	cv::Scalar mean;
	cv::Scalar deviation;
	cv::meanStdDev( laplacian, mean, deviation );
	output.LaplacianVariance = deviation[0] * deviation[0];
	cv::Mat bright;
	// 235 is the first threshold DetectGlare hands its detector. It is applied to the working
	// image itself, without the further reduction of OpenCVGlare, so the ellipse is in working
	// pixels.
	cv::threshold( working, bright, 255 - 235 - 1, 255, cv::THRESH_BINARY_INV );
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	// The background's label is taken off, so here labels run up to and including Components.
	output.Components = cv::connectedComponentsWithStats( bright, labels, stats, centroids, 8, CV_32S ) - 1;
	int largest = 1;
	for( int i = 2; i <= output.Components; i++ ) {
		if( stats.at<int>( i, cv::CC_STAT_AREA ) > stats.at<int>( largest, cv::CC_STAT_AREA ) ) {
			largest = i;
		}
	}
	if( output.Components >= 1 ) {
		const cv::Rect box( stats.at<int>( largest, cv::CC_STAT_LEFT ), stats.at<int>( largest, cv::CC_STAT_TOP ),
			stats.at<int>( largest, cv::CC_STAT_WIDTH ), stats.at<int>( largest, cv::CC_STAT_HEIGHT ) );
		std::vector<std::vector<cv::Point>> outlines;
		cv::findContours( labels( box ) == largest, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, box.tl() );
		if( !outlines.empty() && outlines[0].size() >= 5 ) {
			output.Ellipse = cv::fitEllipse( outlines[0] );
		}
	}
	return output;
}

// The detector's samples over the page's blocks.
int DetectBlur( const CScene& scene )
{
	// Built from the inputs AnalyzeDefects stored, so the analysis itself is not part of this
	// measurement. The blocks are collected first, then their halves ordered, then the samples
	// counted.
	Image::CImageBlurDetector detector( scene.BlurInputs.Response.Ptr(), scene.BlurInputs.Edges.Ptr(), scene.BlurInputs.T );
	detector.CollectStatistics();
	Image::CImageBlurDetector::OrderHalves( detector.GetBlocks() );
	int samples = 0;
	for( const Image::CBlurBlockStatistics& block : detector.GetBlocks().Records() ) {
		for( const Image::CBlurDirectionStatistics& direction : block.Directions ) {
			samples += direction.SampleCount();
		}
	}
	return samples;
}

// The scene is not const because the threshold found is stored in it for OpenCVGlare.
bool DetectGlare( CScene& scene, Image::CGlareEllipse& spot )
{
	Image::CImageGlareDetector detector( scene.WorkingImage.Ptr(), 235, 10, 0.01, scene.NoiseLevel );
	return detector.Detect( scene.Cells, spot, scene.GlareThreshold );
}

bool Prepare()
{
	// Keeps OpenCV from spreading its work over several threads, which would make the wall times
	// unequal to compare.
	cv::setNumThreads( 1 );
	std::printf( "SIMD: the processor has AVX2 %s, AVX-512 %s; OpenCV dispatches to %s\n", __builtin_cpu_supports( "avx2" ) ? "yes" : "no",
		__builtin_cpu_supports( "avx512f" ) ? "yes" : "no", cv::getCPUFeaturesLine().c_str() );
	RenderedPages::CPageRequest request;
	// Fixed seeds here and for the photo give the same pages on each run, so times of different
	// runs can be compared.
	request.Seed = 7;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	scenes.push_back( MakeScene( "A4 page", WithGlare( PageMat( page.Gray, page.Width, page.Height ), page.Width * 0.5, page.Height * 0.4, 0.03 ) ) );
	PhotoScenes::CSceneRequest photo;
	photo.Width = 4000;
	photo.Height = 3000;
	photo.Seed = 5;
	// The noise is set after the degradations are taken out; in the other order it would be taken
	// out with them.
	PhotoScenes::CSceneSetup setup = PhotoScenes::WithoutDegradations( PhotoScenes::DrawSetup( photo ) );
	setup.Surface = PhotoScenes::TSurface::Stone;
	setup.Camera.FrameShare = 0.6;
	setup.Camera.TiltDegrees = 10;
	setup.Degradations.NoiseSigma = 3;
	const PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( setup );
	// The mean of the page's corners, each weighted by a quarter, puts the glare on the page
	// wherever the camera has placed it in the photo.
	cv::Point2d centre;
	for( const cv::Point2d& corner : scene.Corners ) {
		centre += corner / 4;
	}
	scenes.push_back( MakeScene( "photo 4000 x 3000", WithGlare( scene.Gray, centre.x, centre.y, 0.02 ) ) );
	// The order of the checks matters: the detection supplies the threshold for OpenCVGlare, and
	// AnalyzeDefects supplies the inputs for DetectBlur.
	for( const auto& s : scenes ) {
		std::printf( "%s: working %d x %d, noise level %.3f, edge threshold %d\n", s->Name, s->Working.cols, s->Working.rows, s->NoiseLevel,
			s->EdgeThreshold );
		// The edge picker against the rule pixel by pixel; Canny finds edges too.
		const cv::Mat picked = Picked( *s );
		// The comparison marks each pixel that differs, so not one may differ from the reference.
		Require( cv::countNonZero( picked != ReferenceEdges( s->WorkingResponse, s->EdgeThreshold ) ) == 0, "edge picker" );
		cv::Mat canny;
		// Canny follows another rule, so its edges are not compared with the picked ones; both
		// only have to find some.
		cv::Canny( s->WorkingResponse, canny, 2 * s->EdgeThreshold, 4 * s->EdgeThreshold );
		std::printf( "  edges: %d picked, %d by Canny\n", cv::countNonZero( picked ), cv::countNonZero( canny ) );
		Require( cv::countNonZero( canny ) > 0 && cv::countNonZero( picked ) > 0, "edges found" );
		// The cells' estimate beside the mean under the same mask.
		const double peer = OpenCVMaskedNoise( *s );
		std::printf( "  noise: %.3f, OpenCV's masked mean %.3f\n", s->NoiseLevel, peer );
		// The two levels may differ by less than a quarter of OpenCV's: for a peer of 3.0 anything
		// between 2.25 and 3.75 passes.
		Require( std::fabs( s->NoiseLevel - peer ) < 0.25 * peer, "noise level" );
		// One contour a component.
		Image::CImageSketchProcessor sketch( s->QuarterResponseImage.Ptr() );
		const CContoursAndMoments contours = OpenCVContours( *s );
		std::printf( "  sketch: %d contours, %zu outer contours\n", sketch.GetContourCount(), contours.Outer );
		Require( static_cast<size_t>( sketch.GetContourCount() ) == contours.Outer, "contours" );
		// The same spot.
		Image::CGlareEllipse spot;
		Require( DetectGlare( *s, spot ), "glare found" );
		const CGlareFit fit = OpenCVGlare( *s );
		std::printf( "  glare at (%.1f, %.1f), threshold %d; OpenCV's component at (%.1f, %.1f), ellipse %.1f x %.1f\n", spot.X0, spot.Y0,
			s->GlareThreshold, fit.Centre.x, fit.Centre.y, fit.Ellipse.size.width, fit.Ellipse.size.height );
		// The distance is in pixels of the reduced image, so 3 of them span more on the page
		// itself.
		Require( std::hypot( spot.X0 - fit.Centre.x, spot.Y0 - fit.Centre.y ) < 3, "glare centre" );
		// The whole analysis finds the glare; the pipeline the bright area.
		const uint32_t flags = AnalyzeDefects( *s, &s->BlurInputs );
		const CPipelineOutput pipeline = OpenCVPipeline( *s );
		std::printf( "  analysis: flags 0x%03x; OpenCV's pipeline: noise %.3f, Laplacian variance %.1f, %d bright areas, ellipse %.1f x %.1f\n",
			flags, pipeline.NoiseLevel, pipeline.LaplacianVariance, pipeline.Components, pipeline.Ellipse.size.width, pipeline.Ellipse.size.height );
		Require( ( flags & Image::IDF_Glare ) != 0 && pipeline.Components > 0 && pipeline.Ellipse.size.width > 0, "defect analysis" );
		const int samples = DetectBlur( *s );
		const double width = MeanEdgeWidth( s->Working );
		std::printf( "  blur detector: %d samples; mean edge width %.3f\n", samples, width );
		Require( samples > 0 && width > 0, "blur measures" );
	}
	return true;
}

void BM_EdgePicker( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		// The picker, its edge image and its cells are made anew in each iteration, so their
		// allocation is part of the time.
		Image::CImageEdgePicker picker;
		Twk::CPtr<Image::IImage> edges;
		Image::CMatrixContainer<Image::CIntStatistics> cells;
		picker.PickEdges( edges, scene.WorkingResponseImage.Ptr(), Image::CImageEdgePickerParams( scene.EdgeThreshold, 1, 64 ), cells );
		benchmark::DoNotOptimize( edges );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVCanny( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		cv::Mat edges;
		cv::Canny( scene.WorkingResponse, edges, 2 * scene.EdgeThreshold, 4 * scene.EdgeThreshold );
		benchmark::DoNotOptimize( edges.data );
	}
	state.SetLabel( scene.Name );
}

void BM_MaskedNoiseLevel( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		// Set anew for each call, so each one starts from 6, the reach of the 13 x 13 square in
		// OpenCVMaskedNoise.
		int32_t dilation = 6;
		benchmark::DoNotOptimize( Image::CalculateMaskedNoiseLevel( scene.QuarterImage.Ptr(), scene.SketchEdgesImage.Ptr(), dilation ) );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVMaskedNoise( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVMaskedNoise( scene ) );
	}
	state.SetLabel( scene.Name );
}

void BM_SketchProcessor( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		Image::CImageSketchProcessor sketch( scene.QuarterResponseImage.Ptr() );
		benchmark::DoNotOptimize( sketch.GetUpperSize() );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVContoursAndMoments( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVContours( scene ).Mu20 );
	}
	state.SetLabel( scene.Name );
}

void BM_GlareDetector( benchmark::State& state )
{
	// Taken without const because each detection stores its threshold again.
	CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		Image::CGlareEllipse spot;
		benchmark::DoNotOptimize( DetectGlare( scene, spot ) );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVGlare( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		// Depends on the threshold Prepare left in the scene, so this works even when
		// BM_GlareDetector is filtered out.
		benchmark::DoNotOptimize( OpenCVGlare( scene ).Centre.x );
	}
	state.SetLabel( scene.Name );
}

void BM_DefectAnalyzer( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		// No inputs are asked for, so fetching them for the blur detector stays out of the time.
		benchmark::DoNotOptimize( AnalyzeDefects( scene ) );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVDefectPipeline( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVPipeline( scene ).Components );
	}
	state.SetLabel( scene.Name );
}

void BM_BlurDetector( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( DetectBlur( scene ) );
	}
	state.SetLabel( scene.Name );
}

void BM_OpenCVEdgeWidth( benchmark::State& state )
{
	const CScene& scene = *scenes[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( MeanEdgeWidth( scene.Working ) );
	}
	state.SetLabel( scene.Name );
}

} // namespace

// Argument: 0 the A4 page, 1 the photo scene.
BENCHMARK( BM_EdgePicker )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
// The OpenCV runs count the CPU time of the whole process, so that work on any other thread would
// show, and use wall time to decide the number of iterations.
BENCHMARK( BM_OpenCVCanny )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_MaskedNoiseLevel )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_OpenCVMaskedNoise )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_SketchProcessor )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_OpenCVContoursAndMoments )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_GlareDetector )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_OpenCVGlare )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_DefectAnalyzer )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_OpenCVDefectPipeline )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_BlurDetector )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_OpenCVEdgeWidth )->Arg( 0 )->Arg( 1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	// Prepare must have filled the scenes before a benchmark indexes them. They are cleared here
	// and not left to the destruction of globals after main.
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { scenes.clear(); } );
}
