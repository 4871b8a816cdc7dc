// The colour-objects analysis: interesting gray areas, sure stamp areas, the
// halo decision and the selection of colour areas, with thresholds scaled by
// the resolution.
#include "image/toolkit/ColorObjectsAnalyzer.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace ColorityTests;
using Image::CGrayComponent;
using Image::CGrayComponents;

// A white page with red colour areas and black gray areas painted in, its
// maps, components and analysis.
class CAnalysis {
public:
	CAnalysis( int width, int height ) :
		bgr( Uniform( width, height, Rgb( 255, 255, 255 ) ) ),
		colority( cv::Mat::zeros( height, width, CV_8UC1 ) ),
		grayness( cv::Mat::zeros( height, width, CV_8UC1 ) )
	{
	}
	// count pixels in rows of the width from (x, y).
	void Color( int x, int y, int count, int width = 10 ) { Paint( x, y, count, width, colority, Rgb( 255, 0, 0 ) ); }
	void Gray( int x, int y, int count, int width = 10 ) { Paint( x, y, count, width, grayness, Rgb( 0, 0, 0 ) ); }

	Image::CColorObjectsAnalyzer& Analyze( int xResolution = 300, int yResolution = 300, Image::IBinaryClassifier* classifier = nullptr )
	{
		colorComponents = ColorityComponents( colority );
		grayComponents = GraynessComponents( grayness );
		analyzer = std::make_unique<Image::CColorObjectsAnalyzer>( RasterImage( bgr, xResolution, yResolution ).Ptr(), colorComponents,
			grayComponents, classifier );
		analyzer->Analyze();
		return *analyzer;
	}
	// The component of a pixel of the kind.
	const CGrayComponent* ColorAt( int x, int y ) const { return colorComponents.At( x, y ); }
	const CGrayComponent* GrayAt( int x, int y ) const { return grayComponents.At( x, y ); }
	bool IsInteresting( int x, int y ) const { return analyzer->InterestingGrayAreas.Has( GrayAt( x, y ) ); }
	bool IsSure( int x, int y ) const { return analyzer->ColorAreaRecords.at( ColorAt( x, y ) ).Sure != 0; }

private:
	cv::Mat bgr;
	cv::Mat colority;
	cv::Mat grayness;
	CGrayComponents colorComponents;
	CGrayComponents grayComponents;
	std::unique_ptr<Image::CColorObjectsAnalyzer> analyzer;

	void Paint( int x, int y, int count, int width, cv::Mat& map, const cv::Scalar& color )
	{
		for( int i = 0; i < count; i++ ) {
			const cv::Rect pixel( x + i % width, y + i / width, 1, 1 );
			map( pixel ).setTo( 255 );
			bgr( pixel ).setTo( color );
		}
	}
};

TEST( ColorObjectsAnalyzerTest, GrayAreasFromTenPixelsAt300DpiAreInteresting )
{
	CAnalysis page( 60, 20 );
	page.Gray( 2, 2, 10 );
	page.Gray( 30, 2, 9 );
	page.Analyze();
	EXPECT_TRUE( page.IsInteresting( 2, 2 ) );
	EXPECT_FALSE( page.IsInteresting( 30, 2 ) );
}

TEST( ColorObjectsAnalyzerTest, AGrayAreaCoveredByColourOfAnotherSizeIsNotInteresting )
{
	struct CCase {
		int Covered;     // pixels of the 20-pixel gray area that are coloured too
		int ColorPixels; // of the one colour area over it
		bool Interesting;
	};
	const CCase cases[] = {
		{ 20, 20, true },  // colour of its own size
		{ 20, 26, true },  // |20 - 26| x 3 = 18, not above 20
		{ 20, 27, false }, // 21 is above 20
		{ 20, 40, false },
		{ 14, 40, true },  // 70 % covered is not more than 70 %
		{ 15, 40, false },
	};
	for( const CCase& c : cases ) {
		CAnalysis page( 40, 20 );
		page.Gray( 2, 2, 20 );
		// The colour area starts over the gray one and goes on below it.
		page.Color( 2, 2, c.Covered );
		page.Color( 2, 4, c.ColorPixels - c.Covered );
		page.Analyze();
		EXPECT_EQ( page.IsInteresting( 2, 2 ), c.Interesting ) << c.Covered << " " << c.ColorPixels;
	}
}

TEST( ColorObjectsAnalyzerTest, ColourAreasFarFromGrayAboveThirtyPixelsAreSure )
{
	CAnalysis page( 80, 20 );
	page.Color( 2, 2, 31 );
	page.Color( 30, 2, 30 );
	page.Color( 60, 2, 5 );
	const auto& analyzer = page.Analyze();
	EXPECT_TRUE( page.IsSure( 2, 2 ) );
	EXPECT_FALSE( page.IsSure( 30, 2 ) );
	EXPECT_FALSE( page.IsSure( 60, 2 ) );
	// No gray areas: nothing touches, and 0 < 0 fails.
	EXPECT_FALSE( analyzer.ShouldRemoveHalo );
	EXPECT_TRUE( analyzer.IsColorAreaSelected( page.ColorAt( 2, 2 ) ) );
}

