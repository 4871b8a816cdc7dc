// The sheet-to-polygon converter: corners from crossing polylines, from a
// polyline and a ray, from two rays, none, clamped; the polygon's order and
// strict bounds; straight, collapsing and re-fitted sides; a whole sheet;
// the broken preconditions.
#include "image/crop/SheetToPolygonConverter.h"

#include "image/crop/CropLineScaler.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace CropTests;
using Image::CSheetToPolygonConverter;
using Polyline = Twk::CArray<CPoint>;
using TransformTests::RasterImage;

// A light page (gray 20) on a dark table (200).
cv::Mat SheetPage( int width, int height, const cv::Rect& sheet )
{
	// The matrix takes rows before columns, so the height goes first. The submatrix shares its
	// pixels with mat, so setting it paints the page into mat itself; the sheet has to lie within
	// the image.
	cv::Mat mat( height, width, CV_8UC1, cv::Scalar( 200 ) );
	mat( sheet ).setTo( 20 );
	return mat;
}

TEST( SheetToPolygonConverterTest, FindsCornersWhereSidesMeet )
{
	const Twk::CRect allowed( -50, -100, 1050, 2100 );
	// Outside the allowed rectangle on purpose: getting it back unchanged shows that a fallback is
	// not clamped as a crossing is.
	const CPoint fallback( -500, -600 );
	const struct {
		const char* Name;
		Polyline A;
		Polyline B;
		CPoint Expected;
	} cases[] = {
		{ "crossing polylines", { { 0, 10 }, { 100, 10 } }, { { 10, 0 }, { 10, 100 } }, { 10, 10 } },
		{ "a polyline across the other's end ray", { { 0, 10 }, { 100, 10 } }, { { 10, 20 }, { 10, 100 } }, { 10, 10 } },
		{ "two start rays", { { 20, 10 }, { 100, 10 } }, { { 10, 20 }, { 10, 100 } }, { 10, 10 } },
		{ "an end ray and a start ray", { { 0, 10 }, { 80, 12 } }, { { 100, 30 }, { 102, 200 } }, { 100, 12 } },
		{ "bent polylines", { { 0, 50 }, { 40, 45 }, { 90, 45 } }, { { 60, 0 }, { 60, 30 }, { 61, 90 } }, { 60, 45 } },
		{ "parallel sides", { { 0, 10 }, { 100, 10 } }, { { 0, 50 }, { 100, 50 } }, fallback },
		{ "clamped to the allowed rectangle", { { 1100, -300 }, { 1300, -300 } }, { { 1200, -400 }, { 1200, -200 } }, { 1050, -100 } },
		{ "a side of one point", { { 0, 10 } }, { { 10, 0 }, { 10, 100 } }, fallback },
		{ "an empty side", { { 0, 10 }, { 100, 10 } }, {}, fallback },
	};
	// The ray pair with rounding: A climbs 2 over 80, so y = 10 + x / 40, and B leans 2 over 170;
	// they meet at about (99.79, 12.49), which rounds to (100, 12).
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Where a crossing is expected the fallback is (7, 7), which no case expects, so a corner
		// that was wrongly given up cannot pass.
		EXPECT_EQ( CSheetToPolygonConverter::FindCorner( c.A, c.B, allowed, c.Expected == fallback ? fallback : CPoint( 7, 7 ) ), c.Expected );
	}
	// A converter of a 1000 x 2000 image allows 5 % more on every side.
	const auto image = RasterImage( cv::Mat( 2000, 1000, CV_8UC1, cv::Scalar( 0 ) ) );
	const CSheetToPolygonConverter converter( image.Ptr(), 1.0 );
	EXPECT_EQ( converter.ImageWidth, 1000 );
	EXPECT_EQ( converter.ImageHeight, 2000 );
	EXPECT_EQ( converter.AllowedRect, allowed );
	EXPECT_EQ( converter.TopLeft, CPoint() );
	// Lines parallel within the tolerance meet nowhere; a crossing past the
	// 32-bit range, at x = -5e9, saturates and is clamped.
	EXPECT_EQ( CSheetToPolygonConverter::FindCorner( { { 0, 0 }, { 2000000000, 1 } }, { { 0, 3 }, { 2000000000, 5 } }, allowed, fallback ), fallback );
	// The second line climbs 40 over 2e9, or 1 in 5e7, so from y = 100 it comes down to the first
	// line's y = 0 only 5e9 to the left. Clamping then changes x alone, to -50.
	EXPECT_EQ( CSheetToPolygonConverter::FindCorner( { { 0, 0 }, { 2000000000, 0 } }, { { 0, 100 }, { 2000000000, 140 } }, allowed, fallback ),
		CPoint( -50, 0 ) );
}

