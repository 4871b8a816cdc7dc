// The Jaccard index of a found quadrangle with the true one measured in the
// truth's own frame: both are mapped by the homography that takes the true
// corners onto the document's rectangle, so that every part of the page
// counts alike under perspective. The crop, fast-crop and CNN-crop tests,
// benchmarks and fitting tools score their answers by it.
#pragma once

#include "tests/support/QuadrangleJaccard.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <vector>

namespace TestSupport {

// Truth in corner order (top-left first, clockwise); the rectangle of the
// document's width and height (any unit). A found corner that the
// homography sends behind the camera's horizon gives 0.
template<class TPoint>
double TruthFrameJaccard( const std::array<TPoint, 4>& found, const std::array<cv::Point2d, 4>& truth, double width, double height )
{
	std::vector<cv::Point2f> from;
	for( const cv::Point2d& p : truth ) {
		from.emplace_back( static_cast<float>( p.x ), static_cast<float>( p.y ) );
	}
	const std::vector<cv::Point2f> to = { cv::Point2f( 0, 0 ), cv::Point2f( static_cast<float>( width ), 0 ),
		cv::Point2f( static_cast<float>( width ), static_cast<float>( height ) ), cv::Point2f( 0, static_cast<float>( height ) ) };
	const cv::Mat h = cv::getPerspectiveTransform( from, to );
	std::array<cv::Point2d, 4> mapped;
	for( size_t i = 0; i < 4; i++ ) {
		const double x = static_cast<double>( found[i].x );
		const double y = static_cast<double>( found[i].y );
		const double w = h.at<double>( 2, 0 ) * x + h.at<double>( 2, 1 ) * y + h.at<double>( 2, 2 );
		if( !( w > 1e-12 ) ) {
			return 0;
		}
		mapped[i] = cv::Point2d( ( h.at<double>( 0, 0 ) * x + h.at<double>( 0, 1 ) * y + h.at<double>( 0, 2 ) ) / w,
			( h.at<double>( 1, 0 ) * x + h.at<double>( 1, 1 ) * y + h.at<double>( 1, 2 ) ) / w );
	}
	const std::array<cv::Point2d, 4> rect = { cv::Point2d( 0, 0 ), cv::Point2d( width, 0 ), cv::Point2d( width, height ), cv::Point2d( 0, height ) };
	return QuadrangleJaccard( mapped, rect );
}

} // namespace TestSupport
