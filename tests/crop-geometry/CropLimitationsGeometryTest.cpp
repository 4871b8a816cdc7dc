// The crop estimator's convexity limitation and "Area Part" beside OpenCV on
// seeded side selections: the convexity agrees with cv::isContourConvex on
// the rounded corners together with the orientation of the clockwise
// rectangle (collinear corners aside), the area part with cv::contourArea
// (over the corners narrowed to float, as OpenCV takes them).
#include "image/crop/CropGeometryFeatures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;

int64_t Cross( const cv::Point& a, const cv::Point& b, const cv::Point& c )
{
	return int64_t( b.x - a.x ) * ( c.y - a.y ) - int64_t( b.y - a.y ) * ( c.x - a.x );
}

TEST( CropLimitationsGeometryTest, ConvexityAndAreaBesideOpenCv )
{
	// The orientation OpenCV gives the clockwise-on-screen rectangle.
	const std::vector<cv::Point> clockwise = { { 10, 10 }, { 90, 10 }, { 90, 60 }, { 10, 60 } };
	const bool clockwiseSign = cv::contourArea( clockwise, true ) > 0;

	std::mt19937 random( 76 );
	std::uniform_real_distribution<double> low( -10, 60 );
	std::uniform_real_distribution<double> high( 40, 110 );
	std::uniform_real_distribution<double> along( 0, 100 );
	// Eight candidates a side, each from one random point to another across
	// its band: sides cross, turn round and meet in every way.
	Image::CSideSegments segments;
	for( int k = 0; k < 8; k++ ) {
		segments[0].push_back( CFSegment( CFPoint( low( random ), along( random ) ), CFPoint( low( random ), along( random ) ) ) );
		segments[1].push_back( CFSegment( CFPoint( along( random ), low( random ) ), CFPoint( along( random ), low( random ) ) ) );
		segments[2].push_back( CFSegment( CFPoint( high( random ), along( random ) ), CFPoint( high( random ), along( random ) ) ) );
		segments[3].push_back( CFSegment( CFPoint( along( random ), high( random ) ), CFPoint( along( random ), high( random ) ) ) );
	}
	const Twk::CPtr<Image::CCropEstimatorGeometryHelper> helper = new Image::CCropEstimatorGeometryHelper( segments );
	const Twk::CPtr<Image::ISheetHypothesisLimitation> convexity = new Image::CQuadrangleConvexity( helper.Ptr() );
	const Twk::CPtr<Image::ISheetHypothesisFeature> areaPart = new Image::CAreaPartFeature( helper.Ptr(), 100 * 100 );
	int convex = 0;
	int other = 0;
	int selection[4];
	for( selection[0] = 0; selection[0] < 8; selection[0]++ ) {
		for( selection[1] = 0; selection[1] < 8; selection[1]++ ) {
			for( selection[2] = 0; selection[2] < 8; selection[2]++ ) {
				for( selection[3] = 0; selection[3] < 8; selection[3]++ ) {
					std::array<Drennix::Geometry::CHomogeneousPoint, 4> homogeneous;
					helper->GetCorners( selection, homogeneous );
					bool finite = true;
					for( const auto& p : homogeneous ) {
						finite = finite && p.W > 1e-8 && std::abs( p.X / p.W ) < 1e6 && std::abs( p.Y / p.W ) < 1e6;
					}
					if( !finite ) {
						continue;
					}
					std::array<CFPoint, 4> corners;
					helper->GetCornersF( selection, corners );
					std::array<Twk::CPoint, 4> rounded;
					helper->GetCornersI( selection, rounded );
					std::vector<cv::Point> contour;
					std::vector<cv::Point2f> floating;
					for( int i = 0; i < 4; i++ ) {
						contour.emplace_back( rounded[i].x, rounded[i].y );
						floating.emplace_back( float( corners[i].x ), float( corners[i].y ) );
					}
					EXPECT_NEAR( areaPart->Calculate( selection ), std::abs( cv::contourArea( floating ) ) / ( 100.0 * 100 ),
						1e-5 * std::max( 1.0, areaPart->Calculate( selection ) ) );
					// Equal or collinear rounded corners aside.
					bool degenerate = false;
					for( int i = 0; i < 4; i++ ) {
						degenerate = degenerate || Cross( contour[i], contour[( i + 1 ) % 4], contour[( i + 2 ) % 4] ) == 0;
					}
					if( degenerate ) {
						continue;
					}
					const bool expected = cv::isContourConvex( contour ) && ( cv::contourArea( contour, true ) > 0 ) == clockwiseSign;
					EXPECT_EQ( convexity->Check( selection ), expected )
						<< contour[0] << contour[1] << contour[2] << contour[3];
					( expected ? convex : other )++;
				}
			}
		}
	}
	std::printf( "convex and clockwise: %d, other: %d\n", convex, other );
	EXPECT_GT( convex, 100 );
	EXPECT_GT( other, 100 );
}

} // namespace
