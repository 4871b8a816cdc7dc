// The raster path beside OpenCV's 4-connected line iterator, and the crop
// line scaler: its candidates, its gradient samples, its choice of the
// placement along an edge, ties, equal points and its errors.
#include "image/crop/CropLineScaler.h"
#include "image/crop/RasterPath.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/OrientedGradientCalculator.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using Image::CCropLineScaler;
using Image::CRasterPath;
using Twk::CPoint;
using TransformTests::ImageMat;
using TransformTests::RasterImage;

// Tests the pixel-by-pixel walk between two points and the search that shifts a segment onto a
// strong edge of an image. A scaler is built from an image and a scale and exposes the image's
// gradients. MakeCandidates lists shifted copies of a segment, GetGradientSamples reads the
// gradients under one copy, and SelectBestCandidate picks the copy whose summed gradient across
// the segment is largest in absolute value. The tests check these stages separately, then
// recompute the choice from the samples on random data. Output arrays must be empty when passed to
// the candidate and sample methods.
Twk::CArray<CPoint> Path( const CPoint& a, const CPoint& b )
{
	Twk::CArray<CPoint> points;
	CRasterPath::Append( a, b, points );
	return points;
}

TEST( CropLineScalerTest, RasterPathsStepOneCoordinateAtATime )
{
	// The two short paths are not mirror images: swapping x and y in the first gives (0, 1), (0,
	// 2), (0, 3), (1, 3), with the sideways step last, while the second steps sideways in the
	// middle. They therefore pin the exact order of steps, which the random segments below do not.
	EXPECT_EQ( Path( CPoint( 0, 0 ), CPoint( 3, 1 ) ), ( Twk::CArray<CPoint>{ { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 3, 1 } } ) );
	EXPECT_EQ( Path( CPoint( 0, 0 ), CPoint( 1, 3 ) ), ( Twk::CArray<CPoint>{ { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 2 }, { 1, 3 } } ) );
	EXPECT_EQ( Path( CPoint( 5, 5 ), CPoint( 5, 5 ) ), ( Twk::CArray<CPoint>{ { 5, 5 } } ) );
	// Seeded segments in every direction beside cv::LineIterator (4-connected).
	std::mt19937 random( 17 );
	std::uniform_int_distribution<int> coordinate( -60, 60 );
	for( int i = 0; i < 2000; i++ ) {
		const CPoint a( coordinate( random ), coordinate( random ) );
		const CPoint b( coordinate( random ), coordinate( random ) );
		// The ends are printed because the standard leaves a distribution's output to the library,
		// so the seed alone need not reproduce a segment elsewhere.
		SCOPED_TRACE( testing::Message() << "(" << a.x << ", " << a.y << ") to (" << b.x << ", " << b.y << ")" );
		const Twk::CArray<CPoint> path = Path( a, b );
		// Each step changes one coordinate by one, so the path has |dx| + |dy| steps and one more
		// point: (0, 0) to (3, 1) has 3 + 1 + 1 = 5.
		ASSERT_EQ( int64_t( path.size() ), std::abs( b.x - a.x ) + std::abs( b.y - a.y ) + 1 );
		ASSERT_EQ( path.front(), a );
		ASSERT_EQ( path.back(), b );
		const double length = std::hypot( b.x - a.x, b.y - a.y );
		for( size_t k = 0; k < path.size(); k++ ) {
			if( k > 0 ) {
				ASSERT_EQ( std::abs( path[k].x - path[k - 1].x ) + std::abs( path[k].y - path[k - 1].y ), 1 );
			}
			// Equal ends have no line to measure from, and the division below would be by zero.
			if( length > 0 ) {
				// The cross product divided by the length is the distance from the ideal line, so
				// the path may not drift away and return only at its end.
				const double distance = std::fabs( double( b.x - a.x ) * ( path[k].y - a.y ) - double( b.y - a.y ) * ( path[k].x - a.x ) ) / length;
				ASSERT_LE( distance, 1.12 );
			}
		}
		cv::LineIterator iterator( cv::Point( a.x, a.y ), cv::Point( b.x, b.y ), 4 );
		ASSERT_EQ( iterator.count, int( path.size() ) );
		const cv::Point first = iterator.pos();
		// One step fewer than the count leaves the iterator on its last pixel. Only the count and
		// both ends are compared with OpenCV, not the pixels between.
		for( int k = 1; k < iterator.count; k++ ) {
			++iterator;
		}
		EXPECT_EQ( CPoint( first.x, first.y ), a );
		EXPECT_EQ( CPoint( iterator.pos().x, iterator.pos().y ), b );
	}
	// Far ends: 64-bit differences.
	CRasterPath far( CPoint( INT_MIN, INT_MIN ), CPoint( INT_MAX, INT_MIN + 3 ) );
	// The x difference is 2^32 - 1, which overflows int; adding 3 for y and 1 for the start gives
	// the count. The path object is stepped by hand here, since Append would have to store
	// billions of points.
	EXPECT_EQ( far.PointCount(), int64_t{ UINT32_MAX } + 3 + 1 );
	EXPECT_TRUE( far.Next() );
	EXPECT_EQ( far.Current(), CPoint( INT_MIN + 1, INT_MIN ) );
}

