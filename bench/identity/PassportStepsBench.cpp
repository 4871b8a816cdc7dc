// The passport search's first steps on a 4000 x 3000 photo of an open
// passport: the working image (reduction, shadow and highlight correction,
// high-pass filter), the fold candidates and
// the side lines, beside OpenCV doing the like on the same decoded photo:
// cv::resize (INTER_AREA) to the working size, a sigma-20 high-pass, Canny
// and HoughLinesP. Both sides must first find the fold.
#include "image/model/ImageSize.h"
#include "image/identity/PassportFinderNew.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"

#include "examples/pages/PhotoScenes.h"

#include "tests/crop/CropEstimatorFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Image::CPassportCurveArray;
using Image::CPassportFinderNew;

// The one photo both sides work on, filled by Prepare. Image is copied from the scene's pixels, so
// our steps and OpenCV's start from equal colours.
struct CPhoto {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Image;
	// Taken from an image reduced by our own code, so that OpenCV resizes to the same size and one
	// fold position and tolerance serve both.
	cv::Size WorkingSize;
	// The fold in working pixels.
	cv::Point2d FoldA;
	cv::Point2d FoldB;
};

CPhoto& Photo()
{
	static CPhoto photo;
	return photo;
}

// The converter chain is passed because PrepareImage takes one, then dropped: all lines are
// compared in working pixels and never mapped back to the photo.
Twk::CPtr<Image::IImage> OurWorkingImage( const CPhoto& photo )
{
	const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	const CPassportFinderNew finder;
	Twk::CPtr<Image::IImage> working;
	finder.PrepareImage( working, photo.Image.Ptr(), CPassportFinderNew::WorkingImageSize, chain.Ptr() );
	return working;
}

// The fold candidates and the side lines of one run. Only the folds are checked by Prepare; the
// side lines are there for the work they cost.
struct COurLines {
	CPassportCurveArray VerticalFolds;
	CPassportCurveArray HorizontalFolds;
	CPassportCurveArray Vertical;
	CPassportCurveArray Horizontal;
};

// Runs the steps one by one on a new finder. The working image and its rectangle are set by hand
// and must be in place before the two searches. The reduction is repeated on each call, so it is
// part of the time.
COurLines OurSteps( const CPhoto& photo )
{
	CPassportFinderNew finder;
	finder.WorkingImage = OurWorkingImage( photo );
	const Twk::CSize size = Image::ImageSizeOf( finder.WorkingImage.Ptr() );
	finder.WorkingRect = Twk::CRect( 0, 0, size.cx, size.cy );
	COurLines lines;
	finder.FindCentralLineCandidates( lines.VerticalFolds, lines.HorizontalFolds, CPassportFinderNew::MaxCentralLinesCount );
	finder.FindSideLines( lines.Vertical, lines.Horizontal );
	return lines;
}

std::vector<cv::Vec4i> OpenCvSteps( const CPhoto& photo )
{
	cv::Mat reduced;
	cv::resize( photo.Scene.Rgb, reduced, photo.WorkingSize, 0, 0, cv::INTER_AREA );
	cv::Mat blurred;
	// With an empty kernel size OpenCV derives the kernel from sigma, here 20 in both directions.
	cv::GaussianBlur( reduced, blurred, cv::Size(), 20, 20 );
	cv::Mat highPass;
	// Half the difference from the blurred surroundings, moved to mid-grey: a flat area gives 127,
	// and 200 on a blurred 100 gives 177. Halving lets differences of both signs fit into 8 bits.
	cv::addWeighted( reduced, 0.5, blurred, -0.5, 127, highPass );
	cv::Mat gray;
	cv::cvtColor( highPass, gray, cv::COLOR_BGR2GRAY );
	cv::Mat edges;
	// Gradients above 60 start an edge; those between 20 and 60 stay only where they connect to
	// one.
	cv::Canny( gray, edges, 20, 60 );
	std::vector<cv::Vec4i> lines;
	// Steps of one pixel and half a degree, at least 40 votes, segments of at least 30 pixels,
	// with gaps of up to 4 bridged.
	cv::HoughLinesP( edges, lines, 1, CV_PI / 360, 40, 30, 4 );
	return lines;
}

// The cross product divided by the fold's length, which is the distance to the endless line
// through the fold. For a fold from (0, 100) to (200, 100) and the point (50, 103) it is 200 * 3 /
// 200 = 3. The two fold points must differ.
double DistanceToFold( const CPhoto& photo, double x, double y )
{
	const cv::Point2d d = photo.FoldB - photo.FoldA;
	return std::abs( d.x * ( y - photo.FoldA.y ) - d.y * ( x - photo.FoldA.x ) ) / std::hypot( d.x, d.y );
}

