// The colority adjuster: the colority of whole images and of regions, the
// adjusted images, and the facade's answer for a region.
#include "image/color/ImageColorityAdjuster.h"
#include "image/transform/ImageTransformationServices.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace TransformTests;
using Image::CImageColorityAdjuster;
using Image::ICT_BlackWhite;
using Image::ICT_Color;
using Image::ICT_Gray;
using Image::TImageColorType;
using Twk::CPtr;
using Twk::CRect;

// Takes the channels in the order red, green, blue and stores them blue first, as OpenCV does.
cv::Vec3b Bgr( int red, int green, int blue )
{
	return cv::Vec3b( static_cast<uint8_t>( blue ), static_cast<uint8_t>( green ), static_cast<uint8_t>( red ) );
}

// A colour page of black and white stripes and specks.
cv::Mat BlackAndWhiteColour( int width, int height )
{
	// A nonzero mask pixel becomes black, the same sense as in the gray rasters here, where 255 is
	// black.
	cv::Mat mask = RandomMask( width, height, 5 );
	cv::Mat page( height, width, CV_8UC3 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			page.at<cv::Vec3b>( y, x ) = mask.at<uint8_t>( y, x ) != 0 ? Bgr( 0, 0, 0 ) : Bgr( 255, 255, 255 );
		}
	}
	return page;
}

TEST( ColorityAdjusterTest, WholeImages )
{
	const cv::Mat blackWhiteGray = RandomMask( 37, 23, 3 );
	cv::Mat oneGray = blackWhiteGray.clone();
	// One pixel that is neither 0 nor 255 is enough to make the whole image gray.
	oneGray.at<uint8_t>( 11, 20 ) = 128;
	cv::Mat grayColour = BlackAndWhiteColour( 37, 23 );
	grayColour.at<cv::Vec3b>( 4, 7 ) = Bgr( 128, 128, 128 );
	cv::Mat tinted = BlackAndWhiteColour( 37, 23 );
	// The channels differ by only 1, and that already counts as colour: there is no tolerance.
	tinted.at<cv::Vec3b>( 20, 30 ) = Bgr( 10, 10, 11 );
	// A gray pixel ends the copy; the colour pixel rows later still decides.
	cv::Mat grayThenTinted = tinted.clone();
	grayThenTinted.at<cv::Vec3b>( 2, 3 ) = Bgr( 90, 90, 90 );
	cv::Mat tintedInGrayRow = grayColour.clone();
	// The gray pixel of this row is at column 7 and the coloured one at column 30, so the rest of
	// the row must still be examined after the gray one is found.
	tintedInGrayRow.at<cv::Vec3b>( 4, 30 ) = Bgr( 40, 41, 40 );
	cv::Mat blueFirst = grayColour.clone();
	// Nearly white, and at the very first position, so the colour is met before anything else has
	// been seen.
	blueFirst.at<cv::Vec3b>( 0, 0 ) = Bgr( 255, 255, 254 );
	// Black runs reaching the right edge and starting at the left.
	cv::Mat edges = cv::Mat::zeros( 5, 9, CV_8UC1 );
	edges.row( 1 ).setTo( 255 );
	// Row 3 ends in black and row 4 begins with black at column 0. The two runs adjoin in memory
	// but must stay separate, one in each row.
	edges( cv::Rect( 6, 3, 3, 2 ) ).setTo( 255 );
	edges.at<uint8_t>( 4, 0 ) = 255;

	struct CCase {
		const char* What;
		cv::Mat Pixels;
		TImageColorType Colority;
	};
	const CCase cases[] = {
		{ "gray of 0 and 255", blackWhiteGray, ICT_BlackWhite },
		{ "gray runs at the edges", edges, ICT_BlackWhite },
		{ "white gray", cv::Mat::zeros( 4, 6, CV_8UC1 ), ICT_BlackWhite },
		{ "gray with a 128", oneGray, ICT_Gray },
		{ "colour of black and white", BlackAndWhiteColour( 37, 23 ), ICT_BlackWhite },
		{ "colour with a gray 128", grayColour, ICT_Gray },
		{ "colour with (10, 10, 11)", tinted, ICT_Color },
		{ "gray pixel before (10, 10, 11)", grayThenTinted, ICT_Color },
		{ "colour pixel in the row of the gray one", tintedInGrayRow, ICT_Color },
		{ "colour first pixel", blueFirst, ICT_Color },
		{ "random colour", RandomRaster( 30, 20, CV_8UC3, 9 ), ICT_Color },
	};
	for( const CCase& c : cases ) {
		// Each case is run through the same sequence: ask for the colority, build the adjusted
		// image, then compare its type, size, resolution and pixels.
		const CPtr<Image::IImage> image = RasterImage( c.Pixels );
		CImageColorityAdjuster adjuster( image.Ptr() );
		EXPECT_EQ( adjuster.GetImageColority(), c.Colority ) << c.What;
		// Builds the image that AdjustedImage then returns.
		adjuster.GetAdjustedImage();
		const CPtr<Image::IImage>& adjusted = adjuster.AdjustedImage();
		ASSERT_EQ( adjusted->GetColorType(), c.Colority ) << c.What;
		EXPECT_EQ( adjusted->GetImageInfo()->GetWidth(), c.Pixels.cols ) << c.What;
		EXPECT_EQ( adjusted->GetImageInfo()->GetHeight(), c.Pixels.rows ) << c.What;
		EXPECT_EQ( adjusted->GetImageInfo()->GetHorizontalResolution(), 300 ) << c.What;
		// When the type is already right no conversion takes place, and the very same image object
		// must come back.
		if( image->GetColorType() == c.Colority ) {
			EXPECT_EQ( adjusted.Ptr(), image.Ptr() ) << c.What;
			continue;
		}
		// Black-white: black where the gray is 255 or the colour 0; gray: 255 - red.
		cv::Mat expected;
		if( c.Pixels.type() == CV_8UC1 ) {
			// The comparison yields a mask of 255 where true, which is the form ImageMat is
			// compared in.
			expected = c.Pixels == 255;
		} else {
			cv::Mat red;
			cv::extractChannel( c.Pixels, red, 2 );
			// One channel is enough, since all three are equal in every image that gets here. A
			// gray of 128 is stored as 255 - 128 = 127.
			expected = c.Colority == ICT_BlackWhite ? red == 0 : 255 - red;
		}
		EXPECT_TRUE( SameMat( ImageMat( adjusted.Ptr() ), expected ) ) << c.What;
	}

	// A black-white image is its own adjusted image.
	const CPtr<Image::IImage> page = BlackWhiteImage( blackWhiteGray );
	CImageColorityAdjuster adjuster( page.Ptr() );
	// Nothing has been built yet, so asking for the result is an error and does not trigger the
	// work.
	EXPECT_INTERNAL_ERROR( adjuster.AdjustedImage() );
	// A null region stands for the whole image.
	EXPECT_EQ( adjuster.GetColorityInRegion( nullptr ), ICT_BlackWhite );
	adjuster.GetAdjustedImage();
	EXPECT_EQ( adjuster.AdjustedImage().Ptr(), page.Ptr() );
	EXPECT_INTERNAL_ERROR( CImageColorityAdjuster adjuster( nullptr ) );
}