// A page whose dark half begins at column edge, and its gradients.
cv::Mat StepPage( int width, int height, int edge )
{
	cv::Mat mat( height, width, CV_8UC1, cv::Scalar( 30 ) );
	// Columns before edge hold 30 and those from edge on hold 200, the same in every row, so
	// brightness changes only horizontally, between columns edge - 1 and edge.
	mat( cv::Rect( edge, 0, width - edge, height ) ).setTo( 200 );
	return mat;
}

TEST( CropLineScalerTest, MakesCandidatesAcrossTheSegment )
{
	const auto image = RasterImage( StepPage( 60, 50, 30 ) );
	const CCropLineScaler scaler( image.Ptr(), 4.0 );
	EXPECT_EQ( scaler.ImageRect, Twk::CRect( 0, 0, 60, 50 ) );
	EXPECT_EQ( scaler.Scale, 4.0 );
	EXPECT_EQ( scaler.SearchRadius, 4.0 );
	Twk::CArray<CCropLineScaler::CCandidate> candidates;
	// With false the start stays fixed and only the end moves. The normal of this rightward
	// segment is (0, 1), so at radius 4 the end runs from (40, 4) to (40, -4), 9 places.
	// Candidates are not clipped to the image: the last four lie above it.
	scaler.MakeCandidates( CPoint( 0, 0 ), CPoint( 40, 0 ), false, candidates );
	ASSERT_EQ( candidates.size(), 9u );
	for( int i = 0; i < 9; i++ ) {
		EXPECT_EQ( candidates[size_t( i )].first, CPoint( 0, 0 ) );
		EXPECT_EQ( candidates[size_t( i )].second, CPoint( 40, 4 - i ) );
	}
	// Moving the start too: start choices outer, each in path order.
	Twk::CArray<CCropLineScaler::CCandidate> moving;
	// The downward segment has the normal (-1, 0), so both ends run over x = 6 to 14. The 9 by 9
	// pairs are laid out as start index times 9 plus end index, which puts the second start at
	// moving[9].
	scaler.MakeCandidates( CPoint( 10, 10 ), CPoint( 10, 30 ), true, moving );
	ASSERT_EQ( moving.size(), 81u );
	EXPECT_EQ( moving.front(), CCropLineScaler::CCandidate( CPoint( 6, 10 ), CPoint( 6, 30 ) ) );
	EXPECT_EQ( moving[8], CCropLineScaler::CCandidate( CPoint( 6, 10 ), CPoint( 14, 30 ) ) );
	EXPECT_EQ( moving[9], CCropLineScaler::CCandidate( CPoint( 7, 10 ), CPoint( 6, 30 ) ) );
	EXPECT_EQ( moving.back(), CCropLineScaler::CCandidate( CPoint( 14, 10 ), CPoint( 14, 30 ) ) );
	// A slanted segment: the offset rounds half away from zero, the path is 4-connected.
	Twk::CArray<CCropLineScaler::CCandidate> slanted;
	scaler.MakeCandidates( CPoint( 0, 0 ), CPoint( 30, 40 ), false, slanted );
	// Normal (-0.8, 0.6) times 4: (-3.2, 2.4), so the ends run from (27, 42) to (33, 38).
	EXPECT_EQ( slanted.front().second, CPoint( 27, 42 ) );
	EXPECT_EQ( slanted.back().second, CPoint( 33, 38 ) );
	// The ends follow a 4-connected path from (27, 42) to (33, 38), hence 6 + 4 + 1 = 11
	// candidates rather than one for each unit of distance.
	EXPECT_EQ( slanted.size(), 11u );

	// The array still holds the nine candidates from above, and a filled output is refused. It is
	// cleared afterwards so that the next error can come only from the equal points, which have no
	// normal.
	EXPECT_INTERNAL_ERROR( scaler.MakeCandidates( CPoint( 0, 0 ), CPoint( 40, 0 ), false, candidates ) );
	candidates.clear();
	EXPECT_INTERNAL_ERROR( scaler.MakeCandidates( CPoint( 3, 3 ), CPoint( 3, 3 ), false, candidates ) );
}

