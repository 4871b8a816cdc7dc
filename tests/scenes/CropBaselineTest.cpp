// The contour baseline of the crop roads: the largest convex quadrangle of a
// drawn page in gray and colour and at a reduced scale, the whole image
// without one, a concave outline passed over, and bad input refused.
#include "tests/support/CropBaseline.h"
#include "tests/support/QuadrangleJaccard.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace {

using TQuad = std::array<cv::Point2d, 4>;

// A light quadrangle (and a smaller one) on a dark table.
cv::Mat Drawn( const cv::Size& size, const std::vector<std::vector<cv::Point>>& shapes, int type )
{
	cv::Mat image( size, CV_8UC1, cv::Scalar( 40 ) );
	for( const std::vector<cv::Point>& shape : shapes ) {
		cv::fillConvexPoly( image, shape, cv::Scalar( 230 ), cv::LINE_AA );
	}
	if( type == CV_8UC3 ) {
		cv::Mat colour;
		cv::cvtColor( image, colour, cv::COLOR_GRAY2BGR );
		return colour;
	}
	return image;
}

TQuad Quad( const std::vector<cv::Point>& points )
{
	return { cv::Point2d( points[0] ), cv::Point2d( points[1] ), cv::Point2d( points[2] ), cv::Point2d( points[3] ) };
}

TEST( CropBaselineTest, FindsTheLargestConvexQuadrangle )
{
	const std::vector<cv::Point> page = { { 120, 60 }, { 520, 90 }, { 490, 420 }, { 90, 380 } };
	const std::vector<cv::Point> card = { { 560, 40 }, { 620, 40 }, { 620, 80 }, { 560, 80 } };
	// The page drawn in a 2000-row image is found through the 500-row reduction.
	std::vector<cv::Point> large;
	for( const cv::Point& p : page ) {
		large.push_back( p * 4 );
	}
	struct CCase {
		const char* Name;
		cv::Mat Image;
		TQuad Truth;
	} cases[] = {
		{ "gray", Drawn( cv::Size( 640, 480 ), { page, card }, CV_8UC1 ), Quad( page ) },
		{ "colour", Drawn( cv::Size( 640, 480 ), { card, page }, CV_8UC3 ), Quad( page ) },
		{ "reduced", Drawn( cv::Size( 2560, 1920 ), { large }, CV_8UC3 ), Quad( large ) },
	};
	for( const CCase& c : cases ) {
		const TestSupport::CContourBaselineAnswer answer = TestSupport::FindContourQuadrangle( c.Image );
		ASSERT_TRUE( answer.Found ) << c.Name;
		EXPECT_GT( TestSupport::QuadrangleJaccard( answer.Corners, c.Truth ), 0.98 ) << c.Name;
		// Clockwise from the top-left corner, whichever point the contour began at.
		for( size_t i = 0; i < 4; i++ ) {
			EXPECT_LT( cv::norm( answer.Corners[i] - c.Truth[i] ), 0.02 * c.Image.cols ) << c.Name << " corner " << i;
		}
	}
}

TEST( CropBaselineTest, WholeImageWithoutAConvexQuadrangle )
{
	// An L-shaped outline is concave: no quadrangle approximates it.
	cv::Mat shaped( 300, 400, CV_8UC1, cv::Scalar( 40 ) );
	const std::vector<cv::Point> outline = { { 50, 50 }, { 350, 50 }, { 350, 120 }, { 150, 120 }, { 150, 250 }, { 50, 250 } };
	cv::fillPoly( shaped, std::vector<std::vector<cv::Point>>{ outline }, cv::Scalar( 230 ) );
	const cv::Mat uniform( 300, 400, CV_8UC3, cv::Scalar( 128, 128, 128 ) );
	for( const cv::Mat& image : { shaped, uniform } ) {
		const TestSupport::CContourBaselineAnswer answer = TestSupport::FindContourQuadrangle( image );
		EXPECT_FALSE( answer.Found );
		const TQuad whole = { cv::Point2d( 0, 0 ), cv::Point2d( 400, 0 ), cv::Point2d( 400, 300 ), cv::Point2d( 0, 300 ) };
		EXPECT_EQ( answer.Corners, whole );
	}
}

TEST( CropBaselineTest, RefusesOtherImages )
{
	EXPECT_THROW( TestSupport::FindContourQuadrangle( cv::Mat() ), std::invalid_argument );
	EXPECT_THROW( TestSupport::FindContourQuadrangle( cv::Mat( 10, 10, CV_32FC1, cv::Scalar( 0 ) ) ), std::invalid_argument );
	EXPECT_THROW( TestSupport::FindContourQuadrangle( cv::Mat( 1, 10, CV_8UC1, cv::Scalar( 0 ) ) ), std::invalid_argument );
}

} // namespace
