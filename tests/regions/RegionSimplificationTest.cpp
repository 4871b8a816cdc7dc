// Region simplification and hull chains: the worked rectangles (corners, cut
// corners squared off or kept, the area budget), small and split regions,
// orientation on random shapes, the argument checks, and the thinned chains.
#include "image/regions/RegionImpl.h"
#include "image/regions/RegionSimplification.h"
#include "tests/regions/ForeignRegion.h"
#include "tests/regions/RegionModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Image::CRegionImpl;
using Image::SimplifyRegion;
using Twk::CPoint;
using Twk::CPtr;
using Twk::CRect;
using CPoints = std::vector<CPoint>;

CPoints Simplify( const CRegionImpl& region, double distance, double angle, double areaFactor )
{
	Twk::CArray<CPoint> polygon;
	SimplifyRegion( &region, distance, angle, areaFactor, polygon );
	return CPoints( polygon.begin(), polygon.end() );
}

// A width x height rectangle whose top-left corner is cut along the diagonal
// from (cut, 0) to (0, cut).
CRegionImpl CutRectangle( int width, int height, int cut )
{
	Twk::CArray<CRect> rows;
	for( int y = 0; y < height; y++ ) {
		rows.emplace_back( std::max( 0, cut - y ), y, width, y + 1 );
	}
	CRegionImpl region;
	region.AssignRects( rows );
	return region;
}

TEST( RegionSimplificationTest, RectanglesOfTheWorkedExamples )
{
	const struct {
		const char* Name;
		int Cut;
		double AreaFactor;
		CPoints Expected;
	} cases[] = {
		{ "corners clockwise from the top left", 0, 0, { { 0, 0 }, { 99, 0 }, { 99, 49 }, { 0, 49 } } },
		{ "a short cut squared off", 5, 0, { { 99, 0 }, { 99, 49 }, { 0, 49 }, { 0, 0 } } },
		{ "a long cut kept", 20, 0, { { 20, 0 }, { 99, 0 }, { 99, 49 }, { 0, 49 }, { 0, 20 } } },
		{ "a large budget leaves a triangle", 20, 10, {} },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPoints polygon = Simplify( CutRectangle( 100, 50, c.Cut ), 2, 10, c.AreaFactor );
		if( c.Expected.empty() ) {
			EXPECT_EQ( polygon.size(), 3u );
		} else {
			EXPECT_EQ( polygon, c.Expected );
		}
	}
}

TEST( RegionSimplificationTest, SmallEmptyAndSplitRegions )
{
	CRegionImpl region;
	EXPECT_TRUE( Simplify( region, 2, 10, 0 ).empty() );
	// A pixel without neighbours ends its trace at once.
	region.AssignRect( CRect( 7, 3, 8, 4 ) );
	EXPECT_EQ( Simplify( region, 2, 10, 0 ), ( CPoints{ { 7, 3 } } ) );
	// Two pixels side by side: within the tolerance only the start is left.
	region.AssignRect( CRect( 7, 3, 9, 4 ) );
	EXPECT_EQ( Simplify( region, 2, 10, 0 ), ( CPoints{ { 7, 3 } } ) );
	EXPECT_EQ( Simplify( region, 0.5, 10, 0 ), ( CPoints{ { 7, 3 }, { 8, 3 } } ) );
	// Only the piece that holds the top row's leftmost pixel is traced.
	region.AssignRect( CRect( 0, 0, 30, 20 ) );
	region.Unite( CRect( 50, 0, 90, 40 ) );
	EXPECT_EQ( Simplify( region, 2, 10, 0 ), ( CPoints{ { 0, 0 }, { 29, 0 }, { 29, 19 }, { 0, 19 } } ) );
	// A region reaching left of 0.
	region.AssignRect( CRect( -40, -5, -10, 5 ) );
	EXPECT_EQ( Simplify( region, 2, 10, 0 ), ( CPoints{ { -40, -5 }, { -11, -5 }, { -11, 4 }, { -40, 4 } } ) );
}

