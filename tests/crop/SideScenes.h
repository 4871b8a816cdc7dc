// Sheet photos for the side-curve tests and benchmark: a printed page on a
// table turned by a given angle and slightly tilted, mildly degraded, made by
// the shared photo scenes; and the measures of whether a side of the page was
// found, by our curves or by segments of OpenCV's detectors.
#pragma once

#include "image/lines/ImageCurve.h"

#include "pages/PhotoScenes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace CropTests {

struct CSideSceneRequest {
	int Width = 1000;
	int Height = 750;
	unsigned Seed = 1;
	// The page's turn, clockwise.
	double RollDegrees = 0;
	PhotoScenes::TSurface Surface = PhotoScenes::TSurface::Wood;
	bool Shadow = false;
};

inline PhotoScenes::CPhotoScene MakeSideScene( const CSideSceneRequest& request )
{
	PhotoScenes::CSceneRequest scene;
	scene.Width = request.Width;
	scene.Height = request.Height;
	scene.Seed = request.Seed;
	PhotoScenes::CSceneSetup setup = PhotoScenes::WithoutDegradations( PhotoScenes::DrawSetup( scene ) );
	setup.Surface = request.Surface;
	setup.Camera.RollDegrees = request.RollDegrees;
	setup.Camera.TiltDegrees = 8;
	setup.Camera.FrameShare = 0.4;
	setup.Camera.ShiftX = 0;
	setup.Camera.ShiftY = 0;
	const double unit = request.Width / 1000.0;
	setup.Degradations.LightGradient = 0.15;
	setup.Degradations.DefocusSigma = 0.8 * unit;
	setup.Degradations.NoiseSigma = 3;
	setup.Degradations.JpegQuality = 88;
	if( request.Shadow ) {
		setup.Degradations.Occlusion = PhotoScenes::TOcclusion::Shadow;
		setup.Degradations.OcclusionSide = static_cast<int>( request.Seed % 4 );
		setup.Degradations.ShadowDepth = 0.4;
	}
	setup.Supersampling = request.Width > 2000 ? 1 : 2;
	return PhotoScenes::RenderScene( setup );
}

// Side k of the crop engine's numbering (0 left, 1 top, 2 right, 3 bottom),
// from corner k - 1 to corner k of the clockwise corners.
inline std::pair<cv::Point2d, cv::Point2d> SceneSide( const PhotoScenes::CPhotoScene& scene, int k )
{
	return { scene.Corners[static_cast<size_t>( ( k + 3 ) % 4 )], scene.Corners[static_cast<size_t>( k )] };
}

// Degrees between the side and its axis (y for the left and right sides).
inline double SideTurn( const std::pair<cv::Point2d, cv::Point2d>& side, int k )
{
	const double dx = std::fabs( side.second.x - side.first.x );
	const double dy = std::fabs( side.second.y - side.first.y );
	return std::atan2( k % 2 == 0 ? dx : dy, k % 2 == 0 ? dy : dx ) * 180 / CV_PI;
}

inline double DistanceFromLine( const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d d = b - a;
	return std::fabs( d.x * ( p.y - a.y ) - d.y * ( p.x - a.x ) ) / std::hypot( d.x, d.y );
}

// Whether one of the first depth curves has both ends (pixel centres) within
// the tolerance of the side's line.
inline bool HasSideCandidate( const Twk::CArray<Twk::CPtr<Image::IImageCurve>>& curves, const std::pair<cv::Point2d, cv::Point2d>& side, double tolerance,
	size_t depth = 3 )
{
	for( size_t i = 0; i < std::min( depth, curves.size() ); i++ ) {
		Twk::CPoint p;
		Twk::CPoint q;
		curves[i]->GetEnds( p, q );
		if( DistanceFromLine( cv::Point2d( p.x + 0.5, p.y + 0.5 ), side.first, side.second ) <= tolerance &&
			DistanceFromLine( cv::Point2d( q.x + 0.5, q.y + 0.5 ), side.first, side.second ) <= tolerance ) {
			return true;
		}
	}
	return false;
}

// Whether a segment on an image reduced by scale, a fifth of the side's length
// at least, has both ends within the tolerance (reduced pixels) of the side.
inline bool HasSideSegment( const std::vector<cv::Vec4f>& segments, double scale, const std::pair<cv::Point2d, cv::Point2d>& side, double tolerance )
{
	// Pixel centres of the reduced image lie at its integer coordinates.
	const auto reduce = [scale]( const cv::Point2d& p ) { return p * scale - cv::Point2d( 0.5, 0.5 ); };
	const cv::Point2d a = reduce( side.first );
	const cv::Point2d b = reduce( side.second );
	for( const cv::Vec4f& s : segments ) {
		const cv::Point2d p( s[0], s[1] );
		const cv::Point2d q( s[2], s[3] );
		if( cv::norm( q - p ) >= cv::norm( b - a ) / 5 && DistanceFromLine( p, a, b ) <= tolerance && DistanceFromLine( q, a, b ) <= tolerance ) {
			return true;
		}
	}
	return false;
}

// OpenCV's line segment detector on a gray or RGB image.
inline std::vector<cv::Vec4f> LsdSegments( const cv::Mat& image )
{
	cv::Mat gray = image;
	if( image.channels() == 3 ) {
		cv::cvtColor( image, gray, cv::COLOR_BGR2GRAY );
	}
	std::vector<cv::Vec4f> segments;
	cv::createLineSegmentDetector()->detect( gray, segments );
	return segments;
}

} // namespace CropTests
