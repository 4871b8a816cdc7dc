// Letter areas: the Parts' small pages (corners, the U shape's survivor,
// white and black pages, contact counts), agreement with OpenCV's 8-connected
// labelling on seeded random and text pages and their inversions, strokes
// that repaint each area's pixels, and the letter-areas builder's use of the
// thread's node allocator.
#include "image/text/LetterAreas.h"

#include "image/transform/TransformerHelpers.h"

#include "tests/support/TestSupport.h"
#include "tests/toolkit/BWToolkitFixtures.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace BWToolkitTests;
using Image::CLetterArea;
using Image::CRleStroke;
using Twk::CPtr;
using Twk::CRect;

std::vector<TransformTests::CAreaBox> SortedBoxes( const Twk::CArray<CLetterArea>& letters )
{
	std::vector<TransformTests::CAreaBox> boxes;
	for( const CLetterArea& letter : letters ) {
		boxes.push_back( { letter.left, letter.top, letter.right, letter.bottom, letter.PixelCount } );
	}
	std::sort( boxes.begin(), boxes.end() );
	return boxes;
}

// The letters agree with OpenCV's areas, and each letter's strokes, painted,
// cover exactly the pixels of one OpenCV area inside the letter's rectangle.
void ExpectLettersOf( const cv::Mat& mask, const Twk::CArray<CLetterArea>& letters )
{
	cv::Mat labels;
	ASSERT_EQ( SortedBoxes( letters ), TransformTests::OpenCVAreaBoxes( mask, 8, &labels ) );
	cv::Mat painted = cv::Mat::zeros( mask.size(), CV_32S );
	for( size_t i = 0; i < letters.size(); i++ ) {
		const CLetterArea& letter = letters[i];
		int y = letter.top;
		int label = -1;
		int pixels = 0;
		for( const CRleStroke& run : letter.Runs ) {
			if( Image::IsTerminator( run ) ) {
				y++;
				continue;
			}
			ASSERT_TRUE( letter.left <= run.Start && run.Start < run.End && run.End <= letter.right ) << i;
			for( int x = run.Start; x < run.End; x++ ) {
				ASSERT_EQ( painted.at<int>( y, x ), 0 ) << "painted twice";
				painted.at<int>( y, x ) = static_cast<int>( i ) + 1;
				if( label == -1 ) {
					label = labels.at<int>( y, x );
				}
				ASSERT_EQ( labels.at<int>( y, x ), label ) << "strokes of two areas in one letter";
				pixels++;
			}
		}
		EXPECT_EQ( y, letter.bottom ) << "one terminator a row";
		EXPECT_EQ( pixels, letter.PixelCount );
	}
	EXPECT_EQ( cv::countNonZero( painted ), cv::countNonZero( mask ) );
}