TEST( SheetToPolygonConverterTest, IntersectsRaysAndPolylines )
{
	const Image::CPolylineRay ray = Image::MakeEndRay( CPoint( 100, 10 ), CPoint( 20, 10 ) );
	// The ray's axis points left, so a projection here is minus x: the origin at x = 100 gives
	// -100, the point at x = 20 gives -20. Points on the ray project to Start or more.
	EXPECT_DOUBLE_EQ( ray.Start, -100 );
	EXPECT_DOUBLE_EQ( ray.Line.GetProjection( Drennix::Geometry::CFPoint( 20, 10 ) ), -20 );
	EXPECT_INTERNAL_ERROR( Image::MakeEndRay( CPoint( 3, 3 ), CPoint( 3, 3 ) ) );
	CPoint point;
	// The ray runs from (100, 10) leftwards: a segment crossing y = 10 behind it does not count.
	EXPECT_FALSE( Image::IntersectPolylineWithRay( { { 150, 0 }, { 150, 50 } }, ray, point ) );
	// The first segment meets y = 10 at x = 150, behind the origin, and the second is parallel to
	// the ray; the search has to go on to the third, at x = 60.
	EXPECT_TRUE( Image::IntersectPolylineWithRay( { { 150, 0 }, { 150, 50 }, { 60, 50 }, { 60, 0 } }, ray, point ) );
	EXPECT_EQ( point, CPoint( 60, 10 ) );
	// A crossing exactly at the ray's origin still counts.
	EXPECT_TRUE( Image::IntersectPolylineWithRay( { { 100, 0 }, { 100, 20 } }, ray, point ) );
	EXPECT_EQ( point, CPoint( 100, 10 ) );
	const Image::CPolylineRay up = Image::MakeEndRay( CPoint( 10, 100 ), CPoint( 10, 20 ) );
	// The crossing lies beyond the second point of both rays, (20, 10) and (10, 20): that point
	// gives only the direction and does not end the ray.
	EXPECT_TRUE( Image::IntersectRays( ray, up, point ) );
	EXPECT_EQ( point, CPoint( 10, 10 ) );
	// The lines cross at (200, 10), but that is behind both origins: the first ray leaves x = 100
	// leftwards, the other leaves y = 100 downwards.
	EXPECT_FALSE( Image::IntersectRays( ray, Image::MakeEndRay( CPoint( 200, 100 ), CPoint( 200, 120 ) ), point ) );
	EXPECT_FALSE( Image::IntersectRays( ray, Image::MakeEndRay( CPoint( 0, 30 ), CPoint( 50, 30 ) ), point ) );
	EXPECT_FALSE( Image::IntersectPolylines( { { 0, 0 }, { 10, 0 } }, { { 0, 5 }, { 10, 5 } }, point ) );
	// Only the second segment of the bent polyline, at x = 10, reaches the other's y = 5.
	EXPECT_TRUE( Image::IntersectPolylines( { { 0, 0 }, { 10, 0 }, { 10, 10 } }, { { 5, 5 }, { 20, 5 } }, point ) );
	EXPECT_EQ( point, CPoint( 10, 5 ) );
	// Touching ends count.
	EXPECT_TRUE( Image::IntersectPolylines( { { 0, 0 }, { 10, 0 } }, { { 10, 0 }, { 10, 9 } }, point ) );
	EXPECT_EQ( point, CPoint( 10, 0 ) );
}