TEST( CropLineScalerTest, SamplesTheGradientsRowByRow )
{
	const cv::Mat page = TransformTests::RandomRaster( 12, 10, CV_8UC1, 5 );
	const auto image = RasterImage( page );
	const CCropLineScaler scaler( image.Ptr(), 2.0 );
	const cv::Mat gx = ImageMat( scaler.GradientX.Ptr() );
	const cv::Mat gy = ImageMat( scaler.GradientY.Ptr() );
	// The gradients are the calculator's.
	const auto info = image->GetImageInfo();
	const auto expectedX = RasterImage( cv::Mat( 10, 12, CV_8UC1 ) );
	const auto expectedY = RasterImage( cv::Mat( 10, 12, CV_8UC1 ) );
	const auto magnitude = RasterImage( cv::Mat( 10, 12, CV_8UC1 ) );
	Image::COrientedGradientCalculator().Calculate( image.Ptr(), expectedX.Ptr(), expectedY.Ptr(), magnitude.Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( gx, ImageMat( expectedX.Ptr() ) ) );
	EXPECT_TRUE( TransformTests::SameMat( gy, ImageMat( expectedY.Ptr() ) ) );

	// Takes the pixels expected inside the image, in the expected order, and compares each sample
	// with the gradient images read there directly.
	const auto expect = [&]( const CPoint& a, const CPoint& b, const Twk::CArray<CPoint>& inside ) {
		Twk::CArray<CCropLineScaler::CGradientSample> samples;
		scaler.GetGradientSamples( { a, b }, samples );
		ASSERT_EQ( samples.size(), inside.size() );
		for( size_t i = 0; i < inside.size(); i++ ) {
			// Gradients are stored as bytes with 127 standing for zero, so a stored 130 must come
			// out as 3 and 120 as -7. OpenCV's at takes the row first, hence y before x.
			EXPECT_EQ( samples[i].first, gx.at<uint8_t>( inside[i].y, inside[i].x ) - 127 );
			EXPECT_EQ( samples[i].second, gy.at<uint8_t>( inside[i].y, inside[i].x ) - 127 );
		}
	};
	// Partly outside on the left: only the six inside pixels.
	expect( CPoint( -5, 3 ), CPoint( 5, 3 ), { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 4, 3 }, { 5, 3 } } );
	// Upwards, the path (4, 3), (4, 2), (3, 2), (3, 1), (3, 0): sorted from the top row down.
	expect( CPoint( 4, 3 ), CPoint( 3, 0 ), { { 3, 0 }, { 3, 1 }, { 3, 2 }, { 4, 2 }, { 4, 3 } } );
	// Leaving the bottom.
	expect( CPoint( 2, 8 ), CPoint( 2, 13 ), { { 2, 8 }, { 2, 9 } } );
	// A segment wholly outside the image yields no samples and is not an error.
	expect( CPoint( -3, -3 ), CPoint( -1, -9 ), {} );
	Twk::CArray<CCropLineScaler::CGradientSample> filled( 1 );
	EXPECT_INTERNAL_ERROR( scaler.GetGradientSamples( { CPoint( 0, 0 ), CPoint( 1, 0 ) }, filled ) );
}

