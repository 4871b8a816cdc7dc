// The image level: the ring of step directions, their offsets, the weights of
// points, walks and the withdrawal of pixels.
#include "image/lines/ImageLevel.h"

#include "tests/lines/LineFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using Image::CImageLevel;
using Image::CImageSegment;
using Twk::CPoint;
using namespace LineTests;

// The position in the result is the direction's number k, so tests find a direction here and pass
// its index to Offsets, Weight or CImageSegment::Create.
Twk::CArray<CPoint> LevelDirections( const CImageLevel& level )
{
	Twk::CArray<CPoint> result;
	for( int k = 0; k < level.DirectionCount(); k++ ) {
		result.push_back( level.Direction( k ) );
	}
	return result;
}

// The directions depend on radius, slope limit and orientation, not on the picture, so a small
// flat image of zeros is enough to initialise the level.
Twk::CArray<CPoint> DirectionsOf( int radius, double slope, Image::TLineOrientation orientation )
{
	const auto flat = FlatDerivative( 8, 8, 0 );
	CImageLevel level;
	InitLevel( level, radius, slope, orientation, flat.Ptr(), flat.Ptr() );
	return LevelDirections( level );
}

bool Has( const Twk::CArray<CPoint>& points, const CPoint& point )
{
	return std::find( points.begin(), points.end(), point ) != points.end();
}

TEST( ImageLevelTest, RingOfRadiusOneIsTheEightNeighboursInOrder )
{
	// The order matters, since a direction is addressed by its index: first the axes, then the
	// diagonals. A diagonal is neither horizontal nor vertical, so the two narrower orientations
	// keep two directions each.
	const Twk::CArray<CPoint> expected = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 }, { 1, 1 }, { -1, 1 }, { 1, -1 }, { -1, -1 } };
	EXPECT_EQ( CImageLevel::BuildRing( 1 ), expected );
	EXPECT_EQ( DirectionsOf( 1, 1.0, Image::LO_Any ), expected );
	EXPECT_EQ( DirectionsOf( 1, 1.0, Image::LO_Horizontal ), ( Twk::CArray<CPoint>{ { 1, 0 }, { -1, 0 } } ) );
	EXPECT_EQ( DirectionsOf( 1, 1.0, Image::LO_Vertical ), ( Twk::CArray<CPoint>{ { 0, 1 }, { 0, -1 } } ) );
}

// Radius 22: 140 directions, half of them horizontal, none at 45 degrees;
// radius 27: 160, the four diagonals (+-19, +-19) only under any orientation.
TEST( ImageLevelTest, RingsOfRadius22And27 )
{
	// All is Horizontal + Vertical plus the diagonals: 70 + 70 + 0 = 140 for radius 22, 78 + 78 +
	// 4 = 160 for radius 27.
	struct CCase {
		int Radius;
		size_t All;
		size_t Horizontal;
		size_t Vertical;
	};
	for( const CCase& c : { CCase{ 22, 140, 70, 70 }, CCase{ 27, 160, 78, 78 } } ) {
		SCOPED_TRACE( c.Radius );
		const Twk::CArray<CPoint> all = DirectionsOf( c.Radius, 1.0, Image::LO_Any );
		const Twk::CArray<CPoint> horizontal = DirectionsOf( c.Radius, 1.0, Image::LO_Horizontal );
		const Twk::CArray<CPoint> vertical = DirectionsOf( c.Radius, 1.0, Image::LO_Vertical );
		EXPECT_EQ( all.size(), c.All );
		EXPECT_EQ( horizontal.size(), c.Horizontal );
		EXPECT_EQ( vertical.size(), c.Vertical );
		const auto diagonal = []( const CPoint& p ) { return std::abs( p.x ) == std::abs( p.y ); };
		// For radius 22 the length of (15, 15) is about 21.2 and that of (16, 16) about 22.6, so
		// both miss the range 21.5 to 22.5. For radius 27 the length of (19, 19) is about 26.9 and
		// fits.
		EXPECT_EQ( std::count_if( all.begin(), all.end(), diagonal ), c.Radius == 27 ? 4 : 0 );
		EXPECT_EQ( std::count_if( horizontal.begin(), horizontal.end(), diagonal ), 0 );
		EXPECT_EQ( std::count_if( vertical.begin(), vertical.end(), diagonal ), 0 );
		for( const CPoint& p : all ) {
			// The ring holds the vectors whose length is within half a pixel of the radius.
			// Doubling and squaring both sides keeps the test in whole numbers: (19, 19) gives
			// 2888, between 53 * 53 = 2809 and 55 * 55 = 3025.
			const int squared = 4 * ( p.x * p.x + p.y * p.y );
			EXPECT_TRUE( squared >= ( 2 * c.Radius - 1 ) * ( 2 * c.Radius - 1 ) && squared <= ( 2 * c.Radius + 1 ) * ( 2 * c.Radius + 1 ) );
		}
	}
	const Twk::CArray<CPoint> ring27 = DirectionsOf( 27, 1.0, Image::LO_Any );
	for( const CPoint& p : { CPoint( 19, 19 ), CPoint( -19, 19 ), CPoint( 19, -19 ), CPoint( -19, -19 ) } ) {
		EXPECT_TRUE( Has( ring27, p ) );
	}
}