TEST( ColorityAdjusterTest, Regions )
{
	// A colour photo with a black-and-white patch, a gray patch and a colour patch.
	cv::Mat photo = RandomRaster( 60, 40, CV_8UC3, 4 );
	// The view shares its pixels with the photo, so copying into it changes the photo itself.
	BlackAndWhiteColour( 20, 10 ).copyTo( photo( cv::Rect( 5, 5, 20, 10 ) ) );
	photo( cv::Rect( 30, 5, 10, 10 ) ).setTo( cv::Scalar( 77, 77, 77 ) );
	cv::Mat grayPage = RandomMask( 60, 40, 8 );
	// Row 30, column 50: the only value on this page that is neither 0 nor 255.
	grayPage.at<uint8_t>( 30, 50 ) = 3;
	const CPtr<Image::IImage> colour = RasterImage( photo );
	const CPtr<Image::IImage> gray = RasterImage( grayPage );

	struct CCase {
		const char* What;
		Image::IImage* Image;
		std::vector<CRect> Rects;
		TImageColorType Colority;
	};
	// The right and bottom edges are exclusive, so CRect( 5, 5, 25, 15 ) is the 20 x 10 patch. The
	// rectangles ending at 50 and starting at 51 skip just column 50, where the gray pixel lies.
	// An empty region has no pixel to object to and counts as black-and-white.
	const CCase cases[] = {
		{ "black-and-white patch", colour.Ptr(), { CRect( 5, 5, 25, 15 ) }, ICT_BlackWhite },
		{ "two pieces of it", colour.Ptr(), { CRect( 5, 5, 10, 8 ), CRect( 12, 9, 25, 15 ) }, ICT_BlackWhite },
		{ "black-and-white and gray patches", colour.Ptr(), { CRect( 5, 5, 25, 15 ), CRect( 30, 5, 40, 15 ) }, ICT_Gray },
		{ "gray patch and a colour pixel", colour.Ptr(), { CRect( 30, 5, 40, 15 ), CRect( 45, 30, 46, 31 ) }, ICT_Color },
		{ "whole photo", colour.Ptr(), { CRect( 0, 0, 60, 40 ) }, ICT_Color },
		{ "empty region", colour.Ptr(), {}, ICT_BlackWhite },
		{ "gray page without its gray pixel", gray.Ptr(), { CRect( 0, 0, 50, 40 ), CRect( 51, 0, 60, 40 ) }, ICT_BlackWhite },
		{ "gray page with it", gray.Ptr(), { CRect( 40, 20, 60, 40 ) }, ICT_Gray },
	};
	for( const CCase& c : cases ) {
		const CPtr<Image::IRegion> region = RegionOf( c.Rects );
		// A new adjuster for each question, so no answer can depend on an earlier one.
		EXPECT_EQ( CImageColorityAdjuster( c.Image ).GetColorityInRegion( region.Ptr() ), c.Colority ) << c.What;
		// The facade must give the same answer as the class it stands in front of.
		EXPECT_EQ( Image::GetImageTransformationServices()->AdjustImageColority( c.Image, region.Ptr() ), c.Colority ) << c.What;
	}
	EXPECT_EQ( Image::GetImageTransformationServices()->AdjustImageColority( colour.Ptr(), nullptr ), ICT_Color );

	// A rectangle of the whole image is the whole-image test and keeps the
	// black-white copy; a region of the same bounds that is not a rectangle
	// is scanned row by row and keeps nothing.
	const CPtr<Image::IImage> blackWhite = RasterImage( BlackAndWhiteColour( 30, 20 ) );
	{
		CImageColorityAdjuster adjuster( blackWhite.Ptr() );
		EXPECT_EQ( adjuster.GetColorityInRegion( RegionOf( { CRect( 0, 0, 30, 20 ) } ).Ptr() ), ICT_BlackWhite );
		// The copy is there without a call of GetAdjustedImage, because the whole-image test made
		// it along the way.
		EXPECT_EQ( adjuster.AdjustedImage()->GetColorType(), ICT_BlackWhite );
	}
	{
		CImageColorityAdjuster adjuster( blackWhite.Ptr() );
		// The three rectangles leave out rows 10 to 18 of the last column. The single pixel at the
		// bottom right keeps the bounds at 30 x 20, so comparing bounds alone would take this for
		// the whole image.
		EXPECT_EQ( adjuster.GetColorityInRegion( RegionOf( { CRect( 0, 0, 30, 10 ), CRect( 0, 10, 29, 20 ), CRect( 29, 19, 30, 20 ) } ).Ptr() ),
			ICT_BlackWhite );
		EXPECT_INTERNAL_ERROR( adjuster.AdjustedImage() );
	}
	// Regions reaching outside the image.
	for( const CRect& outside : { CRect( -1, 0, 5, 5 ), CRect( 0, 0, 31, 5 ), CRect( 3, 15, 6, 21 ) } ) {
		const CPtr<Image::IRegion> region = RegionOf( { outside } );
		EXPECT_INTERNAL_ERROR( CImageColorityAdjuster( blackWhite.Ptr() ).GetColorityInRegion( region.Ptr() ) );
		EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->AdjustImageColority( blackWhite.Ptr(), region.Ptr() ) );
	}
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->AdjustImageColority( nullptr, nullptr ) );
}

TEST( ColorityAdjusterTest, ColourPageScannedInBlackAndWhite )
{
	// A binarized A4 text page stored as colour becomes its run-length image.
	const cv::Mat mask = TextMask( 2 );
	cv::Mat page;
	// The mask has text as 255, so it is inverted to give black text on white; the conversion then
	// repeats the value in all three channels.
	cv::cvtColor( 255 - mask, page, cv::COLOR_GRAY2BGR );
	const CPtr<Image::IImage> image = RasterImage( page );
	CImageColorityAdjuster adjuster( image.Ptr() );
	adjuster.GetAdjustedImage();
	ASSERT_EQ( adjuster.AdjustedImage()->GetColorType(), ICT_BlackWhite );
	// The round trip must return the mask exactly, with text as 255 again.
	EXPECT_TRUE( SameMat( ImageMat( adjuster.AdjustedImage().Ptr() ), mask ) );
}

} // namespace
