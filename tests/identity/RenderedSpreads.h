// Rendered passport spreads for the search's tests: a photo of an open
// passport on a table, turned by a quarter-turn count plus a few degrees,
// with both pages' true corners in the photo's pixels (row by row, first the
// left or upper page) and the fold's direction.
#pragma once

#include "examples/pages/PhotoScenes.h"

#include "tests/identity/PassportFixtures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

namespace PassportTests {

struct CRenderedSpread {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Image;
	bool VerticalFold = false;
	std::array<std::array<CPoint, 4>, 2> Pages;
};

// Corners by their place on the image: top-left, top-right, bottom-left, bottom-right.
inline std::array<CPoint, 4> RowByRow( std::array<cv::Point2d, 4> quad )
{
	std::sort( quad.begin(), quad.end(), []( const cv::Point2d& a, const cv::Point2d& b ) { return a.y < b.y; } );
	if( quad[0].x > quad[1].x ) {
		std::swap( quad[0], quad[1] );
	}
	if( quad[2].x > quad[3].x ) {
		std::swap( quad[2], quad[3] );
	}
	std::array<CPoint, 4> corners;
	for( size_t i = 0; i < 4; i++ ) {
		corners[i] = CPoint( static_cast<int>( std::lround( quad[i].x ) ), static_cast<int>( std::lround( quad[i].y ) ) );
	}
	return corners;
}

// The spread's millimetres (origin at the first page's top-left corner,
// widthMm across, two pages of pageHeightMm down) mapped onto the photo.
inline auto SpreadToPhoto( const PhotoScenes::CPhotoScene& scene, double widthMm, double pageHeightMm )
{
	const cv::Point2f millimetres[4] = { { 0, 0 }, { float( widthMm ), 0 }, { float( widthMm ), float( 2 * pageHeightMm ) },
		{ 0, float( 2 * pageHeightMm ) } };
	cv::Point2f seen[4];
	for( int i = 0; i < 4; i++ ) {
		seen[i] = scene.DocumentCorners[static_cast<size_t>( i )];
	}
	const cv::Mat homography = cv::getPerspectiveTransform( millimetres, seen );
	return [homography]( double x, double y ) {
		std::vector<cv::Point2d> in{ { x, y } };
		std::vector<cv::Point2d> out;
		cv::perspectiveTransform( in, out, homography );
		return out[0];
	};
}

// turn: 0, 90, 180 or 270 degrees, to which up to 5 degrees either way are added.
inline CRenderedSpread RenderSpread( int turn, unsigned seed, int width = 1200, int height = 900, double maxTilt = 20 )
{
	constexpr double pageHeightMm = 88;
	constexpr double spreadWidthMm = 125;
	PhotoScenes::CSceneRequest request;
	request.Document = PhotoScenes::TDocument::PassportSpread;
	request.Width = width;
	request.Height = height;
	request.Seed = seed;
	PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup( request );
	std::mt19937 random( seed );
	setup.Camera.RollDegrees = turn + std::uniform_real_distribution<double>( -5, 5 )( random );
	setup.Camera.TiltDegrees = std::min( setup.Camera.TiltDegrees, maxTilt );
	setup.Camera.FrameShare = std::max( setup.Camera.FrameShare, 0.35 );
	setup.Degradations.Occlusion = PhotoScenes::TOcclusion::None;
	CRenderedSpread spread;
	spread.Scene = PhotoScenes::RenderScene( setup );
	spread.Image = FromMat( spread.Scene.Rgb );

	const auto map = SpreadToPhoto( spread.Scene, spreadWidthMm, pageHeightMm );
	const cv::Point2d foldA = map( 0, pageHeightMm );
	const cv::Point2d foldB = map( spreadWidthMm, pageHeightMm );
	spread.VerticalFold = std::abs( foldA.y - foldB.y ) > std::abs( foldA.x - foldB.x );
	std::array<std::array<cv::Point2d, 4>, 2> pages;
	for( int page = 0; page < 2; page++ ) {
		const double top = page * pageHeightMm;
		pages[static_cast<size_t>( page )] = { map( 0, top ), map( spreadWidthMm, top ), map( spreadWidthMm, top + pageHeightMm ), map( 0, top + pageHeightMm ) };
	}
	const auto centre = []( const std::array<cv::Point2d, 4>& q ) { return ( q[0] + q[1] + q[2] + q[3] ) / 4; };
	const cv::Point2d c0 = centre( pages[0] );
	const cv::Point2d c1 = centre( pages[1] );
	const bool firstIsZero = spread.VerticalFold ? c0.x < c1.x : c0.y < c1.y;
	spread.Pages[0] = RowByRow( pages[firstIsZero ? 0 : 1] );
	spread.Pages[1] = RowByRow( pages[firstIsZero ? 1 : 0] );
	return spread;
}

inline double Diagonal( const std::array<CPoint, 4>& q )
{
	return std::hypot( double( q[3].x - q[0].x ), double( q[3].y - q[0].y ) );
}

// The largest distance of a corner from its true place.
inline double WorstCorner( const std::array<CPoint, 4>& found, const std::array<CPoint, 4>& truth )
{
	double worst = 0;
	for( size_t i = 0; i < 4; i++ ) {
		worst = std::max( worst, std::hypot( double( found[i].x - truth[i].x ), double( found[i].y - truth[i].y ) ) );
	}
	return worst;
}

} // namespace PassportTests
