#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/CropEstimatorWeights.h"
#include "image/crop/VanishingLineFinder.h"
#include "image/model/ImageInfo.h"
#include "image/regions/RegionImpl.h"

#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace CropTests;
using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;
using Image::CCropEstimatorColorsHelper;
using Image::CCropEstimatorDefaultSidesHelper;
using Image::CCropEstimatorGeometryHelper;
using Image::CCropEstimatorVanishingPointHelper;
using Image::CCropEstimatorWeightsHelper;
using Image::CSideSegments;

constexpr double Pi = std::numbers::pi;

// The rectangle x 10..110, y 20..220, each side given against its clockwise
// direction but the Right.
CSideSegments RectangleSegments()
{
	CSideSegments segments;
	segments[0] = { Segment( 10, 20, 10, 220 ) };
	segments[1] = { Segment( 110, 20, 10, 20 ) };
	segments[2] = { Segment( 110, 20, 110, 220 ) };
	segments[3] = { Segment( 10, 220, 110, 220 ) };
	return segments;
}

TEST( CropEstimatorGeometryTest, RectangleCornersAndAngles )
{
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( RectangleSegments() );
	const int combination[4] = { 0, 0, 0, 0 };
	std::array<CFPoint, 4> corners;
	geometry->GetCornersF( combination, corners );
	const CFPoint expected[4] = { { 10, 20 }, { 110, 20 }, { 110, 220 }, { 10, 220 } };
	std::array<Twk::CPoint, 4> rounded;
	geometry->GetCornersI( combination, rounded );
	for( int k = 0; k < 4; k++ ) {
		EXPECT_NEAR( corners[k].x, expected[k].x, 1e-9 );
		EXPECT_NEAR( corners[k].y, expected[k].y, 1e-9 );
		EXPECT_EQ( rounded[k], expected[k].Round() );
		EXPECT_NEAR( geometry->GetCornerAngle( k, 0, 0 ), Pi / 2, 1e-12 );
	}
	// Stored clockwise: Left bottom to top, Top left to right.
	EXPECT_EQ( geometry->GetSegment( 0, 0 ), Segment( 10, 220, 10, 20 ) );
	EXPECT_EQ( geometry->GetSegment( 1, 0 ), Segment( 10, 20, 110, 20 ) );
	EXPECT_EQ( geometry->GetSegment( 2, 0 ), Segment( 110, 20, 110, 220 ) );
	EXPECT_EQ( geometry->GetSegment( 3, 0 ), Segment( 110, 220, 10, 220 ) );
}

TEST( CropEstimatorGeometryTest, OrientationPerSide )
{
	struct CCase {
		int Side;
		CFSegment Given;
		CFSegment Stored;
	};
	const CCase cases[] = {
		{ 0, Segment( 5, 10, 6, 90 ), Segment( 6, 90, 5, 10 ) },
		{ 0, Segment( 6, 90, 5, 10 ), Segment( 6, 90, 5, 10 ) },
		{ 1, Segment( 90, 5, 10, 6 ), Segment( 10, 6, 90, 5 ) },
		{ 1, Segment( 10, 6, 90, 5 ), Segment( 10, 6, 90, 5 ) },
		{ 2, Segment( 95, 90, 94, 10 ), Segment( 94, 10, 95, 90 ) },
		{ 2, Segment( 94, 10, 95, 90 ), Segment( 94, 10, 95, 90 ) },
		{ 3, Segment( 10, 95, 90, 96 ), Segment( 90, 96, 10, 95 ) },
		{ 3, Segment( 90, 96, 10, 95 ), Segment( 90, 96, 10, 95 ) },
		// Equal coordinates along the side's direction: unchanged.
		{ 0, Segment( 5, 10, 9, 10 ), Segment( 5, 10, 9, 10 ) },
		{ 1, Segment( 10, 6, 10, 90 ), Segment( 10, 6, 10, 90 ) },
		{ 2, Segment( 94, 10, 99, 10 ), Segment( 94, 10, 99, 10 ) },
		{ 3, Segment( 10, 95, 10, 20 ), Segment( 10, 95, 10, 20 ) },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CCropEstimatorGeometryHelper::OrientSegment( c.Side, c.Given ), c.Stored ) << c.Side;
	}
	EXPECT_INTERNAL_ERROR( CCropEstimatorGeometryHelper::OrientSegment( 4, Segment( 0, 0, 1, 1 ) ) );
}

