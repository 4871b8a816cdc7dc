// Pages of the skew finders' tests: filled squares, frames and bars, and
// straight rules of a thickness at an angle, drawn as 255 on 0.
#pragma once

#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace SkewTests {

using TransformTests::BlackWhiteImage;

inline void Square( cv::Mat& page, int left, int top, int width, int height )
{
	page( cv::Rect( left, top, width, height ) ).setTo( 255 );
}

// A rule of the length and thickness centred at (cx, cy), at degrees from
// the rows (positive descends to the right).
inline void Rule( cv::Mat& page, double cx, double cy, double length, double thickness, double degrees )
{
	const double a = degrees * std::numbers::pi / 180;
	const double ux = std::cos( a );
	const double uy = std::sin( a );
	const double hl = length / 2;
	const double ht = thickness / 2;
	// Eight bits of fraction.
	const auto point = [&]( double along, double across ) {
		return cv::Point( static_cast<int>( std::lround( ( cx + along * ux - across * uy ) * 256 ) ),
			static_cast<int>( std::lround( ( cy + along * uy + across * ux ) * 256 ) ) );
	};
	const cv::Point corners[] = { point( -hl, -ht ), point( hl, -ht ), point( hl, ht ), point( -hl, ht ) };
	cv::fillConvexPoly( page, corners, 4, cv::Scalar( 255 ), cv::LINE_8, 8 );
}

// The same for a rule along the columns, at degrees from them (positive:
// descending to the left, as the columns of a page turned clockwise).
inline void VerticalRule( cv::Mat& page, double cx, double cy, double length, double thickness, double degrees )
{
	Rule( page, cx, cy, length, thickness, 90 + degrees );
}

// A rendered page's gray darkness and its black pixels as 255 on 0.
inline cv::Mat RenderedGray( const RenderedPages::CRenderedPage& page )
{
	return cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) ).clone();
}

inline cv::Mat RenderedBlack( const RenderedPages::CRenderedPage& page )
{
	return cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ) * 255;
}

} // namespace SkewTests