TEST( CropLineScalerTest, SelectsThePlacementAlongTheEdge )
{
	// The edge lies between columns 29 and 30; the segment is given 3 columns off.
	const auto image = RasterImage( StepPage( 60, 50, 30 ) );
	const CCropLineScaler scaler( image.Ptr(), 4.0 );
	Twk::CArray<CCropLineScaler::CCandidate> candidates;
	// Both ends may move up to 4 columns, from 26 to 22..30 and from 27 to 23..31, so columns 29
	// and 30 are within reach of each.
	scaler.MakeCandidates( CPoint( 26, 5 ), CPoint( 27, 44 ), true, candidates );
	const CCropLineScaler::CCandidate best = scaler.SelectBestCandidate( candidates );
	// Both columns beside the edge respond alike.
	EXPECT_TRUE( best.first.x == 29 || best.first.x == 30 ) << best.first.x;
	EXPECT_TRUE( best.second.x == 29 || best.second.x == 30 ) << best.second.x;

	// A flat page scores every candidate 0: the first one wins.
	const auto flat = RasterImage( cv::Mat( 50, 60, CV_8UC1, cv::Scalar( 90 ) ) );
	const CCropLineScaler flatScaler( flat.Ptr(), 4.0 );
	// Candidates are plain point pairs, so those made by one scaler can be scored by another.
	EXPECT_EQ( flatScaler.SelectBestCandidate( candidates ), candidates.front() );
	// Mirror twins of equal score: the earlier one.
	const Twk::CArray<CCropLineScaler::CCandidate> twins{ { CPoint( 28, 5 ), CPoint( 28, 44 ) }, { CPoint( 31, 5 ), CPoint( 31, 44 ) },
		{ CPoint( 29, 5 ), CPoint( 29, 44 ) }, { CPoint( 30, 5 ), CPoint( 30, 44 ) } };
	// The pairs at columns 28 and 31 are listed first but score lower, so the expected winner is
	// the first of the best, not the first of the list.
	EXPECT_EQ( scaler.SelectBestCandidate( twins ), twins[2] );
	// Equal points have no normal and never win, even against a score of 0.
	const Twk::CArray<CCropLineScaler::CCandidate> withPoint{ { CPoint( 29, 5 ), CPoint( 29, 5 ) }, { CPoint( 3, 5 ), CPoint( 3, 44 ) } };
	// The equal points lie on the edge column and come first, so they would win the tie if they
	// were scored 0 instead of skipped.
	EXPECT_EQ( scaler.SelectBestCandidate( withPoint ), withPoint[1] );
	// With nothing but equal points there is no candidate to return, which is refused just like an
	// empty list.
	EXPECT_INTERNAL_ERROR( scaler.SelectBestCandidate( { { CPoint( 29, 5 ), CPoint( 29, 5 ) } } ) );
	EXPECT_INTERNAL_ERROR( scaler.SelectBestCandidate( {} ) );

	// On a random page, with candidates partly outside: the first of the
	// largest |sum of n . g| over the gradient samples.
	const auto noise = RasterImage( TransformTests::RandomRaster( 40, 30, CV_8UC1, 3 ) );
	const CCropLineScaler noisy( noise.Ptr(), 3.0 );
	std::mt19937 random( 9 );
	// The page is 40 by 30, so ends fall outside it on every side and some segments have few
	// samples or none.
	std::uniform_int_distribution<int> coordinate( -8, 48 );
	for( int trial = 0; trial < 200; trial++ ) {
		Twk::CArray<CCropLineScaler::CCandidate> list;
		for( int i = 0; i < 1 + trial % 7; i++ ) {
			list.emplace_back( CPoint( coordinate( random ), coordinate( random ) ), CPoint( coordinate( random ), coordinate( random ) ) );
		}
		// Starting below zero lets a candidate with sum 0, such as one wholly outside the page,
		// still be chosen when nothing scores higher.
		double best = -1;
		size_t expected = list.size();
		for( size_t i = 0; i < list.size(); i++ ) {
			const double dx = list[i].second.x - list[i].first.x;
			const double dy = list[i].second.y - list[i].first.y;
			const double length = std::hypot( dx, dy );
			if( length == 0 ) {
				continue;
			}
			Twk::CArray<CCropLineScaler::CGradientSample> samples;
			noisy.GetGradientSamples( list[i], samples );
			double sum = 0;
			for( const auto& g : samples ) {
				// This is the dot product of the gradient with the unit normal (dy, -dx) / length.
				// For a vertical segment going down the normal is (1, 0) and the sum is that of
				// the x gradients. The absolute value below makes the normal's direction
				// irrelevant.
				sum += dy / length * g.first - dx / length * g.second;
			}
			// The strict comparison keeps the earlier candidate on a tie.
			if( std::fabs( sum ) > best ) {
				best = std::fabs( sum );
				expected = i;
			}
		}
		// Reached only when every candidate in the list has equal points, since any other one
		// beats the starting -1.
		if( expected == list.size() ) {
			EXPECT_INTERNAL_ERROR( noisy.SelectBestCandidate( list ) );
		} else {
			EXPECT_EQ( noisy.SelectBestCandidate( list ), list[expected] ) << "trial " << trial;
		}
	}
}