// A fold candidate whose ends lie within 1 % of the diagonal from the fold.
bool OursFindTheFold( const CPhoto& photo, const COurLines& lines )
{
	// A working image of 800 x 600 has a diagonal of 1000, so the ends may lie 10 pixels off.
	const double tolerance = 0.01 * std::hypot( double( photo.WorkingSize.width ), double( photo.WorkingSize.height ) );
	for( const CPassportCurveArray* list : { &lines.VerticalFolds, &lines.HorizontalFolds } ) {
		for( const auto& curve : *list ) {
			const Twk::CPoint a = curve->GetFirstPoint().Point;
			const Twk::CPoint b = curve->GetLastPoint().Point;
			// Both ends must be near, so a line that merely crosses the fold does not count.
			if( DistanceToFold( photo, a.x, a.y ) <= tolerance && DistanceToFold( photo, b.x, b.y ) <= tolerance ) {
				return true;
			}
		}
	}
	return false;
}

// The same tolerance and the same test of both ends as for our candidates, applied to OpenCV's
// segments.
bool OpenCvFindsTheFold( const CPhoto& photo, const std::vector<cv::Vec4i>& lines )
{
	const double tolerance = 0.01 * std::hypot( double( photo.WorkingSize.width ), double( photo.WorkingSize.height ) );
	return std::any_of( lines.begin(), lines.end(), [&]( const cv::Vec4i& l ) {
		return DistanceToFold( photo, l[0], l[1] ) <= tolerance && DistanceToFold( photo, l[2], l[3] ) <= tolerance;
	} );
}

void BM_PassportSteps( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurSteps( Photo() ) );
	}
}

void BM_OpenCvResizeHighPassCannyHough( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCvSteps( Photo() ) );
	}
}

BENCHMARK( BM_PassportSteps )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvResizeHighPassCannyHough )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

// Renders the photo, works out the working size and the true fold in it, and only then checks both
// sides, since both checks read these fields.
bool Prepare()
{
	cv::setNumThreads( 1 );
	BenchSupport::PrintSimdLevel( BenchSupport::MachineLevel() );
	PhotoScenes::CSceneRequest request;
	request.Document = PhotoScenes::TDocument::PassportSpread;
	request.Width = 4000;
	request.Height = 3000;
	request.Seed = 7;
	PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup( request );
	setup.Camera.RollDegrees = 3;
	// The drawn tilt is only capped: 22 degrees become 15, while 10 stay 10. The frame share is
	// likewise only raised, to at least 0.4.
	setup.Camera.TiltDegrees = std::min( setup.Camera.TiltDegrees, 15.0 );
	setup.Camera.FrameShare = std::max( setup.Camera.FrameShare, 0.4 );
	CPhoto& photo = Photo();
	photo.Scene = PhotoScenes::RenderScene( setup );
	const cv::Mat& pixels = photo.Scene.Rgb;
	photo.Image = CropTests::RgbImage( pixels.cols, pixels.rows, [&pixels]( int x, int y ) {
		// The matrix is addressed by row and then column, hence y before x.
		const cv::Vec3b& p = pixels.at<cv::Vec3b>( y, x );
		return Image::CRGBColor{ p[0], p[1], p[2] };
	} );
	// Scales by the square root of the area. That root is about 3464 here, so a working size of
	// 866 would mean a factor of about 0.25 and an image of about 1000 x 750.
	const double factor = CPassportFinderNew::WorkingImageSize / std::sqrt( 4000.0 * 3000.0 );
	// Made only to learn the rounded size; its pixels are not used.
	const Twk::CPtr<Image::IImage> reduced = Image::StretchImageByFactor( photo.Image.Ptr(), factor, Image::SM_Interpolating, nullptr );
	const Twk::CSize size = Image::ImageSizeOf( reduced.Ptr() );
	photo.WorkingSize = cv::Size( size.cx, size.cy );

	// The fold: half-way down the spread's own height.
	const cv::Point2f millimetres[4] = { { 0, 0 }, { 125, 0 }, { 125, 176 }, { 0, 176 } };
	cv::Point2f seen[4];
	for( int i = 0; i < 4; i++ ) {
		seen[i] = photo.Scene.DocumentCorners[static_cast<size_t>( i )];
	}
	const cv::Mat homography = cv::getPerspectiveTransform( millimetres, seen );
	std::vector<cv::Point2d> fold;
	// 88 is half of 176. The line is mapped through the homography because under perspective the
	// middle of the spread is not the middle between its corners in the photo.
	cv::perspectiveTransform( std::vector<cv::Point2d>{ { 0, 88 }, { 125, 88 } }, fold, homography );
	// Each axis has its own scale, as width and height are rounded separately: with a working
	// width of 1000, x = 2000 becomes 500.
	photo.FoldA = cv::Point2d( fold[0].x * size.cx / 4000.0, fold[0].y * size.cy / 3000.0 );
	photo.FoldB = cv::Point2d( fold[1].x * size.cx / 4000.0, fold[1].y * size.cy / 3000.0 );

	BenchSupport::Require( OursFindTheFold( photo, OurSteps( photo ) ), "our fold candidates miss the fold" );
	BenchSupport::Require( OpenCvFindsTheFold( photo, OpenCvSteps( photo ) ), "OpenCV's segments miss the fold" );
	return true;
}

} // namespace

// The last callback replaces the photo with an empty one, which releases its images.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { Photo() = CPhoto(); } );
}