TEST( ImageLevelTest, OffsetsRoundHalfUpAlongTheDirection )
{
	const auto flat = FlatDerivative( 8, 8, 0 );
	CImageLevel level;
	InitLevel( level, 22, 1.0, Image::LO_Any, flat.Ptr(), flat.Ptr() );
	const Twk::CArray<CPoint> directions = LevelDirections( level );
	const auto found = std::find( directions.begin(), directions.end(), CPoint( 21, 7 ) );
	// The index is computed from this iterator, so a missing direction must stop the test before
	// Offsets is called with a number out of range.
	ASSERT_NE( found, directions.end() );
	const Twk::CArray<CPoint>& offsets = level.Offsets( static_cast<int>( found - directions.begin() ) );
	// One offset for each step along the longer component, with the start included: 0 to 21.
	ASSERT_EQ( offsets.size(), 22u );
	const Twk::CArray<CPoint> start = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 2 } };
	EXPECT_TRUE( std::equal( start.begin(), start.end(), offsets.begin() ) );
	for( int i = 0; i <= 21; i++ ) {
		// round( 7 i / 21 ) half up.
		EXPECT_EQ( offsets[static_cast<size_t>( i )], CPoint( i, ( 2 * 7 * i + 21 ) / 42 ) );
	}
	// A negative component rounds half up too: (-21, -7) gives y = floor( -i / 3 + 1/2 ).
	const auto negative = std::find( directions.begin(), directions.end(), CPoint( -21, -7 ) );
	ASSERT_NE( negative, directions.end() );
	const Twk::CArray<CPoint>& back = level.Offsets( static_cast<int>( negative - directions.begin() ) );
	EXPECT_EQ( back[3], CPoint( -3, -1 ) );
	// floor( -2/3 + 1/2 ) = -1, whereas for i = 1 floor( -1/3 + 1/2 ) = 0. Division that cuts
	// toward zero would give 0 for both.
	EXPECT_EQ( back[2], CPoint( -2, -1 ) );
	EXPECT_EQ( back[1], CPoint( -1, 0 ) );
}

TEST( ImageLevelTest, SlopeLimitHalfKeepsOnlyGentleDirections )
{
	const Twk::CArray<CPoint> gentle = DirectionsOf( 22, 0.5, Image::LO_Any );
	EXPECT_TRUE( Has( gentle, CPoint( 21, 7 ) ) );
	// The limit itself is allowed: 10 / 20 is exactly 0.5. (19, 12) belongs to the full ring, as 4
	// * 505 = 2020 lies between 1849 and 2025, so its absence is due to the slope limit.
	EXPECT_TRUE( Has( gentle, CPoint( 20, 10 ) ) );
	EXPECT_FALSE( Has( gentle, CPoint( 19, 12 ) ) );
	for( const CPoint& p : gentle ) {
		// The shorter component is compared with the longer one, so the limit holds alike for
		// directions near either axis.
		EXPECT_LE( std::min( std::abs( p.x ), std::abs( p.y ) ) * 2, std::max( std::abs( p.x ), std::abs( p.y ) ) );
	}
	EXPECT_LT( gentle.size(), 140u );
}

