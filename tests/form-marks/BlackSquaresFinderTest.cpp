// The black squares finder: the squares of the black-square skew finder, in
// the order of their vertical centres (equal centres in the search's order),
// and its refusals.
#include "image/forms/BlackSquaresFinder.h"
#include "image/skew/BlackSquareSkewAngleFinder.h"

#include "framework/Factory.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using TransformTests::BlackWhiteImage;

// A white A4-like page with black squares of the side at the centres.
cv::Mat SquaresPage( const std::vector<cv::Point>& centres, int side = 40 )
{
	cv::Mat page = cv::Mat::zeros( 3000, 2400, CV_8UC1 );
	for( const cv::Point& c : centres ) {
		page( cv::Rect( c.x - side / 2, c.y - side / 2, side, side ) ).setTo( 255 );
	}
	return page;
}

Twk::CArray<Twk::CRect> Find( const Twk::CPtr<Image::IImage>& image )
{
	Twk::CArray<Twk::CRect> squares = { Twk::CRect( 1, 1, 2, 2 ) };
	Twk::CreateObject<Image::IBlackSquaresFinder>( u"Image.BlackSquaresFinder" )->FindBlackSquares( image.Ptr(), squares );
	return squares;
}

// The skew finder's own list, in its search order.
Twk::CArray<Twk::CRect> Searched( const Twk::CPtr<Image::IImage>& image )
{
	Image::CBlackSquareSkewAngleFinder finder( image.Ptr(), Image::CBlackSquareSkewAngleFinder::HorizontalPairs );
	finder.FindSquares();
	Twk::CArray<Twk::CRect> squares;
	for( const CConnectedArea* s = finder.GetSquares().GetFirstChild(); s != nullptr; s = s->GetNextSibling() ) {
		squares.push_back( *s );
	}
	return squares;
}

int Centre( const Twk::CRect& r )
{
	return ( r.top + r.bottom ) / 2;
}

TEST( BlackSquaresFinderTest, SquaresComeByTheirVerticalCentres )
{
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( SquaresPage( { { 300, 900 }, { 1200, 100 }, { 2000, 500 } } ) );
	const Twk::CArray<Twk::CRect> squares = Find( image );
	ASSERT_EQ( squares.size(), 3u );
	EXPECT_NEAR( Centre( squares[0] ), 100, 2 );
	EXPECT_NEAR( Centre( squares[1] ), 500, 2 );
	EXPECT_NEAR( Centre( squares[2] ), 900, 2 );
	// The rectangles are the skew finder's.
	for( const Twk::CRect& square : squares ) {
		const Twk::CArray<Twk::CRect> searched = Searched( image );
		EXPECT_NE( std::find( searched.begin(), searched.end(), square ), searched.end() );
	}
}

TEST( BlackSquaresFinderTest, EqualCentresKeepTheSearchOrder )
{
	// Two pairs side by side on one level, and one above them.
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( SquaresPage( { { 1800, 1500 }, { 300, 1500 }, { 1000, 1500 }, { 600, 400 } } ) );
	const Twk::CArray<Twk::CRect> searched = Searched( image );
	const Twk::CArray<Twk::CRect> squares = Find( image );
	ASSERT_EQ( squares.size(), 4u );
	ASSERT_EQ( searched.size(), 4u );
	EXPECT_NEAR( Centre( squares[0] ), 400, 2 );
	Twk::CArray<Twk::CRect> level;
	for( const Twk::CRect& s : searched ) {
		if( std::abs( Centre( s ) - 1500 ) <= 2 ) {
			level.push_back( s );
		}
	}
	EXPECT_EQ( Twk::CArray<Twk::CRect>( squares.begin() + 1, squares.end() ), level );
	// Equal to the skew finder's list sorted stably by centre.
	Twk::CArray<Twk::CRect> sorted = searched;
	std::stable_sort( sorted.begin(), sorted.end(), []( const Twk::CRect& a, const Twk::CRect& b ) { return Centre( a ) < Centre( b ); } );
	EXPECT_EQ( squares, sorted );
}

TEST( BlackSquaresFinderTest, OneSquareNoneAndRefusedImages )
{
	EXPECT_EQ( Find( BlackWhiteImage( SquaresPage( { { 1000, 1000 } } ) ) ).size(), 1u );
	// No square: the output emptied.
	EXPECT_TRUE( Find( BlackWhiteImage( SquaresPage( {} ) ) ).empty() );
	// Shapes that are no squares.
	cv::Mat shapes = SquaresPage( {} );
	shapes( cv::Rect( 100, 100, 200, 40 ) ).setTo( 255 );
	cv::circle( shapes, cv::Point( 800, 800 ), 30, cv::Scalar( 255 ), 4 );
	EXPECT_TRUE( Find( BlackWhiteImage( shapes ) ).empty() );
	EXPECT_INTERNAL_ERROR( Find( TransformTests::RasterImage( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) ) ) );
	EXPECT_INTERNAL_ERROR( Find( BlackWhiteImage( SquaresPage( { { 1000, 1000 } } ), 300, 200 ) ) );
	EXPECT_INTERNAL_ERROR( Find( Twk::CPtr<Image::IImage>() ) );
}

} // namespace
