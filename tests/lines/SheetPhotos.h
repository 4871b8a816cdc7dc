// Synthetic photos of a sheet on a desk, for the line finder's tests and
// benchmarks: a light quadrangle at known corners over a textured darker
// background, a few dark rules on both, blurred, with noise. Gray darkness
// (0 white), as the library's gray images hold it.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace LineTests {

struct CSheetPhoto {
	cv::Mat Gray;
	// Corners clockwise from the top left, in pixel-centre coordinates.
	std::array<cv::Point2d, 4> Corners;
};

// The sheet is the image's central part turned by degrees, its corners
// moved by up to jitter pixels each (a slight perspective).
inline CSheetPhoto MakeSheetPhoto( int width, int height, double degrees, unsigned seed, double jitter = 25 )
{
	std::mt19937 random( seed );
	std::uniform_real_distribution<double> unit( -1.0, 1.0 );
	CSheetPhoto photo;
	// Background: darkness 140 with blurred blobs of +-40.
	cv::Mat texture( height / 8 + 1, width / 8 + 1, CV_32F );
	cv::randu( texture, cv::Scalar( -40 ), cv::Scalar( 40 ) );
	cv::resize( texture, texture, cv::Size( width, height ), 0, 0, cv::INTER_CUBIC );
	cv::Mat canvas( height, width, CV_32F, cv::Scalar( 140 ) );
	canvas += texture;
	const double a = degrees * CV_PI / 180;
	const cv::Point2d centre( width / 2.0 + 10 * unit( random ), height / 2.0 + 10 * unit( random ) );
	const double halfW = width * 0.32;
	const double halfH = height * 0.36;
	const cv::Point2d local[4] = { { -halfW, -halfH }, { halfW, -halfH }, { halfW, halfH }, { -halfW, halfH } };
	for( int i = 0; i < 4; i++ ) {
		const cv::Point2d p = local[i];
		photo.Corners[static_cast<size_t>( i )] = cv::Point2d( centre.x + p.x * std::cos( a ) - p.y * std::sin( a ) + jitter * unit( random ),
			centre.y + p.x * std::sin( a ) + p.y * std::cos( a ) + jitter * unit( random ) );
	}
	// The sheet: darkness 25, drawn with 8 bits of fraction; pixel centres at
	// integer coordinates.
	cv::Point polygon[4];
	for( int i = 0; i < 4; i++ ) {
		polygon[i] = cv::Point( static_cast<int>( std::lround( photo.Corners[static_cast<size_t>( i )].x * 256 ) ),
			static_cast<int>( std::lround( photo.Corners[static_cast<size_t>( i )].y * 256 ) ) );
	}
	cv::Mat mask( height, width, CV_8U, cv::Scalar( 0 ) );
	cv::fillConvexPoly( mask, polygon, 4, cv::Scalar( 255 ), cv::LINE_AA, 8 );
	cv::Mat maskF;
	mask.convertTo( maskF, CV_32F, 1.0 / 255 );
	canvas = canvas.mul( 1 - maskF ) + maskF * 25;
	// A few rules: two across the sheet, one on the background.
	for( int i = 0; i < 3; i++ ) {
		const double t = 0.3 + 0.2 * i;
		const cv::Point2d from = photo.Corners[0] * ( 1 - t ) + photo.Corners[3] * t + ( photo.Corners[1] - photo.Corners[0] ) * 0.1;
		const cv::Point2d to = photo.Corners[1] * ( 1 - t ) + photo.Corners[2] * t - ( photo.Corners[1] - photo.Corners[0] ) * 0.1;
		if( i < 2 ) {
			cv::line( canvas, from, to, cv::Scalar( 170 ), 2, cv::LINE_AA );
		}
	}
	cv::line( canvas, cv::Point( width / 25, height / 6 ), cv::Point( width / 25 + 4, height / 2 ), cv::Scalar( 230 ), 3, cv::LINE_AA );
	cv::GaussianBlur( canvas, canvas, cv::Size( 0, 0 ), 1.2 );
	cv::Mat noise( height, width, CV_32F );
	cv::randn( noise, cv::Scalar( 0 ), cv::Scalar( 4 ) );
	canvas += noise;
	canvas.convertTo( photo.Gray, CV_8U );
	return photo;
}

// Distance of a point from the line through a and b.
inline double DistanceFromLine( const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d d = b - a;
	return std::fabs( d.x * ( p.y - a.y ) - d.y * ( p.x - a.x ) ) / std::hypot( d.x, d.y );
}

// Position of a point's projection along a to b, 0 at a and 1 at b.
inline double PositionAlong( const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d d = b - a;
	return ( ( p - a ).dot( d ) ) / d.dot( d );
}

// The length of the union of spans [from, to] along an edge.
inline double UnionLength( std::vector<std::pair<double, double>> spans )
{
	std::sort( spans.begin(), spans.end() );
	double covered = 0;
	double reached = 0;
	for( const auto& [from, to] : spans ) {
		if( to > reached ) {
			covered += to - std::max( from, reached );
			reached = to;
		}
	}
	return covered;
}

} // namespace LineTests
