/*
 * Looks for a page in a photograph by its outline: the image is made gray, reduced and blurred,
 * its edges become contours, and the largest contour that simplifies to a convex quadrangle wins.
 * All of that works in pixels of the reduced image; only the winner's corners are scaled back and
 * put in order. Without a winner the answer holds the corners of the image itself and Found stays
 * false.
 */
#include "tests/support/CropBaseline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace TestSupport {

namespace {

// Clockwise on the image (y down) from the corner of the smallest x + y.
std::array<cv::Point2d, 4> CornerOrder( std::array<cv::Point2d, 4> corners )
{
	cv::Point2d centre( 0, 0 );
	for( const cv::Point2d& p : corners ) {
		centre += p * 0.25;
	}
	// With y pointing down, a growing angle about the centre runs clockwise. The corners (0,0),
	// (4,0), (4,2), (0,2) have the centre (2,1) and angles of about -153, -27, 27 and 153 degrees.
	std::sort( corners.begin(), corners.end(), [&]( const cv::Point2d& a, const cv::Point2d& b ) {
		return std::atan2( a.y - centre.y, a.x - centre.x ) < std::atan2( b.y - centre.y, b.x - centre.x );
	} );
	const auto first = std::min_element( corners.begin(), corners.end(), []( const cv::Point2d& a, const cv::Point2d& b ) { return a.x + a.y < b.x + b.y; } );
	std::rotate( corners.begin(), first, corners.end() );
	return corners;
}

} // namespace

CContourBaselineAnswer FindContourQuadrangle( const cv::Mat& image, const CContourBaselineSettings& settings )
{
	if( ( image.type() != CV_8UC1 && image.type() != CV_8UC3 ) || image.cols < 2 || image.rows < 2 ) {
		throw std::invalid_argument( "the contour baseline takes gray or colour bytes" );
	}
	cv::Mat gray;
	if( image.channels() == 3 ) {
		cv::cvtColor( image, gray, cv::COLOR_BGR2GRAY );
	} else {
		gray = image;
	}
	const double scale = image.rows > settings.Rows ? static_cast<double>( settings.Rows ) / image.rows : 1.0;
	cv::Mat small;
	if( scale < 1 ) {
		// 3000 x 4000 pixels at 500 rows give a width of 375; the floor of 1 keeps a very narrow
		// image from vanishing.
		const int width = std::max( 1, static_cast<int>( std::lround( image.cols * scale ) ) );
		cv::resize( gray, small, cv::Size( width, settings.Rows ), 0, 0, cv::INTER_AREA );
	} else {
		small = gray;
	}
	cv::Mat blurred;
	cv::GaussianBlur( small, blurred, cv::Size( settings.BlurSize, settings.BlurSize ), 0 );
	cv::Mat edges;
	cv::Canny( blurred, edges, settings.CannyLow, settings.CannyHigh );
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours( edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE );

	double largest = 0;
	std::vector<cv::Point> best;
	for( const std::vector<cv::Point>& contour : contours ) {
		std::vector<cv::Point> polygon;
		cv::approxPolyDP( contour, polygon, settings.Tolerance * cv::arcLength( contour, true ), true );
		if( polygon.size() != 4 || !cv::isContourConvex( polygon ) ) {
			continue;
		}
		const double area = cv::contourArea( polygon );
		if( area > largest ) {
			largest = area;
			best = polygon;
		}
	}

	CContourBaselineAnswer answer;
	if( best.empty() ) {
		const double w = image.cols;
		const double h = image.rows;
		answer.Corners = { cv::Point2d( 0, 0 ), cv::Point2d( w, 0 ), cv::Point2d( w, h ), cv::Point2d( 0, h ) };
		return answer;
	}
	// A contour point is a pixel of the reduced image; its centre scales back.
	const double sx = static_cast<double>( image.cols ) / small.cols;
	// The two factors differ slightly because the reduced width was rounded.
	const double sy = static_cast<double>( image.rows ) / small.rows;
	std::array<cv::Point2d, 4> corners;
	for( size_t i = 0; i < 4; i++ ) {
		corners[i] = cv::Point2d( ( best[i].x + 0.5 ) * sx, ( best[i].y + 0.5 ) * sy );
	}
	answer.Corners = CornerOrder( corners );
	answer.Found = true;
	return answer;
}

} // namespace TestSupport