TEST( CropLineScalerTest, ScalesPolylinesAndRefusesBadSources )
{
	const auto image = RasterImage( StepPage( 20, 20, 10 ) );
	const CCropLineScaler half( image.Ptr(), 0.5 );
	Twk::CArray<CPoint> points{ { 1, 1 }, { 2, 2 }, { 3, 3 } };
	half.ScalePolyline( points );
	// Halved, the coordinates are 0.5, 1 and 1.5, which round to 1, 1 and 2; the first two points
	// then coincide and are merged into one.
	EXPECT_EQ( points, ( Twk::CArray<CPoint>{ { 1, 1 }, { 2, 2 } } ) );
	const CCropLineScaler up( image.Ptr(), 2.5 );
	Twk::CArray<CPoint> negative{ { -1, 3 }, { -1, 3 }, { 0, 0 }, { 3, -1 } };
	up.ScalePolyline( negative );
	// Halves round away from zero on both sides: -2.5 becomes -3 and 7.5 becomes 8. The repeated
	// first point is dropped.
	EXPECT_EQ( negative, ( Twk::CArray<CPoint>{ { -3, 8 }, { 0, 0 }, { 8, -3 } } ) );
	Twk::CArray<CPoint> none;
	up.ScalePolyline( none );
	EXPECT_TRUE( none.empty() );

	EXPECT_INTERNAL_ERROR( CCropLineScaler( nullptr, 1.0 ) );
	EXPECT_INTERNAL_ERROR( CCropLineScaler( image.Ptr(), 0.0 ) );
	EXPECT_INTERNAL_ERROR( CCropLineScaler( image.Ptr(), -1.0 ) );
	// Comparisons with NaN are false, so a check written as scale <= 0 would let it through; the
	// condition has to require scale > 0.
	EXPECT_INTERNAL_ERROR( CCropLineScaler( image.Ptr(), std::nan( "" ) ) );
	EXPECT_INTERNAL_ERROR( CCropLineScaler( TransformTests::BlackWhiteImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), 1.0 ) );
	// The matrix takes rows first, so this page is 20 wide but only 2 high, and that is refused.
	EXPECT_INTERNAL_ERROR( CCropLineScaler( RasterImage( cv::Mat( 2, 20, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), 1.0 ) );
	// RGB pages are measured too.
	const CCropLineScaler colour( RasterImage( cv::Mat( 20, 20, CV_8UC3, cv::Scalar( 1, 2, 3 ) ) ).Ptr(), 1.0 );
	// A three-channel page still gives a single-channel gradient image.
	EXPECT_EQ( colour.GradientX->GetColorType(), Image::ICT_Gray );
}

} // namespace
