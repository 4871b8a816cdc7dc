// The hue scale and the colour finder's hue windows and masks.
#include "image/color/ColorFinder.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ColorityTests;
using Image::ColorFinder::CChromaAndBrightness;
using Image::ColorFinder::CColorRange;

CChromaAndBrightness Measure( int red, int green, int blue )
{
	CChromaAndBrightness result;
	Image::ColorFinder::GetChromaAndBrightness( RgbColor( red, green, blue ), result );
	return result;
}

// The hue by its defining rule, divisions done plainly.
int ReferenceHue( int red, int green, int blue )
{
	const int high = std::max( { red, green, blue } );
	const int low = std::min( { red, green, blue } );
	const int d = high - low;
	if( d == 0 ) {
		return 0;
	}
	int n;
	if( red == high ) {
		n = green == low ? 5 * d + red - blue : d + green - red;
	} else if( green == high ) {
		n = blue == low ? d + green - red : 3 * d + blue - green;
	} else {
		n = red == low ? 3 * d + blue - green : 5 * d + red - blue;
	}
	return 255 * n / ( 6 * d );
}

TEST( ColorFinderTest, HuesOfTheNamedColours )
{
	struct CCase {
		int Red, Green, Blue;
		int Hue, Saturation, Intensity;
	};
	const CCase cases[] = {
		{ 255, 0, 0, 255, 255, 85 },   // pure red at the end of the circle
		{ 255, 128, 0, 21, 255, 127 }, // orange
		{ 0, 255, 0, 85, 255, 85 },    // green
		{ 0, 0, 255, 170, 255, 85 },   // blue
		{ 255, 255, 0, 42, 255, 170 }, // yellow
		{ 0, 255, 255, 127, 255, 170 }, // cyan
		{ 255, 0, 255, 212, 255, 170 }, // magenta
		{ 200, 150, 150, 255, 63, 166 }, // pale red: green and blue equal
		{ 0, 0, 0, 0, 0, 0 },
		{ 255, 255, 255, 0, 0, 255 },
		{ 77, 77, 77, 0, 0, 77 },
	};
	for( const CCase& c : cases ) {
		const CChromaAndBrightness measured = Measure( c.Red, c.Green, c.Blue );
		EXPECT_EQ( measured.Hue, c.Hue ) << c.Red << " " << c.Green << " " << c.Blue;
		EXPECT_EQ( measured.Saturation, c.Saturation ) << c.Red << " " << c.Green << " " << c.Blue;
		EXPECT_EQ( measured.Intensity, c.Intensity ) << c.Red << " " << c.Green << " " << c.Blue;
	}
}

TEST( ColorFinderTest, EveryColourHasTheHueAndSaturationOfTheRule )
{
	for( int red = 0; red < 256; red++ ) {
		for( int green = 0; green < 256; green++ ) {
			for( int blue = 0; blue < 256; blue++ ) {
				const CChromaAndBrightness measured = Measure( red, green, blue );
				const int high = std::max( { red, green, blue } );
				const int saturation = high == 0 ? 0 : 255 * ( high - std::min( { red, green, blue } ) ) / high;
				if( measured.Hue != ReferenceHue( red, green, blue ) || measured.Saturation != saturation ) {
					FAIL() << red << " " << green << " " << blue;
				}
			}
		}
	}
}

TEST( ColorFinderTest, WindowsNearTheEndsAreShiftedByTheOuterTolerance )
{
	struct CCase {
		int Hue, Inner, Outer;
		CColorRange Expected;
	};
	const CCase cases[] = {
		{ 10, 5, 20, { 20, 25, 35, 10, 50, 225 } },
		{ 250, 5, 20, { -20, 225, 235, 210, 250, 225 } },
		{ 100, 10, 30, { 0, 90, 110, 70, 130, 400 } },
		{ 0, 20, 40, { 40, 20, 60, 0, 80, 400 } },
		{ 255, 20, 40, { -40, 195, 235, 175, 255, 400 } },
		{ 30, 7, 7, { 0, 23, 37, 23, 37, 0 } },
	};
	for( const CCase& c : cases ) {
		CColorRange range;
		Image::ColorFinder::MakeColorRange( c.Hue, c.Inner, c.Outer, range );
		EXPECT_EQ( range.Shift, c.Expected.Shift ) << c.Hue;
		EXPECT_EQ( range.InnerLow, c.Expected.InnerLow ) << c.Hue;
		EXPECT_EQ( range.InnerHigh, c.Expected.InnerHigh ) << c.Hue;
		EXPECT_EQ( range.OuterLow, c.Expected.OuterLow ) << c.Hue;
		EXPECT_EQ( range.OuterHigh, c.Expected.OuterHigh ) << c.Hue;
		EXPECT_EQ( range.SquaredWidth, c.Expected.SquaredWidth ) << c.Hue;
	}
	CColorRange range;
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 256, 5, 25, range ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 100, 30, 10, range ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 100, -1, 10, range ) );
}

