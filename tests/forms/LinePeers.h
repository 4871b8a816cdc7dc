// The peers of the frame finder and of the separators eraser on rendered
// form fields: OpenCV's morphological line extraction (openings by a quarter
// of the field's width along the rows and 0.6 of its height along the
// columns, boxes of the connected components left) and its probabilistic
// Hough lines, the lines each would erase, and the tests that tell whether
// they found a true line. Shared by the tests and the benchmarks.
#pragma once

#include "framework/Geometry.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace FormTests {

// Within the tolerance on each side.
inline bool Near( const Twk::CRect& a, const Twk::CRect& b, int tolerance = 1 )
{
	return std::abs( a.left - b.left ) <= tolerance && std::abs( a.top - b.top ) <= tolerance && std::abs( a.right - b.right ) <= tolerance &&
		   std::abs( a.bottom - b.bottom ) <= tolerance;
}

// The morphological peer: an opening along the rows by a quarter of the
// field's width and one along the columns by 0.6 of its height.
inline std::vector<cv::Mat> MorphologyOpenings( const cv::Mat& mask )
{
	std::vector<cv::Mat> openings;
	const cv::Size kernels[] = { cv::Size( std::max( 1, mask.cols / 4 ), 1 ), cv::Size( 1, std::max( 1, mask.rows * 6 / 10 ) ) };
	for( const cv::Size& kernel : kernels ) {
		cv::morphologyEx( mask, openings.emplace_back(), cv::MORPH_OPEN, cv::getStructuringElement( cv::MORPH_RECT, kernel ) );
	}
	return openings;
}

// The boxes of what stays of each opening.
inline std::vector<Twk::CRect> MorphologyBoxes( const cv::Mat& mask )
{
	std::vector<Twk::CRect> boxes;
	for( const cv::Mat& opened : MorphologyOpenings( mask ) ) {
		cv::Mat labels;
		cv::Mat stats;
		cv::Mat centroids;
		const int count = cv::connectedComponentsWithStats( opened, labels, stats, centroids, 8, CV_32S );
		for( int i = 1; i < count; i++ ) {
			const int left = stats.at<int>( i, cv::CC_STAT_LEFT );
			const int top = stats.at<int>( i, cv::CC_STAT_TOP );
			boxes.emplace_back( left, top, left + stats.at<int>( i, cv::CC_STAT_WIDTH ), top + stats.at<int>( i, cv::CC_STAT_HEIGHT ) );
		}
	}
	return boxes;
}

// Both openings together: the lines the morphological peer erases.
inline cv::Mat MorphologyLines( const cv::Mat& mask )
{
	const std::vector<cv::Mat> openings = MorphologyOpenings( mask );
	return openings[0] | openings[1];
}

// The Hough peer's segments.
inline std::vector<cv::Vec4i> HoughSegments( const cv::Mat& mask )
{
	std::vector<cv::Vec4i> segments;
	cv::HoughLinesP( mask, segments, 1, CV_PI / 180, 40, std::min( mask.cols, mask.rows ) * 0.3, 4 );
	return segments;
}

// The segments drawn 3 pixels wide: the lines the Hough peer erases.
inline cv::Mat HoughLines( const std::vector<cv::Vec4i>& segments, cv::Size size )
{
	cv::Mat lines = cv::Mat::zeros( size, CV_8UC1 );
	for( const cv::Vec4i& s : segments ) {
		cv::line( lines, cv::Point( s[0], s[1] ), cv::Point( s[2], s[3] ), 255, 3, cv::LINE_8 );
	}
	return lines;
}

inline bool MorphologyFinds( const std::vector<Twk::CRect>& boxes, const Twk::CRect& truth )
{
	return std::any_of( boxes.begin(), boxes.end(), [&]( const Twk::CRect& box ) { return Near( box, truth ); } );
}

// A segment inside the line's rectangle grown by a pixel, along at least 90 %
// of the line.
inline bool HoughFinds( const std::vector<cv::Vec4i>& segments, const Twk::CRect& truth )
{
	Twk::CRect grown = truth;
	grown.Inflate( 1, 1 );
	const int length = std::max( truth.Width(), truth.Height() );
	return std::any_of( segments.begin(), segments.end(), [&]( const cv::Vec4i& s ) {
		const bool inside = s[0] >= grown.left && s[0] < grown.right && s[2] >= grown.left && s[2] < grown.right && s[1] >= grown.top &&
							s[1] < grown.bottom && s[3] >= grown.top && s[3] < grown.bottom;
		return inside && std::max( std::abs( s[2] - s[0] ), std::abs( s[3] - s[1] ) ) + 1 >= length * 9 / 10;
	} );
}

} // namespace FormTests