TEST( ImageLevelTest, WeightIsTheGradientAcrossTheDirection )
{
	// Gradient (0, 40): a horizontal direction runs along the edge.
	const auto h = FlatDerivative( 40, 10, 0 );
	// The two images are the horizontal and the vertical derivative, in that order, and must be
	// equal in size.
	const auto v = FlatDerivative( 40, 10, 40 );
	CImageLevel level;
	InitLevel( level, 22, 1.0, Image::LO_Any, h.Ptr(), v.Ptr() );
	const Twk::CArray<CPoint> directions = LevelDirections( level );
	const int along = static_cast<int>( std::find( directions.begin(), directions.end(), CPoint( 22, 0 ) ) - directions.begin() );
	const int across = static_cast<int>( std::find( directions.begin(), directions.end(), CPoint( 0, 22 ) ) - directions.begin() );
	// |0 * 0 - 40 * 22| / 22 = 40; across the edge the cross product is 0.
	EXPECT_EQ( level.Weight( 3, 3, along ), 40 );
	EXPECT_EQ( level.Weight( 3, 3, across ), 0 );
	EXPECT_EQ( level.HorizontalGradient( 3, 3 ), 0 );
	EXPECT_EQ( level.VerticalGradient( 3, 3 ), 40 );
	const std::unique_ptr<CImageSegment> walk = CImageSegment::Create( level, CPoint( 2, 5 ), along, true );
	// The start and 22 steps make 23 points, from x = 2 to x = 24, well inside the width of 40.
	// Each weighs 40, so the mean is 40 as well.
	EXPECT_EQ( walk->PointCount(), 23 );
	EXPECT_EQ( walk->WeightSum(), 23 * 40 );
	EXPECT_DOUBLE_EQ( walk->MeanWeight(), 40.0 );
	EXPECT_TRUE( walk->IsOpenAtEnd() );
	EXPECT_TRUE( walk->IsOpenAtStart() );
	EXPECT_EQ( walk->FirstPoint(), CPoint( 2, 5 ) );
	EXPECT_EQ( walk->LastPoint(), CPoint( 24, 5 ) );
	// Without the start, from offset 1.
	EXPECT_EQ( CImageSegment::Create( level, CPoint( 2, 5 ), along, false )->FirstPoint(), CPoint( 3, 5 ) );
}

TEST( ImageLevelTest, WalksStopAtTheBorder )
{
	const auto flat = FlatDerivative( 30, 10, 20 );
	CImageLevel level;
	InitLevel( level, 22, 1.0, Image::LO_Any, flat.Ptr(), flat.Ptr() );
	const Twk::CArray<CPoint> directions = LevelDirections( level );
	const int right = static_cast<int>( std::find( directions.begin(), directions.end(), CPoint( 22, 0 ) ) - directions.begin() );
	const std::unique_ptr<CImageSegment> cut = CImageSegment::Create( level, CPoint( 20, 4 ), right, true );
	// From x = 20 the image of width 30 has room for x = 20 to 29, so 10 of the 23 points remain
	// and the walk is not open at its end.
	EXPECT_EQ( cut->PointCount(), 10 );
	EXPECT_FALSE( cut->IsOpenAtEnd() );
	// One start just past each side and two extreme ones. INT_MAX plus a step does not fit an int,
	// so a start must be found to lie outside before any offset is added to it.
	for( const CPoint start : { CPoint( -1, 4 ), CPoint( 30, 4 ), CPoint( 5, -1 ), CPoint( 5, 10 ), CPoint( INT_MAX, INT_MAX ), CPoint( INT_MIN, 0 ) } ) {
		const std::unique_ptr<CImageSegment> outside = CImageSegment::Create( level, start, right, true );
		EXPECT_TRUE( outside->IsEmpty() );
		EXPECT_FALSE( outside->IsOpenAtEnd() );
		// An empty walk has a mean of 0 and does not divide by its point count.
		EXPECT_EQ( outside->MeanWeight(), 0.0 );
	}
}

