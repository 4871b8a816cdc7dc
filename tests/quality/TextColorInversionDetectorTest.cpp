// The text colour inversion detector: the larger Otsu class is the ground.
#include "image/quality/TextColorInversionDetector.h"

#include "tests/quality/QualityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace QualityTests;
using Twk::CPtr;

CPtr<Image::ITextColorInversionDetector> Detector()
{
	return Twk::CreateObject<Image::ITextColorInversionDetector>( u"Image.TextColorInversionDetector" );
}

// A gray page (ink density) of the ground level with a share of its rows
// set to the ink level.
cv::Mat Page( int ground, int ink, int inkRows )
{
	cv::Mat page( 40, 50, CV_8UC1, cv::Scalar( ground ) );
	page( cv::Rect( 0, 0, 50, inkRows ) ).setTo( ink );
	return page;
}

TEST( TextColorInversionDetectorTest, TheLargerClassIsTheGround )
{
	struct CCase {
		const char* Name;
		cv::Mat Image;
		double Ratio;
		int Verdict;
	};
	// Levels spread around the ground and the ink.
	cv::Mat noisy = RandomRaster( 50, 40, CV_8UC1, 3 ) / 8;
	noisy( cv::Rect( 0, 0, 50, 10 ) ) += 220;
	const CCase cases[] = {
		// The ground's level is the threshold itself: it counts as light.
		{ "black text on white", Page( 10, 240, 8 ), 0.5, 1 },
		{ "black text on white, levels spread", noisy, 0.5, 1 },
		{ "white text on black, levels spread", 255 - noisy, 0.5, 0 },
		{ "white text on a dark plate", Page( 230, 20, 8 ), 0.5, 0 },
		{ "equal classes, ratio 1", Page( 10, 240, 20 ), 1.0, 0 },
		{ "equal classes, ratio 0.9", Page( 10, 240, 20 ), 0.9, 2 },
		{ "classes 16 to 24, ratio 0.6", Page( 10, 240, 16 ), 0.6, 2 },
		{ "classes 16 to 24, ratio 0.7", Page( 10, 240, 16 ), 0.7, 1 },
		{ "one level", Page( 90, 90, 0 ), 0.5, 0 },
		{ "one level, ratio 1", Page( 0, 0, 0 ), 1.0, 0 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Detector()->Detect( RasterImage( c.Image ).Ptr(), c.Ratio ), c.Verdict ) << c.Name;
	}
	// A colour page through its gray conversion: dark blue text on cream.
	cv::Mat colour( 40, 50, CV_8UC3, cv::Scalar( 230, 244, 248 ) );
	colour( cv::Rect( 5, 5, 30, 6 ) ).setTo( cv::Scalar( 120, 30, 20 ) );
	EXPECT_EQ( Detector()->Detect( RasterImage( colour ).Ptr(), 0.5 ), 1 );
}

TEST( TextColorInversionDetectorTest, RefusesBlackWhiteImagesAndRatiosOutsideTheUnitInterval )
{
	const CPtr<Image::IImage> gray = RasterImage( Page( 10, 240, 8 ) );
	const CPtr<Image::IImage> blackWhite = BlackWhiteImage( Page( 0, 255, 8 ) );
	EXPECT_INTERNAL_ERROR( Detector()->Detect( nullptr, 0.5 ) );
	EXPECT_INTERNAL_ERROR( Detector()->Detect( blackWhite.Ptr(), 0.5 ) );
	for( const double ratio : { 0.0, -0.5, 1.5, 1.0000001, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() } ) {
		EXPECT_INTERNAL_ERROR( Detector()->Detect( gray.Ptr(), ratio ) ) << ratio;
	}
	EXPECT_EQ( Detector()->Detect( gray.Ptr(), 1.0 ), 1 );
	EXPECT_EQ( Detector()->Detect( gray.Ptr(), std::numeric_limits<double>::min() ), 2 );
}

} // namespace
