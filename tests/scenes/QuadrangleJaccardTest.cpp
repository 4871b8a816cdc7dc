// The Jaccard measure of quadrangles: exact for convex ones in any winding and
// start, sampled for concave and crossing ones.
#include "tests/support/QuadrangleJaccard.h"

#include "framework/Geometry.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

using TQuad = std::array<cv::Point2d, 4>;

TQuad Square( double x, double y, double side )
{
	return { cv::Point2d( x, y ), cv::Point2d( x + side, y ), cv::Point2d( x + side, y + side ), cv::Point2d( x, y + side ) };
}

TEST( QuadrangleJaccardTest, ConvexPairs )
{
	const TQuad turned = { cv::Point2d( 1, 0 ), cv::Point2d( 2, 1 ), cv::Point2d( 1, 2 ), cv::Point2d( 0, 1 ) };
	struct CCase {
		const char* Name;
		TQuad A;
		TQuad B;
		double Expected;
	} cases[] = {
		{ "equal", Square( 0, 0, 10 ), Square( 0, 0, 10 ), 1.0 },
		{ "disjoint", Square( 0, 0, 10 ), Square( 20, 0, 10 ), 0.0 },
		{ "touching", Square( 0, 0, 10 ), Square( 10, 0, 10 ), 0.0 },
		{ "half shifted", Square( 0, 0, 10 ), Square( 5, 0, 10 ), 1.0 / 3 },
		{ "inside", Square( 0, 0, 2 ), Square( 0.5, 0.5, 1 ), 0.25 },
		// The diamond inscribed in the square covers half of it.
		{ "diamond", Square( 0, 0, 2 ), turned, 0.5 },
		{ "reversed winding", Square( 0, 0, 10 ), TQuad{ cv::Point2d( 5, 0 ), cv::Point2d( 5, 10 ), cv::Point2d( 15, 10 ), cv::Point2d( 15, 0 ) }, 1.0 / 3 },
		{ "other start", Square( 0, 0, 10 ), TQuad{ cv::Point2d( 15, 10 ), cv::Point2d( 5, 10 ), cv::Point2d( 5, 0 ), cv::Point2d( 15, 0 ) }, 1.0 / 3 },
		{ "no area", TQuad{}, TQuad{}, 0.0 },
	};
	for( const CCase& c : cases ) {
		EXPECT_NEAR( TestSupport::QuadrangleJaccard( c.A, c.B ), c.Expected, 1e-12 ) << c.Name;
		EXPECT_NEAR( TestSupport::QuadrangleJaccard( c.B, c.A ), c.Expected, 1e-12 ) << c.Name;
	}
}

TEST( QuadrangleJaccardTest, IntegerPoints )
{
	const std::array<Twk::CPoint, 4> a = { Twk::CPoint( 0, 0 ), Twk::CPoint( 4, 0 ), Twk::CPoint( 4, 4 ), Twk::CPoint( 0, 4 ) };
	const std::array<Twk::CPoint, 4> b = { Twk::CPoint( 2, 0 ), Twk::CPoint( 6, 0 ), Twk::CPoint( 6, 4 ), Twk::CPoint( 2, 4 ) };
	EXPECT_NEAR( TestSupport::QuadrangleJaccard( a, b ), 1.0 / 3, 1e-12 );
}

TEST( QuadrangleJaccardTest, ConcaveAndCrossingAreSampled )
{
	// A dart: the triangle (0, 0), (10, 5), (0, 10) with its left side pushed
	// in to (5, 5), area 25.
	const TQuad pushed = { cv::Point2d( 0, 0 ), cv::Point2d( 10, 5 ), cv::Point2d( 0, 10 ), cv::Point2d( 5, 5 ) };
	EXPECT_NEAR( TestSupport::QuadrangleJaccard( pushed, pushed ), 1.0, 0.01 );
	EXPECT_NEAR( TestSupport::QuadrangleJaccard( pushed, Square( 0, 0, 10 ) ), 0.25, 0.01 );
	// A bow-tie over the square: two triangles of a quarter each.
	const TQuad bowTie = { cv::Point2d( 0, 0 ), cv::Point2d( 10, 10 ), cv::Point2d( 10, 0 ), cv::Point2d( 0, 10 ) };
	EXPECT_NEAR( TestSupport::QuadrangleJaccard( bowTie, Square( 0, 0, 10 ) ), 0.5, 0.01 );
}

} // namespace