TEST( ColorObjectsAnalyzerTest, LargeAreasMostlyAwayFromGrayAreSureBesideIt )
{
	// Colour blocks of 501 and 500 pixels, 25 wide, each with a gray column
	// two to its left that reaches its first column.
	CAnalysis page( 120, 40 );
	page.Color( 10, 2, 501, 25 );
	page.Gray( 8, 2, 20, 1 );
	page.Color( 70, 2, 500, 25 );
	page.Gray( 68, 2, 20, 1 );
	page.Analyze();
	EXPECT_TRUE( page.IsSure( 10, 2 ) );
	EXPECT_FALSE( page.IsSure( 70, 2 ) );
}

TEST( ColorObjectsAnalyzerTest, HaloIsFrequentWhenMoreThanAQuarterOfGrayAreasTouchUncertainColour )
{
	for( const int touching : { 0, 1, 2, 4 } ) {
		CAnalysis page( 200, 30 );
		for( int i = 0; i < 4; i++ ) {
			page.Gray( 5 + i * 45, 5, 20 );
			if( i < touching ) {
				// An uncertain colour area of 12 pixels right beside the gray one.
				page.Color( 5 + i * 45 + 11, 5, 12, 6 );
			}
		}
		// A large sure stamp within reach of the last gray area does not count.
		if( touching == 1 ) {
			page.Color( 5 + 3 * 45 + 11, 0, 600, 20 );
		}
		const auto& analyzer = page.Analyze();
		EXPECT_EQ( analyzer.ShouldRemoveHalo, touching >= 2 ) << touching;
	}
}

TEST( ColorObjectsAnalyzerTest, WidenedRectanglesStayInsideThePage )
{
	CAnalysis page( 20, 12 );
	page.Gray( 0, 0, 20 );
	page.Color( 10, 0, 12, 4 );
	page.Gray( 12, 8, 16, 8 );
	page.Color( 14, 6, 10, 6 );
	const auto& analyzer = page.Analyze();
	EXPECT_TRUE( page.IsInteresting( 0, 0 ) );
	EXPECT_TRUE( page.IsInteresting( 19, 9 ) );
	EXPECT_TRUE( analyzer.ShouldRemoveHalo );
}

TEST( ColorObjectsAnalyzerTest, UnequalResolutionsScaleByTheirGeometricMean )
{
	// 600 x 300 dpi: sqrt(180000) x 10 / 300 = 14.1, so from 14 pixels.
	struct CCase {
		int XResolution;
		int YResolution;
		int Smallest;
	};
	const CCase cases[] = { { 600, 300, 14 }, { 150, 150, 5 } };
	for( const CCase& c : cases ) {
		CAnalysis page( 60, 20 );
		page.Gray( 2, 2, c.Smallest );
		page.Gray( 30, 2, c.Smallest - 1 );
		page.Analyze( c.XResolution, c.YResolution );
		EXPECT_TRUE( page.IsInteresting( 2, 2 ) ) << c.XResolution << " x " << c.YResolution;
		EXPECT_FALSE( page.IsInteresting( 30, 2 ) ) << c.XResolution << " x " << c.YResolution;
	}
}

TEST( ColorObjectsAnalyzerTest, UncertainAreasAreSelectedWhenTheClassifierAnswersMinusOne )
{
	for( const int answer : { -1, 1 } ) {
		const Twk::CPtr<CAnsweringClassifier> classifier( new CAnsweringClassifier( answer ) );
		CAnalysis page( 60, 20 );
		page.Gray( 2, 2, 20 );
		page.Color( 13, 2, 12, 6 );
		page.Color( 40, 2, 40 );
		const auto& analyzer = page.Analyze( 300, 300, classifier.Ptr() );
		EXPECT_TRUE( analyzer.IsColorAreaSelected( page.ColorAt( 40, 2 ) ) );
		EXPECT_EQ( classifier->calls.load(), 0 );
		EXPECT_EQ( analyzer.IsColorAreaSelected( page.ColorAt( 13, 2 ) ), answer == -1 );
		EXPECT_EQ( classifier->calls.load(), 1 );
		EXPECT_EQ( classifier->lastFeatureCount, 11 );
	}

	CAnalysis page( 60, 20 );
	page.Gray( 2, 2, 20 );
	page.Color( 13, 2, 12, 6 );
	const auto& analyzer = page.Analyze();
	EXPECT_INTERNAL_ERROR( analyzer.IsColorAreaSelected( page.ColorAt( 13, 2 ) ) );
	const CGrayComponent stranger;
	EXPECT_INTERNAL_ERROR( analyzer.IsColorAreaSelected( &stranger ) );
}

} // namespace