TEST( CropEstimatorGeometryTest, CornersAtInfinityHalfPixelsAndRanges )
{
	// The Top candidate 1 runs parallel to the Left one.
	CSideSegments segments = RectangleSegments();
	segments[1].push_back( Segment( 30, 20, 30, 120 ) );
	// Left x = -2.5 and Top y = 2.5 meet at (-2.5, 2.5).
	segments[0].push_back( Segment( -2.5, 300, -2.5, 0 ) );
	segments[1].push_back( Segment( 0, 2.5, 100, 2.5 ) );
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( segments );

	const int parallel[4] = { 0, 1, 0, 0 };
	std::array<CHomogeneousPoint, 4> corners;
	geometry->GetCorners( parallel, corners );
	EXPECT_EQ( corners[0].W, 0 );
	EXPECT_GT( corners[3].W, 0 );
	std::array<CFPoint, 4> points;
	std::array<Twk::CPoint, 4> rounded;
	EXPECT_INTERNAL_ERROR( geometry->GetCornersF( parallel, points ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCornersI( parallel, rounded ) );

	const int halves[4] = { 1, 2, 0, 0 };
	geometry->GetCornersI( halves, rounded );
	EXPECT_EQ( rounded[0], Twk::CPoint( -3, 3 ) );

	const int outside[4] = { 0, 3, 0, 0 };
	EXPECT_INTERNAL_ERROR( geometry->GetCorners( outside, corners ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCorner( 0, 2, 0 ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCorner( 0, 0, -1 ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCorner( 4, 0, 0 ) );
	EXPECT_INTERNAL_ERROR( geometry->GetSegment( 2, 1 ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCornerAngle( 3, 0, 2 ) );
	EXPECT_INTERNAL_ERROR( geometry->GetCorners( nullptr, corners ) );

	// A segment whose ends coincide, in a side whose neighbours are empty.
	CSideSegments degenerate;
	degenerate[2] = { Segment( 40, 40, 40, 40 ) };
	EXPECT_INTERNAL_ERROR( CCropEstimatorGeometryHelper{ degenerate } );
}

TEST( CropEstimatorGeometryTest, CornerAngleIsTheInnerAngleOfAClockwiseQuadrangle )
{
	// Top rises to the right by 30 degrees from a vertical Left, Bottom
	// parallel to it: 120 degrees at the top-left corner, 60 at the
	// bottom-left one.
	CSideSegments segments;
	segments[0] = { Segment( 0, 100, 0, 0 ) };
	segments[1] = { Segment( 0, 0, 100 * std::cos( Pi / 6 ), -100 * std::sin( Pi / 6 ) ) };
	segments[2] = { Segment( 200, -50, 200, 150 ) };
	segments[3] = { Segment( 200, 100 - 200 * std::tan( Pi / 6 ), 0, 100 ) };
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( segments );
	EXPECT_NEAR( geometry->GetCornerAngle( 0, 0, 0 ), 2 * Pi / 3, 1e-12 );
	EXPECT_NEAR( geometry->GetCornerAngle( 3, 0, 0 ), Pi / 3, 1e-12 );
}

TEST( CropEstimatorGeometryTest, DefaultSides )
{
	const auto sides = MakeSides( { { Candidate( { 10, 90 }, { 10, 10 } ), ImageEdge( { 0, 99 }, { 0, 0 } ) },
		{ ImageEdge( { 0, 0 }, { 99, 0 } ) },
		{ Candidate( { 90, 10 }, { 90, 90 } ) },
		{} } );
	const Twk::CPtr<CCropEstimatorDefaultSidesHelper> helper = new CCropEstimatorDefaultSidesHelper( sides.Ptr() );
	EXPECT_EQ( helper->GetIndex( 0 ), 1 );
	EXPECT_EQ( helper->GetIndex( 1 ), 0 );
	EXPECT_EQ( helper->GetIndex( 2 ), -1 );
	EXPECT_EQ( helper->GetIndex( 3 ), -1 );
	EXPECT_INTERNAL_ERROR( helper->GetIndex( 4 ) );

	EXPECT_INTERNAL_ERROR( CCropEstimatorDefaultSidesHelper{ nullptr } );
	const auto twoEdges = MakeSides( { {}, {}, { ImageEdge( { 99, 0 }, { 99, 99 } ), ImageEdge( { 98, 0 }, { 98, 99 } ) }, {} } );
	EXPECT_INTERNAL_ERROR( CCropEstimatorDefaultSidesHelper{ twoEdges.Ptr() } );
	const auto nullCandidate = MakeSides( { {}, {}, {}, { Twk::CPtr<IImageCurve>() } } );
	EXPECT_INTERNAL_ERROR( CCropEstimatorDefaultSidesHelper{ nullCandidate.Ptr() } );
}

// A horizontal pencil through (-400, 40) in a 200 x 100 image: members
// y = 40 + k (x + 400) cross x = 0 at 40 + 400 k and x = 199 at 40 + 599 k.
const CFloatLine HorizontalPencil( 599, -400, -599 * 40 + 400 * 40 );
// A vertical pencil through (60, -500): x = 60 + m (y + 500) crosses y = 0
// at 60 + 500 m and y = 99 at 60 + 599 m.
const CFloatLine VerticalPencil( 599, -500, -599 * 60 + 500 * 60 );

TEST( CropEstimatorVanishingPointTest, RecordsAndTheirConfidence )
{
	const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
	helper->StoreVanishingLine( HorizontalPencil, Image::VLK_Horizontal, 0.1 );
	EXPECT_EQ( helper->GetRecordCount(), 0 );
	helper->StoreVanishingLine( HorizontalPencil, Image::VLK_Horizontal, 0.11 );
	helper->StoreVanishingLine( VerticalPencil, Image::VLK_Vertical, 0.5 );
	ASSERT_EQ( helper->GetRecordCount(), 2 );
	EXPECT_TRUE( helper->GetRecord( 0 ).Horizontal );
	EXPECT_EQ( helper->GetRecord( 0 ).Confidence, 0.11 );
	EXPECT_FALSE( helper->GetRecord( 1 ).Horizontal );
	EXPECT_INTERNAL_ERROR( helper->GetRecord( 2 ) );
	EXPECT_INTERNAL_ERROR( helper->GetRecord( -1 ) );
	// The search runs once, on an image.
	EXPECT_INTERNAL_ERROR( helper->FindVanishingLines( GrayPage( 200, 100, []( int, int ) { return uint8_t( 0 ); } ).Ptr() ) );
	const Twk::CPtr<CCropEstimatorVanishingPointHelper> fresh = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
	EXPECT_INTERNAL_ERROR( fresh->FindVanishingLines( nullptr ) );
	// A blank page has no vanishing line.
	fresh->FindVanishingLines( GrayPage( 200, 100, []( int, int ) { return uint8_t( 0 ); } ).Ptr() );
	EXPECT_EQ( fresh->GetRecordCount(), 0 );
}

TEST( CropEstimatorVanishingPointTest, AngleTablesMeasureTheTurnFromThePredictedSlope )
{
	const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
	helper->StoreVanishingLine( HorizontalPencil, Image::VLK_Horizontal, 0.5 );
	helper->StoreVanishingLine( VerticalPencil, Image::VLK_Vertical, 0.5 );
	// Top: a member of the pencil, and a line through the same centre-line
	// point turned by 3 degrees. Bottom given right to left.
	const double k = 0.05;
	const double yc = 40 + k * 500;
	const double turned = std::tan( std::atan( k ) + 3 * Pi / 180 );
	const double m = -0.04;
	CSideSegments segments;
	segments[0] = { Segment( 60 + m * 600, 100, 60 + m * 500, 0 ) };
	segments[1] = { Segment( 0, 40 + k * 400, 150, 40 + k * 550 ), Segment( 0, yc - turned * 100, 200, yc + turned * 100 ) };
	segments[2] = { Segment( 100, 0, 110, 90 ) };
	segments[3] = { Segment( 180, 40 + k * 580, 20, 40 + k * 420 ) };
	helper->BuildAngleTables( segments );

	// The record spans x = 0 to 199 where the angles read it over the width:
	// a member of the pencil comes out within a few hundredths of a degree.
	EXPECT_NEAR( helper->GetAngle( 1, 0, 0 ), 0, 0.03 );
	EXPECT_NEAR( helper->GetAngle( 1, 0, 1 ), 3, 0.03 );
	EXPECT_NEAR( helper->GetAngle( 3, 0, 0 ), 0, 0.03 );
	EXPECT_NEAR( helper->GetAngle( 0, 1, 0 ), 0, 0.03 );
	EXPECT_GT( helper->GetAngle( 2, 1, 0 ), 1 );
	// Each record measures only its own family's sides.
	EXPECT_EQ( helper->GetAngle( 0, 0, 0 ), 0 );
	EXPECT_EQ( helper->GetAngle( 2, 0, 0 ), 0 );
	EXPECT_EQ( helper->GetAngle( 1, 1, 0 ), 0 );
	EXPECT_EQ( helper->GetAngle( 3, 1, 0 ), 0 );
	EXPECT_INTERNAL_ERROR( helper->GetAngle( 1, 2, 0 ) );
	EXPECT_INTERNAL_ERROR( helper->GetAngle( 1, 0, 2 ) );
	EXPECT_INTERNAL_ERROR( helper->GetAngle( 4, 0, 0 ) );
}

TEST( CropEstimatorVanishingPointTest, UnguardedDivisionsGiveNotANumber )
{
	// A = B: the predicted slope divides by 0; with the numerator 0 too (the
	// candidate crosses the centre line at -C / (A + B) = 0) the entry is NaN,
	// elsewhere 90 degrees from a level candidate.
	const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
	helper->StoreVanishingLine( CFloatLine( 1, 1, 0 ), Image::VLK_Horizontal, 0.5 );
	CSideSegments segments;
	segments[1] = { Segment( 0, 0, 200, 0 ), Segment( 0, 10, 200, 10 ) };
	helper->BuildAngleTables( segments );
	EXPECT_TRUE( std::isnan( helper->GetAngle( 1, 0, 0 ) ) );
	EXPECT_DOUBLE_EQ( helper->GetAngle( 1, 0, 1 ), 90 );
}

// Left x = 10, Top y = 20, Right x = 110, Bottom y = 220 in a 200 x 300 page,
// the Top a curve of points from x = 0 to 120 weighing 200, and an image edge
// in the Bottom list.
Twk::CPtr<Image::CSidesHypotheses> RectangleSides()
{
	return MakeSides( { { Candidate( { 10, 230 }, { 10, 10 } ) },
		{ Candidate( { 0, 20 }, { 120, 20 }, 200 ) },
		{ Candidate( { 110, 10 }, { 110, 230 } ) },
		{ Candidate( { 120, 220 }, { 0, 220 } ), ImageEdge( { 199, 299 }, { 0, 299 } ) } } );
}

TEST( CropEstimatorWeightsTest, PointsBetweenTheCorners )
{
	const auto sides = RectangleSides();
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( SegmentsOf( *sides ) );
	const Twk::CPtr<CCropEstimatorWeightsHelper> weights = new CCropEstimatorWeightsHelper( geometry.Ptr(), sides.Ptr() );
	const int combination[4] = { 0, 0, 0, 0 };
	// x = 10 to 110 of the Top: 101 points, each 200 (an unsigned byte).
	EXPECT_EQ( weights->GetInsidePointCount( combination, 1 ), 101 );
	EXPECT_EQ( weights->GetInsideWeight( combination, 1 ), 101 * 200.0 );
	EXPECT_EQ( weights->GetOutsideWeight( combination, 1 ), 20 * 200.0 );
	// The Left from y = 230 up to 10: 201 points between y = 220 and y = 20.
	EXPECT_EQ( weights->GetInsidePointCount( combination, 0 ), 201 );
	EXPECT_EQ( weights->GetOutsideWeight( combination, 0 ), 20 * 100.0 );

	// The image edge has no points to ask.
	EXPECT_FALSE( weights->GetProjections( 3, 1 ).IsInitialized() );
	const int edge[4] = { 0, 0, 0, 1 };
	EXPECT_INTERNAL_ERROR( weights->GetInsideWeight( edge, 3 ) );
	EXPECT_INTERNAL_ERROR( weights->GetInsidePointCount( edge, 3 ) );
	EXPECT_INTERNAL_ERROR( weights->GetOutsideWeight( edge, 3 ) );
	// The Left and Right still see the edge as a corner.
	EXPECT_EQ( weights->GetInsidePointCount( edge, 0 ), 211 );
	const int outside[4] = { 0, 0, 1, 0 };
	EXPECT_INTERNAL_ERROR( weights->GetInsideWeight( outside, 1 ) );
	EXPECT_INTERNAL_ERROR( weights->GetInsideWeight( outside, 2 ) );

	EXPECT_INTERNAL_ERROR( CCropEstimatorWeightsHelper( nullptr, sides.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CCropEstimatorWeightsHelper( geometry.Ptr(), nullptr ) );
}

TEST( CropEstimatorColorsTest, PagesAreReducedToAboutFiveHundredPixelsAround )
{
	const auto sides = MakeSides( { {}, {}, {}, {} } );
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( SegmentsOf( *sides ) );
	const Twk::CPtr<CCropEstimatorColorsHelper> colors =
		new CCropEstimatorColorsHelper( GrayPage( 3000, 2000, []( int, int ) { return uint8_t( 55 ); } ).Ptr(), geometry.Ptr(), sides.Ptr() );
	EXPECT_DOUBLE_EQ( colors->GetScale(), 0.1024 );
	const Twk::CPtr<Image::IImageInfo> info = colors->GetReducedImage()->GetImageInfo();
	EXPECT_EQ( info->GetWidth(), 307 );
	EXPECT_EQ( info->GetHeight(), 205 );
	// Gray darkness g becomes the colour 255 - g.
	EXPECT_EQ( colors->GetReducedImage()->GetColorType(), Image::ICT_Color );
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( colors->GetReducedImage() );
	EXPECT_EQ( reader->GetLine( 100 )[150], ( Image::CRGBColor{ 200, 200, 200 } ) );
	reader->ReleaseLine( 100 );

	EXPECT_INTERNAL_ERROR( CCropEstimatorColorsHelper( nullptr, geometry.Ptr(), sides.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CCropEstimatorColorsHelper( colors->GetReducedImage(), nullptr, sides.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CCropEstimatorColorsHelper( colors->GetReducedImage(), geometry.Ptr(), nullptr ) );
}

TEST( CropEstimatorColorsTest, BandsLieTwoToSixPixelsBesideTheSide )
{
	// A Top at y = 50 running right: inside rows 52 to 56, outside 44 to 48.
	const CFloatLine top( CFPoint( 0, 50 ), CFPoint( 10, 50 ) );
	const Twk::CSize size( 100, 80 );
	const Twk::CPtr<Image::IRegion> inside = CCropEstimatorColorsHelper::MakeBand( top, -2, -6, size );
	EXPECT_EQ( inside->GetBoundingRect(), Twk::CRect( 0, 52, 100, 57 ) );
	EXPECT_EQ( inside->GetArea(), 500 );
	const Twk::CPtr<Image::IRegion> outside = CCropEstimatorColorsHelper::MakeBand( top, 2, 6, size );
	EXPECT_EQ( outside->GetBoundingRect(), Twk::CRect( 0, 44, 100, 49 ) );
	// A steep Right from x = 30 to 31 running down: inside is to its left.
	const CFloatLine right( CFPoint( 30, 0 ), CFPoint( 31, 70 ) );
	EXPECT_EQ( CCropEstimatorColorsHelper::MakeBand( right, -2, -6, size )->GetBoundingRect(), Twk::CRect( 24, 0, 30, 80 ) );
	EXPECT_EQ( CCropEstimatorColorsHelper::MakeBand( right, 2, 6, size )->GetBoundingRect(), Twk::CRect( 32, 0, 38, 80 ) );
	// A side beyond the image has empty bands.
	EXPECT_TRUE( CCropEstimatorColorsHelper::MakeBand( CFloatLine( CFPoint( 0, -20 ), CFPoint( 10, -20 ) ), -2, -6, size )->IsEmpty() );
}

TEST( CropEstimatorColorsTest, BandSamplesByChannel )
{
	// 312 x 200 is its own reduced size. Blue is the row, green twice it,
	// red 255 minus it.
	const Twk::CPtr<Image::IImage> page = RgbImage( 312, 200, []( int, int y ) {
		return Image::CRGBColor{ uint8_t( y ), uint8_t( 2 * y ), uint8_t( 255 - y ) };
	} );
	// The Top at y = 100 with Left and Right candidates at x = 50 and 250, a
	// Left and a Right beyond the image, and a Left right of the Right.
	const auto sides = MakeSides( { { Candidate( { 50, 190 }, { 50, 10 } ), Candidate( { -500, 190 }, { -500, 10 } ), Candidate( { 280, 190 }, { 280, 10 } ) },
		{ Candidate( { 0, 100 }, { 311, 100 } ) },
		{ Candidate( { 250, 10 }, { 250, 190 } ), Candidate( { 900, 10 }, { 900, 190 } ) },
		{ Candidate( { 300, 180 }, { 10, 180 } ) } } );
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( SegmentsOf( *sides ) );
	const Twk::CPtr<CCropEstimatorColorsHelper> colors = new CCropEstimatorColorsHelper( page.Ptr(), geometry.Ptr(), sides.Ptr() );
	ASSERT_EQ( colors->GetScale(), 1 );
	const Image::CFeaturePointProjections& blue = colors->GetInside( 1, 0, 0 );
	// Rows 102 to 106 between x = 50 and 250.
	EXPECT_EQ( blue.GetInsideCount( 0, 0 ), 5 * 201 );
	EXPECT_DOUBLE_EQ( blue.GetInsideWeight( 0, 0 ) / blue.GetInsideCount( 0, 0 ), 104 );
	EXPECT_DOUBLE_EQ( colors->GetInside( 1, 0, 1 ).GetInsideWeight( 0, 0 ) / ( 5 * 201 ), 208 );
	EXPECT_DOUBLE_EQ( colors->GetInside( 1, 0, 2 ).GetInsideWeight( 0, 0 ) / ( 5 * 201 ), 151 );
	EXPECT_DOUBLE_EQ( colors->GetOutside( 1, 0, 0 ).GetInsideWeight( 0, 0 ) / colors->GetOutside( 1, 0, 0 ).GetInsideCount( 0, 0 ), 96 );
	// Corners beyond the band: the whole band, or nothing when they come in
	// the wrong order.
	EXPECT_EQ( blue.GetInsideCount( 1, 1 ), blue.TotalCount() );
	EXPECT_EQ( blue.TotalCount(), 5 * 312 );
	EXPECT_EQ( blue.GetInsideCount( 2, 0 ), 0 );
	EXPECT_EQ( blue.GetInsideWeight( 2, 0 ), 0.0 );
	const Image::CFeaturePointProjections& left = colors->GetInside( 0, 1, 0 );
	EXPECT_EQ( left.TotalCount(), 0 );
	EXPECT_EQ( left.GetInsideCount( 0, 0 ), 0 );
	EXPECT_INTERNAL_ERROR( colors->GetInside( 1, 1, 0 ) );
	EXPECT_INTERNAL_ERROR( colors->GetInside( 1, 0, 3 ) );
	EXPECT_INTERNAL_ERROR( colors->GetOutside( 4, 0, 0 ) );
}

TEST( CropEstimatorColorsTest, TheReducedPageIsReachedByPixelCentres )
{
	// 1536 x 512 reduces by a quarter: page point x becomes (x + 0.5) / 4 -
	// 0.5, so the Left at x = 101 and the Right at x = 1202 cross the Top at
	// 24.875 and 300.125, and the Top's band runs from column 25 to 300 (by
	// x / 4 it would start at 26); the Top at y = 200 becomes 49.625, its
	// inside band rows 52 to 56.
	const Twk::CPtr<Image::IImage> page = GrayPage( 1536, 512, []( int, int ) { return uint8_t( 0 ); } );
	const auto sides = MakeSides( { { Candidate( { 101, 400 }, { 101, 100 } ) }, { Candidate( { 0, 200 }, { 1535, 200 } ) },
		{ Candidate( { 1202, 100 }, { 1202, 400 } ) }, { Candidate( { 1400, 450 }, { 50, 450 } ) } } );
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( SegmentsOf( *sides ) );
	const Twk::CPtr<CCropEstimatorColorsHelper> colors = new CCropEstimatorColorsHelper( page.Ptr(), geometry.Ptr(), sides.Ptr() );
	ASSERT_EQ( colors->GetScale(), 0.25 );
	EXPECT_EQ( colors->GetInside( 1, 0, 0 ).TotalCount(), 5 * 384 );
	EXPECT_EQ( colors->GetInside( 1, 0, 0 ).GetInsideCount( 0, 0 ), 5 * 276 );
}

} // namespace