TEST( SheetToPolygonConverterTest, RunsRoundTheSheetWithinItsCorners )
{
	const auto image = RasterImage( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	CSheetToPolygonConverter converter( image.Ptr(), 1.0 );
	// Corners and side points are set by hand, so GetPolygon is tested apart from the fitting and
	// the corner search.
	converter.TopLeft = CPoint( 10, 10 );
	converter.TopRight = CPoint( 90, 12 );
	converter.BottomRight = CPoint( 88, 90 );
	converter.BottomLeft = CPoint( 8, 88 );
	converter.TopPoints = { { 0, 10 }, { 10, 10 }, { 50, 11 }, { 89, 12 }, { 90, 12 }, { 100, 12 } };
	converter.RightPoints = { { 90, 0 }, { 90, 12 }, { 89, 50 }, { 88, 90 }, { 88, 100 } };
	converter.BottomPoints = { { 0, 88 }, { 30, 89 }, { 60, 89 }, { 88, 90 } };
	converter.LeftPoints = { { 10, 0 }, { 9, 40 }, { 9, 60 }, { 8, 88 }, { 8, 100 } };
	Polyline polygon;
	// Top and right points are taken forwards, bottom and left ones backwards, to go clockwise.
	// Top and bottom points are kept by x, the others by y, strictly between the side's corners:
	// on top 50 and 89 lie between 10 and 90, while 0, 10, 90 and 100 drop out, so no corner is
	// repeated.
	converter.GetPolygon( polygon );
	EXPECT_EQ( polygon, ( Polyline{ { 10, 10 }, { 50, 11 }, { 89, 12 }, { 90, 12 }, { 89, 50 }, { 88, 90 }, { 60, 89 }, { 30, 89 }, { 8, 88 }, { 9, 60 },
							{ 9, 40 } } ) );
	// Asking again with the filled array is an internal error; the calls that succeed here start
	// from an empty one.
	EXPECT_INTERNAL_ERROR( converter.GetPolygon( polygon ) );
	// Without side points: the four corners alone, no repeat removed.
	CSheetToPolygonConverter corners( image.Ptr(), 1.0 );
	Polyline four;
	corners.GetPolygon( four );
	EXPECT_EQ( four, ( Polyline( 4, CPoint() ) ) );
}

// The kind of curve that ConvertSide scales and extends without a re-fit, unlike those of
// RunCurve.
Twk::CPtr<IImageCurve> Straight( const CPoint& a, const CPoint& b )
{
	Twk::CPtr<IImageCurve> curve;
	Image::CreateStraightCurve( curve, a, b );
	return curve;
}

TEST( SheetToPolygonConverterTest, ConvertsSides )
{
	// The table's edge between columns 199 and 200 of a 400 x 300 photo.
	const auto image = RasterImage( SheetPage( 400, 300, cv::Rect( 0, 0, 200, 300 ) ) );
	const CSheetToPolygonConverter converter( image.Ptr(), 10.0 );
	const Image::CCropLineScaler scaler( image.Ptr(), 10.0 );
	// A straight side is only scaled and extended, though the edge is near.
	Polyline straight;
	// Times 10 the ends become (190, 50) and (190, 250), then run on to the borders at y = 0 and
	// 300. x stays 190, nine pixels short of the edge.
	converter.ConvertSide( scaler, Straight( CPoint( 19, 5 ), CPoint( 19, 25 ) ).Ptr(), straight );
	EXPECT_EQ( straight, ( Polyline{ { 190, 0 }, { 190, 300 } } ) );
	// A curve found on the working image moves onto the edge, then reaches both borders.
	Polyline fitted;
	// The same ends as the straight side, so the move from 190 to about 199 comes from the re-fit
	// alone; it is less than one scale step of 10 pixels.
	converter.ConvertSide( scaler, RunCurve( CPoint( 19, 5 ), CPoint( 19, 25 ), 3 ).Ptr(), fitted );
	ASSERT_EQ( fitted.size(), 2u );
	EXPECT_EQ( fitted.front().y, 0 );
	EXPECT_EQ( fitted.back().y, 300 );
	for( const CPoint& p : fitted ) {
		EXPECT_LE( std::abs( p.x - 199 ), 1 ) << p.x;
	}
	// Nodes that scaling collapses give no side, and no corner from it.
	const CSheetToPolygonConverter reduced( image.Ptr(), 0.2 );
	const Image::CCropLineScaler reducing( image.Ptr(), 0.2 );
	// Starts with a point in it, to show that ConvertSide empties its output even when it finds no
	// side.
	Polyline collapsed{ { 5, 5 } };
	// At scale 0.2 the nodes' y of 1 and 2 become 0.2 and 0.4, which fall on the same pixel.
	const Twk::CArray<CCurvePoint> points{ MakePoint( CPoint( 1, 1 ) ), MakePoint( CPoint( 1, 2 ) ) };
	reduced.ConvertSide( reducing, MakeCurve( points, { CPoint( 1, 1 ), CPoint( 1, 2 ) } ).Ptr(), collapsed );
	EXPECT_TRUE( collapsed.empty() );
	EXPECT_EQ( CSheetToPolygonConverter::FindCorner( collapsed, fitted, converter.AllowedRect, CPoint( 0, 0 ) ), CPoint( 0, 0 ) );
	EXPECT_INTERNAL_ERROR( converter.ConvertSide( scaler, nullptr, fitted ) );
}

// A side may be null here; the last test needs such an incomplete hypothesis.
Twk::CPtr<Image::ISheetHypothesisNew> Hypothesis( IImageCurve* left, IImageCurve* top, IImageCurve* right, IImageCurve* bottom )
{
	const Twk::CPtr<Image::CSheetHypotesisNew> hypothesis = new Image::CSheetHypotesisNew;
	hypothesis->SetLeftSide( left );
	hypothesis->SetTopSide( top );
	hypothesis->SetRightSide( right );
	hypothesis->SetBottomSide( bottom );
	return hypothesis.Ptr();
}

TEST( SheetToPolygonConverterTest, PlacesASheetOnTheFullImage )
{
	// The sheet (80, 60) to (319, 239) of a 400 x 300 photo, its sides found
	// a quarter the size, a pixel or two off.
	const auto image = RasterImage( SheetPage( 400, 300, cv::Rect( 80, 60, 240, 180 ) ) );
	// Times 4 the left side runs from x = 84 to 80 beside a true edge at 80, so the error stays
	// within one scale step; the other three are off by as little.
	const auto left = RunCurve( CPoint( 21, 18 ), CPoint( 20, 57 ), 4 );
	const auto top = RunCurve( CPoint( 22, 16 ), CPoint( 77, 15 ), 4 );
	const auto right = RunCurve( CPoint( 79, 17 ), CPoint( 80, 58 ), 4 );
	const auto bottom = RunCurve( CPoint( 23, 60 ), CPoint( 78, 59 ), 4 );
	CSheetToPolygonConverter converter( image.Ptr(), 4.0 );
	converter.SetSides( Hypothesis( left.Ptr(), top.Ptr(), right.Ptr(), bottom.Ptr() ).Ptr() );
	// Sides must reach the image borders: as found, left and top begin at (84, 72) and (88, 64)
	// and do not touch, but once extended they cross.
	for( const Polyline* side : { &converter.LeftPoints, &converter.RightPoints } ) {
		ASSERT_GE( side->size(), 2u );
		EXPECT_EQ( side->front().y, 0 );
		EXPECT_EQ( side->back().y, 300 );
	}
	for( const Polyline* side : { &converter.TopPoints, &converter.BottomPoints } ) {
		ASSERT_GE( side->size(), 2u );
		EXPECT_EQ( side->front().x, 0 );
		EXPECT_EQ( side->back().x, 400 );
	}
	// Its corners are the fallbacks: where two sides do not meet, the sheet takes the image's own
	// corner.
	const Twk::CRect frame( 0, 0, 400, 300 );
	// The corners have to follow SetSides, which fills the side points, and precede GetPolygon,
	// which cuts the sides at them.
	converter.TopLeft = converter.FindCorner( converter.TopPoints, converter.LeftPoints, converter.AllowedRect, CPoint( frame.left, frame.top ) );
	converter.TopRight = converter.FindCorner( converter.TopPoints, converter.RightPoints, converter.AllowedRect, CPoint( frame.right, frame.top ) );
	converter.BottomLeft = converter.FindCorner( converter.BottomPoints, converter.LeftPoints, converter.AllowedRect, CPoint( frame.left, frame.bottom ) );
	converter.BottomRight =
		converter.FindCorner( converter.BottomPoints, converter.RightPoints, converter.AllowedRect, CPoint( frame.right, frame.bottom ) );
	// The edges lie between pixels: each corner within a pixel of the true one.
	const struct {
		CPoint Found;
		double X;
		double Y;
	} corners[] = { { converter.TopLeft, 79.5, 59.5 }, { converter.TopRight, 319.5, 59.5 }, { converter.BottomLeft, 79.5, 239.5 },
		{ converter.BottomRight, 319.5, 239.5 } };
	for( const auto& c : corners ) {
		// With an edge at 79.5 and whole-pixel corners, a tolerance of 1 admits just 79 and 80.
		EXPECT_LE( std::abs( c.Found.x - c.X ), 1.0 ) << c.Found.x << ", " << c.Found.y;
		EXPECT_LE( std::abs( c.Found.y - c.Y ), 1.0 ) << c.Found.x << ", " << c.Found.y;
	}
	Polyline polygon;
	converter.GetPolygon( polygon );
	ASSERT_GE( polygon.size(), 4u );
	EXPECT_EQ( polygon.front(), converter.TopLeft );

	EXPECT_INTERNAL_ERROR( CSheetToPolygonConverter( nullptr, 1.0 ) );
	EXPECT_INTERNAL_ERROR( converter.SetSides( nullptr ) );
	// One missing side is enough for SetSides to refuse the hypothesis.
	EXPECT_INTERNAL_ERROR( converter.SetSides( Hypothesis( left.Ptr(), top.Ptr(), nullptr, bottom.Ptr() ).Ptr() ) );
}

} // namespace
