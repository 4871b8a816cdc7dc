// Synthetic photos of a sheet on a desk for the crop tests and benchmarks: a
// light quadrangle at known corners, turned and slightly in perspective, with
// lines of printed words on it, over a plain dark or a textured desk, optionally
// under a soft shadow; blurred, with noise. Gray scenes hold darkness (0
// white) as the library's gray images do, RGB scenes OpenCV's BGR.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

namespace CropTests {

struct CSceneOptions {
	int Width = 1000;
	int Height = 750;
	double Degrees = 0;
	unsigned Seed = 1;
	bool Rgb = false;
	bool TexturedDesk = true;
	bool Shadow = false;
	bool Text = true;
	// How far each corner moves off the turned rectangle (a slight
	// perspective), in thousandths of the width.
	double Jitter = 25;
	// ... as long as no side turns further than this from its axis.
	double MaxSideAngle = 41;
};

struct CSheetScene {
	// CV_8UC1 darkness or CV_8UC3 BGR.
	cv::Mat Image;
	// Corners clockwise from the top left, in pixel-centre coordinates.
	std::array<cv::Point2d, 4> Corners;
	// Mean brightness of the paper and of the desk before shadow and noise.
	double PaperBrightness = 0;
	double DeskBrightness = 0;

	// Side k of the crop engine's numbering (0 left, 1 top, 2 right, 3
	// bottom) from one corner to the next.
	std::pair<cv::Point2d, cv::Point2d> Side( int k ) const
	{
		static constexpr int from[4] = { 3, 0, 1, 2 };
		return { Corners[static_cast<size_t>( from[k] )], Corners[static_cast<size_t>( ( from[k] + 1 ) % 4 )] };
	}
};

inline CSheetScene MakeSheetScene( const CSceneOptions& options )
{
	const int width = options.Width;
	const int height = options.Height;
	const double unitScale = width / 1000.0;
	std::mt19937 random( options.Seed );
	std::uniform_real_distribution<double> unit( -1.0, 1.0 );
	CSheetScene scene;

	// The desk, as brightness per channel (B, G, R).
	const cv::Scalar deskColour = options.TexturedDesk ? cv::Scalar( 70, 105, 140 ) : cv::Scalar( 45, 50, 58 );
	cv::Mat canvas( height, width, CV_32FC3, deskColour );
	if( options.TexturedDesk ) {
		// Blotches, and streaks along the grain.
		cv::Mat blotches( height / 8 + 1, width / 8 + 1, CV_32F );
		cv::randu( blotches, cv::Scalar( -35 ), cv::Scalar( 35 ) );
		cv::resize( blotches, blotches, cv::Size( width, height ), 0, 0, cv::INTER_CUBIC );
		cv::Mat streaks( height, 1, CV_32F );
		cv::randu( streaks, cv::Scalar( -12 ), cv::Scalar( 12 ) );
		cv::GaussianBlur( streaks, streaks, cv::Size( 0, 0 ), 1.0, 2.0 * unitScale );
		cv::Mat texture = blotches + cv::repeat( streaks, 1, width );
		cv::Mat channels[3] = { texture, texture, texture };
		cv::Mat texture3;
		cv::merge( channels, 3, texture3 );
		canvas += texture3;
	}
	scene.DeskBrightness = ( deskColour[0] + deskColour[1] + deskColour[2] ) / 3;

	// The sheet: the turned rectangle shrunk to keep its corners inside.
	const double a = options.Degrees * CV_PI / 180;
	const double jitter = options.Jitter * unitScale;
	const cv::Point2d centre( width / 2.0 + 10 * unitScale * unit( random ), height / 2.0 + 10 * unitScale * unit( random ) );
	double halfW = width * 0.32;
	double halfH = height * 0.36;
	const double c = std::fabs( std::cos( a ) );
	const double s = std::fabs( std::sin( a ) );
	const double fit = std::min( { 1.0, ( 0.46 * width - jitter ) / ( halfW * c + halfH * s ), ( 0.46 * height - jitter ) / ( halfW * s + halfH * c ) } );
	halfW *= fit;
	halfH *= fit;
	const cv::Point2d local[4] = { { -halfW, -halfH }, { halfW, -halfH }, { halfW, halfH }, { -halfW, halfH } };
	// Corners moved again while a side turns beyond MaxSideAngle.
	for( int attempt = 0;; attempt++ ) {
		const double moved = attempt < 100 ? jitter : 0.0;
		for( int i = 0; i < 4; i++ ) {
			const cv::Point2d p = local[i];
			scene.Corners[static_cast<size_t>( i )] = cv::Point2d( centre.x + p.x * std::cos( a ) - p.y * std::sin( a ) + moved * unit( random ),
				centre.y + p.x * std::sin( a ) + p.y * std::cos( a ) + moved * unit( random ) );
		}
		bool steep = false;
		for( int k = 0; k < 4; k++ ) {
			const auto [p, q] = scene.Side( k );
			const double dx = std::fabs( q.x - p.x );
			const double dy = std::fabs( q.y - p.y );
			steep |= std::atan2( k % 2 == 0 ? dx : dy, k % 2 == 0 ? dy : dx ) * 180 / CV_PI > options.MaxSideAngle;
		}
		if( !steep || moved == 0 ) {
			break;
		}
	}
	const cv::Scalar paper( 232, 236, 240 );
	scene.PaperBrightness = ( paper[0] + paper[1] + paper[2] ) / 3;
	// The page, upright, then onto the sheet's quadrangle.
	const int pageWidth = std::max( 16, static_cast<int>( 2 * halfW ) );
	const int pageHeight = std::max( 16, static_cast<int>( 2 * halfH ) );
	cv::Mat upright( pageHeight, pageWidth, CV_8UC3, paper );
	if( options.Text ) {
		// Lines of words in a plain font, about 1 % of the page high.
		const double fontScale = pageHeight * 0.011 / 11.0;
		const int thickness = std::max( 1, static_cast<int>( std::lround( fontScale * 1.6 ) ) );
		std::uniform_int_distribution<int> letters( 2, 9 );
		std::uniform_int_distribution<int> letter( 'a', 'z' );
		const int lineStep = std::max( 4, static_cast<int>( pageHeight * 0.032 ) );
		for( int y = static_cast<int>( pageHeight * 0.1 ); y < pageHeight * 0.9; y += lineStep ) {
			std::string line;
			while( true ) {
				std::string word;
				for( int n = letters( random ); n > 0; n-- ) {
					word += static_cast<char>( letter( random ) );
				}
				const std::string longer = line.empty() ? word : line + " " + word;
				if( cv::getTextSize( longer, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, nullptr ).width > pageWidth * 0.8 ) {
					break;
				}
				line = longer;
			}
			cv::putText( upright, line, cv::Point( static_cast<int>( pageWidth * 0.1 ), y ), cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar( 40, 40, 45 ),
				thickness, cv::LINE_AA );
		}
	}
	std::array<cv::Point2f, 4> from;
	std::array<cv::Point2f, 4> to;
	for( int i = 0; i < 4; i++ ) {
		const cv::Point2d p = local[i];
		const cv::Point2d corner = scene.Corners[static_cast<size_t>( i )];
		// Page pixel centres from -0.5 to size - 0.5 at the sheet's edges.
		from[static_cast<size_t>( i )] = cv::Point2f( float( ( p.x / halfW + 1 ) / 2 * pageWidth - 0.5 ), float( ( p.y / halfH + 1 ) / 2 * pageHeight - 0.5 ) );
		to[static_cast<size_t>( i )] = cv::Point2f( float( corner.x ), float( corner.y ) );
	}
	cv::Mat sheet;
	cv::warpPerspective( upright, sheet, cv::getPerspectiveTransform( from.data(), to.data() ), cv::Size( width, height ), cv::INTER_LINEAR,
		cv::BORDER_REPLICATE );
	sheet.convertTo( sheet, CV_32FC3 );
	// The sheet's outline anti-aliased with 8 bits of fraction.
	cv::Point polygon[4];
	for( int i = 0; i < 4; i++ ) {
		polygon[i] = cv::Point( static_cast<int>( std::lround( scene.Corners[static_cast<size_t>( i )].x * 256 ) ),
			static_cast<int>( std::lround( scene.Corners[static_cast<size_t>( i )].y * 256 ) ) );
	}
	cv::Mat mask( height, width, CV_8U, cv::Scalar( 0 ) );
	cv::fillConvexPoly( mask, polygon, 4, cv::Scalar( 255 ), cv::LINE_AA, 8 );
	cv::Mat maskF;
	mask.convertTo( maskF, CV_32F, 1.0 / 255 );
	cv::Mat mask3;
	cv::Mat masks[3] = { maskF, maskF, maskF };
	cv::merge( masks, 3, mask3 );
	canvas = canvas.mul( cv::Scalar::all( 1 ) - mask3 ) + sheet.mul( mask3 );

	if( options.Shadow ) {
		// A soft shadow over the left part, darkening by up to 35 %.
		cv::Mat shade( height, width, CV_32F );
		for( int x = 0; x < width; x++ ) {
			const double t = std::clamp( ( 0.45 - double( x ) / width ) / 0.25, 0.0, 1.0 );
			shade.col( x ).setTo( 1 - 0.35 * t * t * ( 3 - 2 * t ) );
		}
		cv::Mat shades[3] = { shade, shade, shade };
		cv::Mat shade3;
		cv::merge( shades, 3, shade3 );
		canvas = canvas.mul( shade3 );
	}
	cv::GaussianBlur( canvas, canvas, cv::Size( 0, 0 ), 1.2 * unitScale );
	cv::Mat noise( height, width, CV_32FC3 );
	cv::randn( noise, cv::Scalar::all( 0 ), cv::Scalar::all( 4 ) );
	canvas += noise;
	cv::Mat bgr;
	canvas.convertTo( bgr, CV_8UC3 );
	if( options.Rgb ) {
		scene.Image = bgr;
	} else {
		cv::Mat gray;
		cv::cvtColor( bgr, gray, cv::COLOR_BGR2GRAY );
		scene.Image = 255 - gray;
	}
	return scene;
}

// Distance of a point from the line through a and b.
inline double DistanceFromLine( const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d d = b - a;
	return std::fabs( d.x * ( p.y - a.y ) - d.y * ( p.x - a.x ) ) / std::hypot( d.x, d.y );
}

} // namespace CropTests
