// The scan crop: the slides of the four edges on blank and drawn pages, the
// strip density and its threshold, clipping, colour types, and rectangles at
// the 32-bit limits.
#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/ScanCrop.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using CropEngineTests::ImageOf;
using Image::CScanCrop;
using Twk::CPoint;
using Twk::CRect;

std::string Text( const CRect& r )
{
	return "(" + std::to_string( r.left ) + ", " + std::to_string( r.top ) + ", " + std::to_string( r.right ) + ", " +
		std::to_string( r.bottom ) + ")";
}

CRect FindCropRect( Image::IImage* image, const CRect& rect )
{
	CRect result( -1, -1, -1, -1 );
	Twk::CreateObject<Image::IScanCrop>( u"Image.ScanCrop" )->FindCropRect( result, image, rect );
	return result;
}

// An image whose size can be asked but whose lines cannot be read.
class CUnreadableImage : public Image::IImage {
public:
	explicit CUnreadableImage( Image::IImage* image ) : image( image ) {}
	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return image->GetColorType(); }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { TWK_INTERNAL_ERROR( "unreadable" ); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "unreadable" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	Twk::CPtr<Image::IImage> image;
};

TEST( ScanCropTest, EdgesSlideAcrossBlankBandsToTheLastWholeStrip )
{
	const Twk::CPtr<Image::IImage> blank = ImageOf( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	struct CCase {
		const char* Name;
		CRect Given;
		CRect Expected;
	};
	const CCase cases[] = {
		{ "the middle", CRect( 40, 40, 60, 60 ), CRect( 6, 6, 94, 94 ) },
		// Inflated to 3: the first strip does not fit, the edge stays.
		{ "5 from the left", CRect( 5, 40, 60, 60 ), CRect( 3, 6, 94, 94 ) },
		// Inflated to 8: the first strip fits and the edge reaches the border.
		{ "10 from the left", CRect( 10, 40, 60, 60 ), CRect( 0, 6, 94, 94 ) },
		{ "partly outside", CRect( -50, 40, 60, 160 ), CRect( 0, 6, 94, 100 ) },
		{ "the whole plane", CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ), CRect( 0, 0, 100, 100 ) },
		{ "near the upper limits", CRect( 90, 95, INT_MAX, INT_MAX ), CRect( 0, 5, 100, 100 ) },
		{ "wholly outside", CRect( INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX ), CRect( 0, 0, 0, 0 ) },
	};
	for( const CCase& c : cases ) {
		const CRect found = FindCropRect( blank.Ptr(), c.Given );
		EXPECT_EQ( found, c.Expected ) << c.Name << ": " << Text( found );
	}

	// An empty rectangle is the image's, and no line is read.
	const Twk::CPtr<Image::IImage> unreadable = new CUnreadableImage( blank.Ptr() );
	for( const CRect& empty : { CRect( 40, 40, 40, 60 ), CRect( 60, 40, 40, 60 ), CRect( 40, 60, 60, 60 ) } ) {
		EXPECT_EQ( FindCropRect( unreadable.Ptr(), empty ), CRect( 0, 0, 100, 100 ) );
	}
	EXPECT_INTERNAL_ERROR( FindCropRect( nullptr, CRect( 40, 40, 60, 60 ) ) );
}

TEST( ScanCropTest, ADenserNextStripStopsTheSlide )
{
	// Strips 8 x 25 = 200 pixels: 24 marked give 30.6, 22 give 28.05.
	for( const int marked : { 24, 22 } ) {
		SCOPED_TRACE( marked );
		cv::Mat edges( 25, 100, CV_8UC1, cv::Scalar( 0 ) );
		for( int i = 0; i < marked; i++ ) {
			edges.at<uint8_t>( i, 72 + i % 8 ) = static_cast<uint8_t>( 1 + i );
		}
		const Twk::CPtr<Image::IImage> image = ImageOf( edges );
		EXPECT_FLOAT_EQ( CScanCrop::GetStripDensity( image.Ptr(), CRect( 72, 0, 80, 25 ) ), marked == 24 ? 30.6f : 28.05f );
		CRect strip( 80, 0, 88, 25 );
		CScanCrop::SlideStrip( image.Ptr(), strip, CPoint( -8, 0 ) );
		EXPECT_EQ( strip, marked == 24 ? CRect( 80, 0, 88, 25 ) : CRect( 0, 0, 8, 25 ) );
	}
	const Twk::CPtr<Image::IImage> image = ImageOf( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 255 ) ) );
	EXPECT_EQ( CScanCrop::GetStripDensity( image.Ptr(), CRect( 4, 4, 4, 9 ) ), 0.0f );
	EXPECT_EQ( CScanCrop::GetStripDensity( image.Ptr(), CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) ), 255.0f );
	const Twk::CPtr<Image::IImage> colour = ImageOf( cv::Mat( 10, 10, CV_8UC3, cv::Scalar( 0, 0, 0 ) ) );
	EXPECT_INTERNAL_ERROR( CScanCrop::GetStripDensity( colour.Ptr(), CRect( 0, 0, 8, 8 ) ) );
	EXPECT_INTERNAL_ERROR( CScanCrop::GetStripDensity( nullptr, CRect( 0, 0, 8, 8 ) ) );
}

TEST( ScanCropTest, GrayColourAndBlackWhitePagesAnswerAlike )
{
	// A dark block of text on a white page: the edges stop at its border.
	cv::Mat page( 150, 200, CV_8UC1, cv::Scalar( 0 ) );
	cv::rectangle( page, cv::Rect( 40, 30, 120, 90 ), cv::Scalar( 230 ), cv::FILLED );
	const Twk::CPtr<Image::IImage> gray = ImageOf( page );
	cv::Mat colour;
	cv::cvtColor( 255 - page, colour, cv::COLOR_GRAY2BGR );
	const Twk::CPtr<Image::IImage> rgb = ImageOf( colour );
	const Twk::CPtr<Image::IImage> blackWhite = Image::ConvertToBlackWhite( gray.Ptr(), 127 );
	ASSERT_EQ( blackWhite->GetColorType(), Image::ICT_BlackWhite );

	const CRect rough( 60, 50, 140, 100 );
	const CRect fromGray = FindCropRect( gray.Ptr(), rough );
	EXPECT_EQ( FindCropRect( rgb.Ptr(), rough ), fromGray );
	EXPECT_EQ( FindCropRect( blackWhite.Ptr(), rough ), fromGray );
	// Within one strip outside the block's border lines.
	EXPECT_GE( fromGray.left, 30 );
	EXPECT_LE( fromGray.left, 42 );
	EXPECT_GE( fromGray.top, 20 );
	EXPECT_LE( fromGray.top, 32 );
	EXPECT_GE( fromGray.right, 158 );
	EXPECT_LE( fromGray.right, 170 );
	EXPECT_GE( fromGray.bottom, 118 );
	EXPECT_LE( fromGray.bottom, 130 );

	// Started outside the block, the edges run to the border.
	EXPECT_EQ( FindCropRect( gray.Ptr(), CRect( 2, 2, 20, 20 ) ).left, 0 );
}

} // namespace