TEST( RegionSimplificationTest, PolygonsRunClockwiseInsideTheRegionsBounds )
{
	std::mt19937 random( 21 );
	for( int round = 0; round < 100; round++ ) {
		// An ellipse of random size, possibly with a bite out of it.
		const int rx = 5 + static_cast<int>( random() % 40 );
		const int ry = 5 + static_cast<int>( random() % 40 );
		RegionTest::CPixels pixels;
		for( int y = -ry; y <= ry; y++ ) {
			for( int x = -rx; x <= rx; x++ ) {
				if( static_cast<double>( x * x ) / ( rx * rx ) + static_cast<double>( y * y ) / ( ry * ry ) <= 1.0 && !( x > 0 && y > 0 && round % 2 == 0 ) ) {
					pixels.emplace( y + 100, x + 100 );
				}
			}
		}
		const CRegionImpl region( RegionTest::RegionOf( pixels ) );
		const double distance = 0.5 + static_cast<double>( random() % 4 );
		const CPoints polygon = Simplify( region, distance, static_cast<double>( random() % 20 ), 0 );
		ASSERT_GE( polygon.size(), 3u ) << "round " << round;
		int64_t twiceArea = 0;
		for( size_t i = 0; i < polygon.size(); i++ ) {
			const CPoint& a = polygon[i];
			const CPoint& b = polygon[( i + 1 ) % polygon.size()];
			twiceArea += int64_t{ a.x } * b.y - int64_t{ b.x } * a.y;
		}
		// Clockwise with y down: a positive shoelace sum.
		EXPECT_GT( twiceArea, 0 ) << "round " << round;
		const CRect bounds = region.GetBoundingRect();
		for( const CPoint& vertex : polygon ) {
			EXPECT_TRUE( vertex.x >= bounds.left - 15 && vertex.x < bounds.right + 15 && vertex.y >= bounds.top - 15 && vertex.y < bounds.bottom + 15 );
		}
	}
}

TEST( RegionSimplificationTest, ArgumentsAreChecked )
{
	CRegionImpl region;
	region.AssignRect( CRect( 0, 0, 10, 10 ) );
	Twk::CArray<CPoint> polygon;
	EXPECT_INTERNAL_ERROR( SimplifyRegion( nullptr, 2, 10, 0, polygon ) );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( &region, 0, 10, 0, polygon ) );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( &region, NAN, 10, 0, polygon ) );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( &region, 2, -1, 0, polygon ) );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( &region, 2, 10, -0.5, polygon ) );
	const CPtr<Image::IRegion> foreign( new RegionTest::CForeignRegion );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( foreign.Ptr(), 2, 10, 0, polygon ) );
	polygon.emplace_back( 1, 1 );
	EXPECT_INTERNAL_ERROR( SimplifyRegion( &region, 2, 10, 0, polygon ) );
	EXPECT_EQ( polygon.size(), 1u );
}

TEST( RegionSimplificationTest, HullChainsKeepTheEndsOfVerticalRuns )
{
	Twk::CArray<CPoint> left;
	Twk::CArray<CPoint> right;
	// A bar 3 wide and 40 high: the top and bottom of each side.
	Image::GetRegionHullChains( Rgn::CRegion( CRect( 5, 10, 8, 50 ) ), left, right );
	EXPECT_EQ( CPoints( left.begin(), left.end() ), ( CPoints{ { 5, 10 }, { 5, 49 } } ) );
	EXPECT_EQ( CPoints( right.begin(), right.end() ), ( CPoints{ { 7, 10 }, { 7, 49 } } ) );
	// Left of 0, with a widening and a gap of empty rows.
	Rgn::CRegion region( CRect( -20, 0, -10, 3 ) );
	region.Unite( CRect( -20, 3, -5, 4 ) );
	region.Unite( CRect( -20, 6, -10, 8 ) );
	Image::GetRegionHullChains( region, left, right );
	EXPECT_EQ( CPoints( left.begin(), left.end() ), ( CPoints{ { -20, 0 }, { -20, 3 }, { -20, 6 }, { -20, 7 } } ) );
	EXPECT_EQ( CPoints( right.begin(), right.end() ), ( CPoints{ { -11, 0 }, { -11, 2 }, { -6, 3 }, { -11, 6 }, { -11, 7 } } ) );
	// One row gives one point a chain.
	Image::GetRegionHullChains( Rgn::CRegion( CRect( 0, 0, 4, 1 ) ), left, right );
	EXPECT_EQ( CPoints( left.begin(), left.end() ), ( CPoints{ { 0, 0 } } ) );
	EXPECT_EQ( CPoints( right.begin(), right.end() ), ( CPoints{ { 3, 0 } } ) );
	EXPECT_INTERNAL_ERROR( Image::GetRegionHullChains( Rgn::CRegion(), left, right ) );
}

} // namespace