TEST( LetterAreasTest, SmallPages )
{
	const struct {
		const char* Name;
		std::vector<std::string> Rows;
		std::vector<CRect> Rects;
	} cases[] = {
		{ "pixels touching at a corner", { "#...", ".#..", "...." }, { CRect( 0, 0, 2, 2 ) } },
		{ "one pixel", { "....", "..#.", "...." }, { CRect( 2, 1, 3, 2 ) } },
		{ "white", { "....", "...." }, {} },
		{ "black", { "####", "####", "####" }, { CRect( 0, 0, 4, 3 ) } },
		// The right arm, then a dot, then the left arm start areas; the bottom
		// line joins the arms into the left arm's area, the last of the three made.
		{ "U shape", { ".....#..#", "#....#...", "######..." }, { CRect( 8, 0, 9, 1 ), CRect( 0, 0, 6, 3 ) } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CArray<CLetterArea> letters = Image::BuildLetterAreas( Page( c.Rows ).Ptr() );
		ASSERT_EQ( letters.size(), c.Rects.size() );
		for( size_t i = 0; i < letters.size(); i++ ) {
			EXPECT_EQ( static_cast<const CRect&>( letters[i] ), c.Rects[i] );
			EXPECT_FALSE( letters[i].Polygon.has_value() );
		}
		ExpectLettersOf( Mask( c.Rows ), letters );
	}
	const Twk::CArray<CLetterArea> black = Image::BuildLetterAreas( Page( { "####", "####", "####" } ).Ptr() );
	const CRleStroke row{ 0, 4 };
	EXPECT_EQ( black[0].Runs, ( Twk::CArray<CRleStroke>{ row, Image::RleTerminator, row, Image::RleTerminator, row, Image::RleTerminator } ) );
}

TEST( LetterAreasTest, ContactCountsVerticalPairs )
{
	const struct {
		const char* Name;
		std::vector<std::string> Rows;
		int Contact;
	} cases[] = {
		{ "3 x 3 square", { "###", "###", "###" }, 6 },
		{ "diagonal of three", { "#..", ".#.", "..#" }, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		Image::CConnectedAreasRoot root;
		Image::FillConnectedAreasTreeOf<Image::TextSizeFinder::CLetterConnectedArea>( Page( c.Rows ).Ptr(), root, nullptr );
		ASSERT_NE( root.GetFirstChild(), nullptr );
		EXPECT_EQ( root.GetFirstChild()->GetNextSibling(), nullptr );
		EXPECT_EQ( root.GetFirstChild()->ContactCount, c.Contact );
	}
}

TEST( LetterAreasTest, EqualOpenCVOnPagesAndTheirInversions )
{
	for( const cv::Mat& mask : PropertyPages() ) {
		SCOPED_TRACE( testing::Message() << mask.cols << " x " << mask.rows );
		const CPtr<Image::IImage> page = BlackWhiteImage( mask );
		ExpectLettersOf( mask, Image::BuildLetterAreas( page.Ptr() ) );
		Image::CLetterAreasBuilder builder( page.Ptr() );
		builder.Build();
		ExpectLettersOf( mask, builder.BlackAreas() );
		ExpectLettersOf( 255 - mask, builder.WhiteAreas() );
	}
}

TEST( LetterAreasTest, MovingALetterTakesItsStrokes )
{
	Twk::CArray<CLetterArea> letters = Image::BuildLetterAreas( Page( { "##.", "..#" } ).Ptr() );
	const CLetterArea copy = letters[0];
	EXPECT_EQ( copy.Runs, letters[0].Runs );
	const CLetterArea moved = std::move( letters[0] );
	EXPECT_EQ( moved.Runs, copy.Runs );
	EXPECT_TRUE( letters[0].Runs.empty() );
	EXPECT_EQ( moved.PixelCount, 3 );
}

TEST( LetterAreasTest, BuilderHoldsTheThreadsSlotWhileItLives )
{
	ASSERT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );
	const CPtr<Image::IImage> page = BlackWhiteImage( TextMask( 1 ) );
	{
		Image::CLetterAreasBuilder builder( page.Ptr() );
		EXPECT_NE( Image::GetThreadAreaNodeAllocator(), nullptr );
		builder.Build();
		builder.Build();  // again: the arrays are replaced
		EXPECT_EQ( builder.BlackAreas().size(), Image::BuildLetterAreas( page.Ptr() ).size() );
	}
	EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );

	// A read failing half way through the page.
	const CPtr<Image::IImage> failing( new CFailingImage( page.Ptr(), 1700 ) );
	EXPECT_INTERNAL_ERROR( {
		Image::CLetterAreasBuilder builder( failing.Ptr() );
		builder.Build();
	} );
	EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );

	EXPECT_INTERNAL_ERROR( Image::CLetterAreasBuilder( nullptr ).Build() );
	EXPECT_INTERNAL_ERROR( Image::BuildLetterAreas( GrayPage( 4, 4 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::BuildLetterAreas( nullptr ) );
	EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );
}

} // namespace