TEST( ColorFinderTest, WeightsWrapAroundTheCircleAndRampQuadratically )
{
	CColorRange low;
	Image::ColorFinder::MakeColorRange( 10, 5, 20, low );
	// Hue 250 lies 15 steps below 10 on the circle: v = 270 - 255 = 15.
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( low, 250 ), 25.0 / 225 );
	CColorRange high;
	Image::ColorFinder::MakeColorRange( 250, 5, 20, high );
	// Hue 5: v = -15 + 255 = 240, on the ramp above the inner window 225..235.
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( high, 5 ), 100.0 / 225 );

	CColorRange middle;
	Image::ColorFinder::MakeColorRange( 100, 10, 30, middle );
	for( int hue = 90; hue <= 110; hue++ ) {
		EXPECT_EQ( Image::ColorFinder::GetHueWeight( middle, hue ), 1.0 ) << hue;
	}
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( middle, 80 ), 0.25 );
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( middle, 120 ), 0.25 );
	for( const int hue : { 0, 70, 130, 200, 255 } ) {
		EXPECT_EQ( Image::ColorFinder::GetHueWeight( middle, hue ), 0.0 ) << hue;
	}

	CColorRange hard;
	Image::ColorFinder::MakeColorRange( 100, 10, 10, hard );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 89 ), 0.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 90 ), 0.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 91 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 110 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 111 ), 0.0 );

	// Red at 255 and grays at 0 both fit a window at red.
	CColorRange red;
	Image::ColorFinder::MakeColorRange( 0, 20, 40, red );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( red, 255 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( red, 0 ), 1.0 );
}

TEST( ColorFinderTest, MasksWeighTheMapByTheBestWindow )
{
	// Columns of pure red (hue 255), hue 80, green (85) and a gray, over a
	// colority map of 200 everywhere.
	cv::Mat source( 2, 4, CV_8UC3 );
	for( int y = 0; y < 2; y++ ) {
		source.at<cv::Vec3b>( y, 0 ) = cv::Vec3b( 0, 0, 255 );
		source.at<cv::Vec3b>( y, 1 ) = cv::Vec3b( 0, 255, 30 );
		source.at<cv::Vec3b>( y, 2 ) = cv::Vec3b( 0, 255, 0 );
		source.at<cv::Vec3b>( y, 3 ) = cv::Vec3b( 90, 90, 90 );
	}
	ASSERT_EQ( Measure( 30, 255, 0 ).Hue, 80 );
	const cv::Mat map( 2, 4, CV_8UC1, cv::Scalar( 200 ) );
	const auto sourceImage = RasterImage( source, 200, 100 );
	const auto mapImage = RasterImage( map );

	CColorRange green;
	Image::ColorFinder::MakeColorRange( 100, 10, 30, green );
	Twk::CPtr<Image::IImage> mask;
	Image::ColorFinder::BuildColorMask( green, mask, sourceImage.Ptr(), mapImage.Ptr() );
	// 200 x (10 / 20)^2 at hue 80, 200 x (15 / 20)^2 at 85.
	cv::Mat expected = ( cv::Mat_<uint8_t>( 2, 4 ) << 0, 50, 112, 0, 0, 50, 112, 0 );
	EXPECT_TRUE( SameMat( ImageMat( mask.Ptr() ), expected ) );
	EXPECT_EQ( mask->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_EQ( mask->GetImageInfo()->GetVerticalResolution(), 100 );

	CColorRange red;
	Image::ColorFinder::MakeColorRange( 0, 20, 40, red );
	Image::ColorFinder::BuildColorMask2( { green, red }, mask, sourceImage.Ptr(), mapImage.Ptr() );
	expected = ( cv::Mat_<uint8_t>( 2, 4 ) << 200, 50, 112, 200, 200, 50, 112, 200 );
	EXPECT_TRUE( SameMat( ImageMat( mask.Ptr() ), expected ) );
	Image::ColorFinder::BuildColorMask2( {}, mask, sourceImage.Ptr(), mapImage.Ptr() );
	EXPECT_EQ( cv::countNonZero( ImageMat( mask.Ptr() ) ), 0 );

	// A gray source, or a map of another size, is refused and the slot kept.
	const Twk::CPtr<Image::IImage> kept = mask;
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::BuildColorMask( green, mask, mapImage.Ptr(), mapImage.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::BuildColorMask( green, mask, sourceImage.Ptr(), RasterImage( cv::Mat( 2, 3, CV_8UC1 ) ).Ptr() ) );
	EXPECT_EQ( mask, kept );
}

} // namespace
