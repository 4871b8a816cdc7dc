// The passport orientation check: the working image, the probe rectangles of
// the turned pages, the black share against a pixel count, and the answer on
// drawn spreads; the search's orientation step on top of it.
#include "image/identity/PassportFinderNew.h"
#include "image/identity/PassportOrientationDetector.h"

#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"

#include "tests/identity/PassportFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

namespace {

using namespace PassportTests;
using Image::CPassportFinderNew;
using Image::CPassportOrientationDetector;
using Image::CProbeQuadrangle;
using Image::CRGBColor;
using Image::IPassportHypotesis;

TEST( PassportOrientationDetectorTest, WorkingImageHasTheWorkingArea )
{
	const CPassportOrientationDetector detector;
	struct CCase {
		Twk::CSize Source;
		Twk::CSize Working;
	};
	// Scaled by 0.25, and enlarged by 5.
	const CCase cases[] = { { { 1000, 4000 }, { 250, 1000 } }, { { 100, 100 }, { 500, 500 } } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Source.cx );
		const auto image = RgbImage( c.Source.cx, c.Source.cy, []( int x, int y ) {
			const uint8_t level = ( x / 10 + y / 10 ) % 2 == 0 ? 20 : 230;
			return CRGBColor{ level, level, level };
		} );
		const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
		const Twk::CPtr<Image::IImage> working = detector.BinarizeForOrientation( image.Ptr(), chain.Ptr() );
		EXPECT_EQ( working->GetColorType(), Image::ICT_BlackWhite );
		EXPECT_EQ( Image::ImageSizeOf( working.Ptr() ), c.Working );
		ASSERT_EQ( chain->GetCount(), 1 );
		EXPECT_EQ( chain->GetResultSize(), c.Working );
	}
	const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	EXPECT_INTERNAL_ERROR( detector.BinarizeForOrientation( nullptr, chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( detector.BinarizeForOrientation( RgbImage( 9, 9, []( int, int ) { return CRGBColor{}; } ).Ptr(), nullptr ) );
}

TEST( PassportOrientationDetectorTest, ProbeRectanglesOfTheTurnedPages )
{
	const CPassportOrientationDetector detector;
	const Twk::CSize page( 300, 212 );
	// Upright: x 0.0638 to 0.2861 of the width, y 0.2267 to 0.6233 of the height.
	struct CCase {
		const char* Name;
		bool Vertical;
		bool First;
		Twk::CRect Expected;
	};
	const CCase cases[] = {
		// 0 degrees on the page's own size.
		{ "layout 0, second page", false, false, { 19, 48, 86, 132 } },
		// 180 degrees: the same rectangle through the page's centre.
		{ "layout 0, first page", false, true, { 300 - 86, 212 - 132, 300 - 19, 212 - 48 } },
		// 90 degrees clockwise on the swapped size 212 x 300: x 14 to 61, y 68 to 187 upright.
		{ "layout 1, second page", true, false, { 68, 212 - 61, 187, 212 - 14 } },
		// 270 degrees.
		{ "layout 1, first page", true, true, { 300 - 187, 14, 300 - 68, 61 } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CRect probe = detector.GetProbeRect( page, c.Vertical, c.First );
		EXPECT_NEAR( probe.left, c.Expected.left, 1 );
		EXPECT_NEAR( probe.top, c.Expected.top, 1 );
		EXPECT_NEAR( probe.right, c.Expected.right, 1 );
		EXPECT_NEAR( probe.bottom, c.Expected.bottom, 1 );
		EXPECT_EQ( probe.Width(), c.Expected.Width() );
		EXPECT_EQ( probe.Height(), c.Expected.Height() );
	}
}

// Black where the mask is not 0.
Twk::CPtr<Image::IImage> BlackWhite( const cv::Mat& mask )
{
	return TransformTests::BlackWhiteImage( mask );
}

TEST( PassportOrientationDetectorTest, BlackShareCountsThePixelsOfTheProbe )
{
	std::mt19937 random( 5 );
	cv::Mat mask( 120, 160, CV_8UC1 );
	cv::randu( mask, 0, 2 );
	const auto image = BlackWhite( mask );
	const CProbeQuadrangle probes[] = {
		{ CPoint( 20, 10 ), CPoint( 90, 14 ), CPoint( 18, 80 ), CPoint( 95, 77 ) },
		{ CPoint( 60, 0 ), CPoint( 130, 40 ), CPoint( 30, 60 ), CPoint( 100, 100 ) },
		// Partly outside the image.
		{ CPoint( -30, -20 ), CPoint( 50, -10 ), CPoint( -20, 50 ), CPoint( 60, 60 ) },
		{ CPoint( 140, 90 ), CPoint( 200, 95 ), CPoint( 135, 150 ), CPoint( 210, 140 ) },
	};
	for( const CProbeQuadrangle& probe : probes ) {
		SCOPED_TRACE( probe[0].x );
		const CPoint polygon[4] = { probe[0], probe[1], probe[3], probe[2] };
		const Twk::CPtr<Image::CRegionImpl> region = new Image::CRegionImpl;
		region->AssignPolygon( polygon, 4 );
		int black = 0;
		int area = 0;
		for( int y = 0; y < mask.rows; y++ ) {
			for( int x = 0; x < mask.cols; x++ ) {
				if( region->ContainsPoint( CPoint( x, y ) ) ) {
					area++;
					black += mask.at<uint8_t>( y, x ) != 0 ? 1 : 0;
				}
			}
		}
		ASSERT_GT( area, 0 );
		EXPECT_DOUBLE_EQ( CPassportOrientationDetector::GetBlackShare( image.Ptr(), probe ), double( black ) / area );
	}

	// Outside the image: an empty probe.
	EXPECT_EQ(
		CPassportOrientationDetector::GetBlackShare( image.Ptr(), { CPoint( 200, 10 ), CPoint( 260, 10 ), CPoint( 200, 50 ), CPoint( 260, 50 ) } ),
		0.0 );
	EXPECT_INTERNAL_ERROR( CPassportOrientationDetector::GetBlackShare( nullptr, probes[0] ) );
	EXPECT_INTERNAL_ERROR(
		CPassportOrientationDetector::GetBlackShare( RgbImage( 9, 9, []( int, int ) { return CRGBColor{}; } ).Ptr(), probes[0] ) );
}

TEST( PassportOrientationDetectorTest, RunStartingWhereTheProbeRowEndsAddsNothing )
{
	const CProbeQuadrangle probe{ CPoint( 2, 2 ), CPoint( 10, 2 ), CPoint( 2, 8 ), CPoint( 10, 8 ) };
	const CPoint polygon[4] = { probe[0], probe[1], probe[3], probe[2] };
	const Twk::CPtr<Image::CRegionImpl> region = new Image::CRegionImpl;
	region->AssignPolygon( polygon, 4 );
	const int end = region->GetRLELine( 4 )[0].End;
	// Black from the row's end on, on every row.
	cv::Mat mask( 12, 30, CV_8UC1, cv::Scalar( 0 ) );
	mask.colRange( end, 20 ) = 1;
	EXPECT_EQ( CPassportOrientationDetector::GetBlackShare( BlackWhite( mask ).Ptr(), probe ), 0.0 );
	// One pixel earlier: one pixel of each row.
	mask.col( end - 1 ) = 1;
	const int width = end - region->GetRLELine( 4 )[0].Start;
	EXPECT_NEAR( CPassportOrientationDetector::GetBlackShare( BlackWhite( mask ).Ptr(), probe ), 1.0 / width, 1e-9 );
}

// A white table holding two pages of 300 x 212 one above the other (layout 0)
// or side by side turned a quarter (layout 1); a striped photo box on the
// page and at the place that darkBox names: 0 the second page's probe, 1 the
// first page's, -1 none.
struct CDrawnSpread {
	Twk::CPtr<Image::IImage> Image;
	Twk::CPtr<IPassportHypotesis> Hypothesis;
};

CDrawnSpread DrawnSpread( int darkBox )
{
	const Twk::CRect first( 50, 20, 350, 232 );
	const Twk::CRect second( 50, 232, 350, 444 );
	// Upright probes of the first (180 degrees) and second (0 degrees) page.
	const Twk::CRect boxes[2] = { Twk::CRect( 50 + 300 - 80, 20 + 212 - 128, 50 + 300 - 24, 20 + 212 - 52 ),
		Twk::CRect( 50 + 24, 232 + 52, 50 + 80, 232 + 128 ) };
	CDrawnSpread spread;
	spread.Image = RgbImage( 400, 470, [&]( int x, int y ) {
		if( darkBox >= 0 ) {
			const Twk::CRect& box = boxes[darkBox == 0 ? 1 : 0];
			if( x >= box.left && x < box.right && y >= box.top && y < box.bottom && y % 3 != 0 ) {
				return CRGBColor{ 30, 30, 40 };
			}
		}
		return CRGBColor{ 235, 240, 240 };
	} );
	spread.Hypothesis = new Image::CPassportHypotesis;
	spread.Hypothesis->SetLayout( 0 );
	spread.Hypothesis->SetOrientation( 2 );
	spread.Hypothesis->SetConfidence( 0.5 );
	const auto corners = []( const Twk::CRect& r ) {
		return std::array{ CPoint( r.left, r.top ), CPoint( r.right, r.top ), CPoint( r.left, r.bottom ), CPoint( r.right, r.bottom ) };
	};
	spread.Hypothesis->SetFirstSheet( Sheet( corners( first ) ).Ptr() );
	spread.Hypothesis->SetSecondSheet( Sheet( corners( second ) ).Ptr() );
	return spread;
}

TEST( PassportOrientationDetectorTest, DetectComparesThePages )
{
	const CPassportOrientationDetector detector;
	// The photo on the lower page: upright; on the upper page at the turned place: flipped.
	EXPECT_FALSE( detector.Detect( DrawnSpread( 0 ).Image.Ptr(), DrawnSpread( 0 ).Hypothesis.Ptr() ) );
	const CDrawnSpread flipped = DrawnSpread( 1 );
	EXPECT_TRUE( detector.Detect( flipped.Image.Ptr(), flipped.Hypothesis.Ptr() ) );
	// Equal shares (none) give false.
	const CDrawnSpread blank = DrawnSpread( -1 );
	EXPECT_FALSE( detector.Detect( blank.Image.Ptr(), blank.Hypothesis.Ptr() ) );
	// A first page that lies outside the image: share 0, never larger.
	const auto outside = DrawnSpread( 1 );
	outside.Hypothesis->SetFirstSheet( Sheet( { CPoint( 900, 900 ), CPoint( 1200, 900 ), CPoint( 900, 1112 ), CPoint( 1200, 1112 ) } ).Ptr() );
	EXPECT_FALSE( detector.Detect( outside.Image.Ptr(), outside.Hypothesis.Ptr() ) );

	EXPECT_INTERNAL_ERROR( detector.Detect( nullptr, blank.Hypothesis.Ptr() ) );
	EXPECT_INTERNAL_ERROR( detector.Detect( blank.Image.Ptr(), nullptr ) );
	const auto noPage = DrawnSpread( 0 );
	noPage.Hypothesis->SetSecondSheet( nullptr );
	EXPECT_INTERNAL_ERROR( detector.Detect( noPage.Image.Ptr(), noPage.Hypothesis.Ptr() ) );
	const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	EXPECT_INTERNAL_ERROR( detector.GetProbeQuadrangle( Twk::CSize( 400, 470 ), nullptr, chain.Ptr(), false, true ) );
	EXPECT_INTERNAL_ERROR(
		detector.GetProbeQuadrangle( Twk::CSize( 400, 470 ), blank.Hypothesis->GetFirstSheet().Ptr(), nullptr, false, true ) );
}

TEST( PassportOrientationDetectorTest, OrientationCodesOfTheSearch )
{
	struct CCase {
		const char* Name;
		int DarkBox;
		int32_t Code;
	};
	const CCase cases[] = { { "upright", 0, 2 }, { "half a turn", 1, 3 } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CDrawnSpread spread = DrawnSpread( c.DarkBox );
		const auto oriented = CPassportFinderNew::OrientHypothesis( spread.Hypothesis.Ptr(), spread.Image.Ptr() );
		EXPECT_EQ( oriented->GetOrientation(), c.Code );
		EXPECT_EQ( oriented->GetLayout(), 0 );
		EXPECT_EQ( oriented->GetConfidence(), 0.5 );
		EXPECT_EQ( Corners( *oriented->GetFirstSheet() ),
			Corners( *CPassportFinderNew::RelabelPageCorners( spread.Hypothesis->GetFirstSheet().Ptr(), c.Code ) ) );
		// Turned a quarter clockwise: the pages side by side, the data page left.
		const cv::Mat turnedPixels = [&] {
			cv::Mat turned;
			cv::rotate( ToMat( spread.Image.Ptr() ), turned, cv::ROTATE_90_CLOCKWISE );
			return turned;
		}();
		const int height = ToMat( spread.Image.Ptr() ).rows;
		const auto turnedPage = [height]( const Image::ISheetHypotesis& page ) {
			// (x, y) goes to (height - 1 - y, x); the corners keep their places on the image.
			const auto c = Corners( page );
			const auto turn = [height]( const CPoint& p ) { return CPoint( height - 1 - p.y, p.x ); };
			return Sheet( { turn( c[2] ), turn( c[0] ), turn( c[3] ), turn( c[1] ) } );
		};
		const Twk::CPtr<IPassportHypotesis> turned = new Image::CPassportHypotesis;
		turned->SetLayout( 1 );
		turned->SetFirstSheet( turnedPage( *spread.Hypothesis->GetSecondSheet() ).Ptr() );
		turned->SetSecondSheet( turnedPage( *spread.Hypothesis->GetFirstSheet() ).Ptr() );
		EXPECT_EQ( CPassportFinderNew::OrientHypothesis( turned.Ptr(), FromMat( turnedPixels ).Ptr() )->GetOrientation(), c.Code == 2 ? 1 : 0 );
	}
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::OrientHypothesis( nullptr, DrawnSpread( 0 ).Image.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::OrientHypothesis( DrawnSpread( 0 ).Hypothesis.Ptr(), nullptr ) );
}

TEST( PassportOrientationDetectorTest, OrientAndCorrectKeepsTheBest )
{
	CPassportFinderNew finder;
	const CDrawnSpread spread = DrawnSpread( 1 );
	finder.WorkingImage = spread.Image;
	finder.WorkingRect = Twk::CRect( 0, 0, 400, 470 );
	Image::CPassportHypothesisArray none;
	finder.HypothesesLimit = 5;
	finder.OrientAndCorrectHypotheses( none, {}, {} );
	EXPECT_TRUE( none.empty() );

	const CDrawnSpread weaker = DrawnSpread( 1 );
	weaker.Hypothesis->SetConfidence( 0.25 );
	Image::CPassportHypothesisArray hypotheses{ weaker.Hypothesis, spread.Hypothesis };
	finder.HypothesesLimit = 1;
	// A fold candidate 4 pixels above the upper page's bottom, and a second one far away.
	const Image::CPassportCurveArray horizontal{ CropTests::RunCurve( CPoint( 40, 228 ), CPoint( 360, 228 ) ),
		CropTests::RunCurve( CPoint( 40, 100 ), CPoint( 360, 100 ) ) };
	finder.OrientAndCorrectHypotheses( hypotheses, horizontal, {} );
	ASSERT_EQ( hypotheses.size(), 1u );
	const auto& kept = hypotheses[0];
	EXPECT_NE( kept, spread.Hypothesis );
	EXPECT_EQ( kept->GetConfidence(), 0.5 );
	EXPECT_EQ( kept->GetOrientation(), 3 );
	// Relabelled by half a turn: the first page's bottom edge is its drawn top,
	// y = 20, so the candidate at y = 228 is too far to move it.
	EXPECT_EQ( Corners( *kept->GetFirstSheet() ),
		Corners( *CPassportFinderNew::RelabelPageCorners( spread.Hypothesis->GetFirstSheet().Ptr(), 3 ) ) );

	CPassportFinderNew empty;
	Image::CPassportHypothesisArray one{ spread.Hypothesis };
	EXPECT_INTERNAL_ERROR( empty.OrientAndCorrectHypotheses( one, {}, {} ) );
}

} // namespace