TEST( ImageLevelTest, ExcludedAndRestrictedPixelsWeighNothing )
{
	const auto flat = FlatDerivative( 40, 20, 30 );
	Twk::CPtr<Image::CRegionImpl> region = new Image::CRegionImpl;
	// The right and bottom edges are not part of the rectangle: it covers x from 10 to 19 and y
	// from 5 to 9, as in the condition below.
	region->AssignRect( Twk::CRect( 10, 5, 20, 10 ) );
	CImageLevel excluded;
	InitLevel( excluded, 22, 1.0, Image::LO_Any, flat.Ptr(), flat.Ptr() );
	excluded.ExcludeRegion( region.Ptr() );
	CImageLevel restricted;
	InitLevel( restricted, 22, 1.0, Image::LO_Any, flat.Ptr(), flat.Ptr() );
	restricted.RestrictToRegion( region.Ptr() );
	for( int y = 0; y < 20; y++ ) {
		for( int x = 0; x < 40; x++ ) {
			const bool inside = x >= 10 && x < 20 && y >= 5 && y < 10;
			// Every seventh direction, 20 of the 140, keeps the loop short. With equal gradients a
			// direction (d, d) would weigh 0 anywhere, but radius 22 has none; the nearest, (15,
			// 16), has a cross product of 30 over a length of about 21.9, still above 1.
			for( int k = 0; k < excluded.DirectionCount(); k += 7 ) {
				EXPECT_EQ( excluded.Weight( x, y, k ) == 0, inside );
				EXPECT_EQ( restricted.Weight( x, y, k ) == 0, !inside );
			}
		}
	}
	// A region reaching outside the image is cut to it.
	region->AssignRect( Twk::CRect( -100, -100, 1000, 3 ) );
	excluded.ExcludeRegion( region.Ptr() );
	// Excluding clears the gradients themselves and not just the weights. The cut rectangle covers
	// rows 0 to 2 across the full width, so row 3 keeps its 30.
	EXPECT_EQ( excluded.HorizontalGradient( 39, 2 ), 0 );
	EXPECT_EQ( excluded.HorizontalGradient( 39, 3 ), 30 );
}

TEST( ImageLevelTest, RefusesBrokenPreconditions )
{
	const auto flat = FlatDerivative( 8, 8, 0 );
	const auto other = FlatDerivative( 9, 8, 0 );
	const auto color = RasterImage( cv::Mat( 8, 8, CV_8UC3, cv::Scalar( 127, 127, 127 ) ) );
	CImageLevel level;
	// The four refused calls pass a missing derivative, derivatives of different widths, a
	// three-channel image and an orientation value that is not accepted.
	EXPECT_INTERNAL_ERROR( InitLevel( level, 22, 1.0, Image::LO_Any, nullptr, flat.Ptr() ) );
	EXPECT_INTERNAL_ERROR( InitLevel( level, 22, 1.0, Image::LO_Any, flat.Ptr(), other.Ptr() ) );
	EXPECT_INTERNAL_ERROR( InitLevel( level, 22, 1.0, Image::LO_Any, color.Ptr(), color.Ptr() ) );
	EXPECT_INTERNAL_ERROR( InitLevel( level, 22, 1.0, static_cast<Image::TLineOrientation>( 3 ), flat.Ptr(), flat.Ptr() ) );
	// A refused initialisation leaves the level uninitialised, and a region is then refused even
	// though it is not null.
	EXPECT_FALSE( level.IsInitialised() );
	Twk::CPtr<Image::CRegionImpl> region = new Image::CRegionImpl;
	EXPECT_INTERNAL_ERROR( level.ExcludeRegion( region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( level.RestrictToRegion( region.Ptr() ) );
	InitLevel( level, 22, 1.0, Image::LO_Any, flat.Ptr(), flat.Ptr() );
	// The level is initialised now, so the refusal can come from the null region alone.
	EXPECT_INTERNAL_ERROR( level.ExcludeRegion( nullptr ) );
	EXPECT_INTERNAL_ERROR( level.RestrictToRegion( nullptr ) );
}

} // namespace
