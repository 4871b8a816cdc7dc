// Region shapes: the polygon fills on their worked examples and against exact
// point-in-polygon tests, the convex hull and minimum-area rectangle with
// their caches, and the 4-connected components and holes against a flood
// fill of the pixel model.
#include "image/regions/RegionImpl.h"
#include "tests/regions/RegionModel.h"
#include "tests/support/TestSupport.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using Image::CRegionImpl;
using Image::IRegion;
using RegionTest::CPixels;
using RegionTest::PixelsOf;
using RegionTest::RegionOf;
using Twk::CPoint;
using Twk::CPtr;
using Twk::CRect;

// Rows given as (y, start, end) runs.
struct CRun {
	// Start is included and End is not, so the run { 0, 0, 4 } covers x 0 to 3 on row 0.
	int Y;
	int Start;
	int End;
};

// Expands the runs into a set of (y, x) pairs. The row comes first, the reverse of CPoint's (x,
// y), so the set is ordered by rows and then by columns.
CPixels PixelsOfRuns( const std::vector<CRun>& runs )
{
	CPixels pixels;
	for( const CRun& run : runs ) {
		for( int x = run.Start; x < run.End; x++ ) {
			pixels.emplace( run.Y, x );
		}
	}
	return pixels;
}

// Sends the points through one of the two fills and returns the pixels set. The check on the
// region's form is an EXPECT because a fatal gtest assertion can't be used in a function that
// returns a value; a malformed region is reported and its pixels are still compared.
CPixels FilledPolygon( const std::vector<CPoint>& points, bool convex )
{
	CRegionImpl region;
	if( convex ) {
		region.AssignConvexPolygon( points.data(), static_cast<int>( points.size() ) );
	} else {
		region.AssignPolygon( points.data(), static_cast<int>( points.size() ) );
	}
	EXPECT_TRUE( RegionTest::IsWellFormed( region.Region() ) );
	return PixelsOf( region.Region() );
}

TEST( RegionShapesTest, PolygonFillsOfTheWorkedExamples )
{
	// Vertices are filled pixels themselves while run ends are exclusive, so an edge at x = 4
	// shows up as an end of 5.
	const struct {
		const char* Name;
		bool IsConvex;
		std::vector<CPoint> Points;
		std::vector<CRun> Rows;
	} cases[] = {
		{ "segment walked both ways", true, { { 0, 0 }, { 3, 1 } }, { { 0, 0, 4 }, { 1, 0, 4 } } },
		{ "convex triangle", true, { { 0, 0 }, { 4, 0 }, { 0, 4 } }, { { 0, 0, 5 }, { 1, 0, 4 }, { 2, 0, 3 }, { 3, 0, 2 }, { 4, 0, 1 } } },
		{ "one point", false, { { 3, 2 } }, { { 2, 3, 4 } } },
		{ "one row", false, { { 1, 5 }, { 6, 5 }, { 3, 5 } }, { { 5, 1, 7 } } },
		{ "square", false, { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 } }, { { 0, 0, 5 }, { 1, 0, 5 }, { 2, 0, 5 }, { 3, 0, 5 }, { 4, 0, 5 } } },
		{ "right triangle", false, { { 0, 0 }, { 4, 4 }, { 0, 4 } }, { { 0, 0, 1 }, { 1, 0, 2 }, { 2, 0, 3 }, { 3, 0, 4 }, { 4, 0, 5 } } },
		{ "triangle on a horizontal edge", false, { { 0, 0 }, { 4, 0 }, { 2, 4 } },
			{ { 0, 0, 5 }, { 1, 0, 5 }, { 2, 1, 4 }, { 3, 1, 4 }, { 4, 2, 3 } } },
		{ "notched square", false, { { 0, 0 }, { 6, 0 }, { 6, 6 }, { 3, 3 }, { 0, 6 } },
			{ { 0, 0, 7 }, { 1, 0, 7 }, { 2, 0, 7 }, { 3, 0, 7 }, { 4, 0, 3 }, { 4, 4, 7 }, { 5, 0, 2 }, { 5, 5, 7 }, { 6, 0, 1 }, { 6, 6, 7 } } },
		// The last point on the first row: the walk starts after the first point off it.
		{ "start on the top row", false, { { 4, 0 }, { 4, 4 }, { 0, 4 }, { 0, 0 } }, { { 0, 0, 5 }, { 1, 0, 5 }, { 2, 0, 5 }, { 3, 0, 5 }, { 4, 0, 5 } } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( FilledPolygon( c.Points, c.IsConvex ), PixelsOfRuns( c.Rows ) );
	}
}

TEST( RegionShapesTest, PolygonFillsRefuseWhatCannotBeFilled )
{
	CRegionImpl region;
	region.AssignRect( CRect( 0, 0, 3, 3 ) );
	const CPoint one[] = { { 1, 1 } };
	// One point is too few for the convex fill, though the general fill accepts it, as the "one
	// point" case shows.
	EXPECT_INTERNAL_ERROR( region.AssignConvexPolygon( one, 1 ) );
	EXPECT_INTERNAL_ERROR( region.AssignConvexPolygon( nullptr, 3 ) );
	// A filled pixel at INT_MAX would need an exclusive run end of INT_MAX + 1, which an int can't
	// hold.
	const CPoint atLimit[] = { { 0, 0 }, { INT_MAX, 0 } };
	EXPECT_INTERNAL_ERROR( region.AssignPolygon( atLimit, 2 ) );
	// The refused calls must leave the region as it was: the 3 by 3 rectangle with its 9 pixels.
	EXPECT_EQ( region.GetArea(), 9 );
	// No points is a valid input even with a null pointer, and it replaces the old rectangle with
	// the empty region.
	region.AssignPolygon( nullptr, 0 );
	EXPECT_TRUE( region.IsEmpty() );
}

// Exact tests of a lattice point against a polygon of integer vertices.
bool IsOnSegment( const CPoint& p, const CPoint& a, const CPoint& b )
{
	// The cross product is zero when p is on the line through a and b, and the box test then
	// limits it to the segment. For a = (0, 0) and b = (4, 4), both (2, 2) and (5, 5) give zero,
	// but (5, 5) is outside the box. Products are taken in 64 bits, but the differences are formed
	// in int first, so the coordinates must be near enough for those to fit.
	const int64_t cross = int64_t{ b.x - a.x } * ( p.y - a.y ) - int64_t{ b.y - a.y } * ( p.x - a.x );
	return cross == 0 && std::min( a.x, b.x ) <= p.x && p.x <= std::max( a.x, b.x ) && std::min( a.y, b.y ) <= p.y && p.y <= std::max( a.y, b.y );
}

// The modulo joins the last vertex back to the first, so the closing edge is tested as well.
bool IsOnOutline( const CPoint& p, const std::vector<CPoint>& polygon )
{
	for( size_t i = 0; i < polygon.size(); i++ ) {
		if( IsOnSegment( p, polygon[i], polygon[( i + 1 ) % polygon.size()] ) ) {
			return true;
		}
	}
	return false;
}

// Even-odd crossing number of a point off the outline.
bool IsInside( const CPoint& p, const std::vector<CPoint>& polygon )
{
	bool inside = false;
	for( size_t i = 0; i < polygon.size(); i++ ) {
		const CPoint& a = polygon[i];
		const CPoint& b = polygon[( i + 1 ) % polygon.size()];
		// A vertex exactly at p.y counts as not above it. An outline passing through such a vertex
		// is therefore counted once, and one that only touches the row there is counted twice or
		// not at all. Horizontal edges never qualify, so b.y - a.y is not zero below.
		if( ( a.y > p.y ) != ( b.y > p.y ) ) {
			// x of the crossing compared exactly: p.x < a.x + (b.x - a.x)(p.y - a.y) / (b.y - a.y).
			const int64_t lhs = int64_t{ p.x - a.x } * ( b.y - a.y );
			const int64_t rhs = int64_t{ b.x - a.x } * ( p.y - a.y );
			// Both sides were multiplied by b.y - a.y, so the comparison flips when the edge runs
			// towards smaller y. For a = (4, 0), b = (0, 4) and p = (1, 1), lhs is -12 and rhs is
			// -4: the crossing at x = 3 lies to the right of p and toggles the result.
			if( ( b.y > a.y ) ? lhs < rhs : lhs > rhs ) {
				inside = !inside;
			}
		}
	}
	return inside;
}

double DistanceToOutline( const CPoint& p, const std::vector<CPoint>& polygon )
{
	double best = INFINITY;
	for( size_t i = 0; i < polygon.size(); i++ ) {
		const CPoint& a = polygon[i];
		const CPoint& b = polygon[( i + 1 ) % polygon.size()];
		const double dx = b.x - a.x;
		const double dy = b.y - a.y;
		const double length = dx * dx + dy * dy;
		// t is the place of the nearest point along the edge, from 0 at a to 1 at b; clamping
		// keeps it on the segment. An edge of zero length takes t = 0, which avoids dividing by
		// zero and measures the distance to a.
		const double t = length == 0 ? 0 : std::clamp( ( ( p.x - a.x ) * dx + ( p.y - a.y ) * dy ) / length, 0.0, 1.0 );
		best = std::min( best, std::hypot( p.x - a.x - t * dx, p.y - a.y - t * dy ) );
	}
	return best;
}

bool SegmentsCross( const CPoint& a, const CPoint& b, const CPoint& c, const CPoint& d )
{
	// Returns only the sign of the turn from o over p to q: 1, 0 or -1. The products of two turns
	// below therefore can't overflow.
	const auto turn = []( const CPoint& o, const CPoint& p, const CPoint& q ) {
		const int64_t cross = int64_t{ p.x - o.x } * ( q.y - o.y ) - int64_t{ p.y - o.y } * ( q.x - o.x );
		return ( cross > 0 ) - ( cross < 0 );
	};
	const int d1 = turn( a, b, c );
	const int d2 = turn( a, b, d );
	const int d3 = turn( c, d, a );
	const int d4 = turn( c, d, b );
	// Each segment has the ends of the other strictly on opposite sides: a crossing at inner
	// points of both. A zero turn falls through to the end-point tests, which catch touching and
	// collinear overlap.
	if( d1 * d2 < 0 && d3 * d4 < 0 ) {
		return true;
	}
	return IsOnSegment( c, a, b ) || IsOnSegment( d, a, b ) || IsOnSegment( a, c, d ) || IsOnSegment( b, c, d );
}

bool IsSimple( const std::vector<CPoint>& polygon )
{
	const size_t n = polygon.size();
	for( size_t i = 0; i < n; i++ ) {
		for( size_t j = i + 1; j < n; j++ ) {
			// Neighbouring edges share a vertex and would always be reported as touching. Edges 0
			// and n - 1 are neighbours through the closing vertex. In a triangle all pairs are
			// neighbours, so only the loop below can reject it.
			if( j == i + 1 || ( i == 0 && j == n - 1 ) ) {
				continue;
			}
			if( SegmentsCross( polygon[i], polygon[( i + 1 ) % n], polygon[j], polygon[( j + 1 ) % n] ) ) {
				return false;
			}
		}
	}
	for( size_t i = 0; i < n; i++ ) {
		// Two equal vertices in a row make an edge of zero length, which the pair loop doesn't
		// look for between neighbours.
		if( polygon[i] == polygon[( i + 1 ) % n] ) {
			return false;
		}
	}
	return true;
}

// Every lattice point inside or on the outline is filled; every other filled
// pixel lies within reach of the outline (one pixel from the crossings of the
// scan lines, the diagonal of a pixel from a 4-connected outline walk).
void ExpectFillMatchesPolygon( const std::vector<CPoint>& polygon, const CPixels& filled, double reach )
{
	// The grid must hold the whole polygon with some margin, since pixels outside it are not
	// examined. The callers' vertices lie between 8 and 92: centre 50, radius at most 42.
	for( int y = 0; y < 100; y++ ) {
		for( int x = 0; x < 100; x++ ) {
			const CPoint p( x, y );
			const bool isIn = filled.count( { y, x } ) != 0;
			const bool onOutline = IsOnOutline( p, polygon );
			if( onOutline || IsInside( p, polygon ) ) {
				// A fatal failure leaves only this function, so one bad polygon gives one message
				// and the caller goes on to the next round.
				ASSERT_TRUE( isIn ) << "missing (" << x << ", " << y << ")";
			} else if( isIn ) {
				ASSERT_LT( DistanceToOutline( p, polygon ), reach ) << "stray (" << x << ", " << y << ")";
			}
		}
	}
}

TEST( RegionShapesTest, PolygonFillsAgreeWithExactPointTests )
{
	// The fixed seed makes a failing round repeatable. Each draw advances the same generator, so
	// adding or removing one changes all the rounds that follow.
	std::mt19937 random( 11 );
	int simple = 0;
	for( int round = 0; round < 400; round++ ) {
		// Star-shaped around (50, 50): angles sorted, radii random.
		const int n = 3 + static_cast<int>( random() % 10 );
		std::vector<double> angles( static_cast<size_t>( n ) );
		for( double& angle : angles ) {
			angle = std::uniform_real_distribution<double>( 0, 2 * M_PI )( random );
		}
		std::sort( angles.begin(), angles.end() );
		std::vector<CPoint> polygon;
		for( const double angle : angles ) {
			const double radius = 3 + static_cast<double>( random() % 40 );
			polygon.emplace_back( static_cast<int>( std::lround( 50 + radius * std::cos( angle ) ) ),
				static_cast<int>( std::lround( 50 + radius * std::sin( angle ) ) ) );
		}
		// Rounding to whole pixels can merge neighbouring vertices or make edges touch. The inside
		// test and the fill need not agree on such outlines, so they are skipped.
		if( !IsSimple( polygon ) ) {
			continue;
		}
		simple++;
		SCOPED_TRACE( round );
		ExpectFillMatchesPolygon( polygon, FilledPolygon( polygon, false ), 1.0 );
		// The hull of the points through the convex fill.
		const Drennix::Geometry::CPolygon hull = Drennix::Geometry::CreateConvexHull( polygon.data(), n );
		// Fewer than three hull vertices enclose no area, so there is no polygon to compare.
		if( hull.Size() >= 3 ) {
			const std::vector<CPoint> convex( hull.begin(), hull.end() );
			ExpectFillMatchesPolygon( convex, FilledPolygon( convex, true ), std::sqrt( 2.0 ) );
		}
	}
	// Keeps the test from passing by skipping: more than half of the 400 rounds must have produced
	// a simple polygon.
	EXPECT_GT( simple, 200 );
}

///////////////////////////////////////////////////////////////////////////////
// Hull and minimum-area rectangle

std::vector<CPoint> PixelPositions( const CPixels& pixels )
{
	std::vector<CPoint> points;
	for( const auto& [y, x] : pixels ) {
		// Swaps the (y, x) pair into CPoint's (x, y).
		points.emplace_back( x, y );
	}
	return points;
}

// Copies the hull into a std::vector so that it can be compared with the expected points in one
// step, including their order and the starting vertex.
std::vector<CPoint> HullOf( const Rgn::CRegion& region )
{
	Twk::CArray<CPoint> hull;
	region.GetConvexHull( hull );
	return std::vector<CPoint>( hull.begin(), hull.end() );
}

// Random pixel sets of a few blobs and specks, some reaching left of 0.
CPixels RandomPixels( std::mt19937& random )
{
	CPixels pixels;
	const int blobs = 1 + static_cast<int>( random() % 4 );
	for( int b = 0; b < blobs; b++ ) {
		// x0 runs from -10 to 29 and the width from 1 to 15, so pixels fall between x = -10 and
		// 43. Blobs may overlap and merge.
		const int x0 = static_cast<int>( random() % 40 ) - 10;
		const int y0 = static_cast<int>( random() % 30 );
		const int w = 1 + static_cast<int>( random() % 15 );
		const int h = 1 + static_cast<int>( random() % 15 );
		// Between 40 and 100 percent of a blob's pixels are set. Low values give specks and holes,
		// 100 a solid rectangle; a small blob may get no pixel at all, so callers must expect an
		// empty set.
		const int density = 40 + static_cast<int>( random() % 61 );
		for( int y = y0; y < y0 + h; y++ ) {
			for( int x = x0; x < x0 + w; x++ ) {
				if( static_cast<int>( random() % 100 ) < density ) {
					pixels.emplace( y, x );
				}
			}
		}
	}
	return pixels;
}

TEST( RegionShapesTest, HullIsTheHullOfAllPixelPositions )
{
	std::mt19937 random( 3 );
	for( int round = 0; round < 300; round++ ) {
		const CPixels pixels = RandomPixels( random );
		// The empty region is checked once after the loop instead.
		if( pixels.empty() ) {
			continue;
		}
		const std::vector<CPoint> positions = PixelPositions( pixels );
		const Drennix::Geometry::CPolygon expected = Drennix::Geometry::CreateConvexHull( positions.data(), static_cast<int>( positions.size() ) );
		EXPECT_EQ( HullOf( RegionOf( pixels ) ), std::vector<CPoint>( expected.begin(), expected.end() ) ) << "round " << round;
	}
	EXPECT_TRUE( HullOf( Rgn::CRegion() ).empty() );
}

TEST( RegionShapesTest, HullAndRectangleCachesFollowChanges )
{
	CRegionImpl region;
	region.AssignRect( CRect( 2, 3, 6, 5 ) );
	// The array starts with a stray point: a hull appended to it would have five points instead of
	// four.
	Twk::CArray<CPoint> hull{ CPoint( 9, 9 ) };
	region.GetConvexHull( hull );
	EXPECT_EQ( hull.size(), 4u );
	// The corners are pixel positions, not outer edges. The rectangle ends at x = 6 exclusive, so
	// its rightmost corner is at 5.
	EXPECT_EQ( region.GetMinAreaRect().Corners[2], CPoint( 5, 3 ) );
	// The added pixel (10, 3) lies outside the old hull, so a cached hull or rectangle that
	// outlived the change would lack it.
	region.Unite( CRect( 10, 3, 11, 4 ) );
	region.GetConvexHull( hull );
	EXPECT_TRUE( std::find( hull.begin(), hull.end(), CPoint( 10, 3 ) ) != hull.end() );
	EXPECT_GT( region.GetMinAreaRect().Corners[2].x, 5 );
	region.Offset( 100, 0 );
	region.GetConvexHull( hull );
	// The leftmost hull point was at x = 2 and must have moved with the region, to 2 + 100.
	EXPECT_EQ( std::min_element( hull.begin(), hull.end(), []( const CPoint& a, const CPoint& b ) { return a.x < b.x; } )->x, 102 );
	// A copy starts without the caches and agrees.
	const Rgn::CRegion copy( region.Region() );
	EXPECT_EQ( HullOf( copy ), std::vector<CPoint>( hull.begin(), hull.end() ) );
}

TEST( RegionShapesTest, MinAreaRectOfRectanglesAndOfTheEmptyRegion )
{
	CRegionImpl region;
	region.AssignRect( CRect( 3, 5, 10, 8 ) );
	const Image::CMinAreaRect rect = region.GetMinAreaRect();
	EXPECT_EQ( rect.Angle, 0 );
	// The rectangle covers x 3 to 9 and y 5 to 7. The corners start at the smallest x and greatest
	// y, go to the smallest y, and then continue around through the greatest x.
	EXPECT_EQ( rect.Corners[0], CPoint( 3, 7 ) );
	EXPECT_EQ( rect.Corners[1], CPoint( 3, 5 ) );
	EXPECT_EQ( rect.Corners[2], CPoint( 9, 5 ) );
	EXPECT_EQ( rect.Corners[3], CPoint( 9, 7 ) );

	region.AssignRect( CRect() );
	// The empty region has no hull to measure; it yields default points and a zero angle instead
	// of an error.
	const Image::CMinAreaRect empty = region.GetMinAreaRect();
	for( const CPoint& corner : empty.Corners ) {
		EXPECT_EQ( corner, CPoint() );
	}
	EXPECT_EQ( empty.Angle, 0 );

	// A single pixel: every corner on it.
	region.AssignRect( CRect( 4, 4, 5, 5 ) );
	for( const CPoint& corner : region.GetMinAreaRect().Corners ) {
		EXPECT_EQ( corner, CPoint( 4, 4 ) );
	}
}

// Multiplies two sides that meet at corner 1, which relies on the corners being stored in order
// around the rectangle.
double RectArea( const Image::CMinAreaRect& rect )
{
	const auto length = []( const CPoint& a, const CPoint& b ) { return std::hypot( b.x - a.x, b.y - a.y ); };
	return length( rect.Corners[0], rect.Corners[1] ) * length( rect.Corners[1], rect.Corners[2] );
}

TEST( RegionShapesTest, MinAreaRectOfATiltedBarFollowsItsDirection )
{
	// A bar 60 long and 6 wide at 30 degrees.
	const double a = M_PI / 6;
	// Maps u along the bar and v across it to a pixel, turned by 30 degrees about (100, 100). For
	// example, at( 60, 0 ) is (152, 130) and at( 0, 6 ) is (97, 105).
	const auto at = [a]( double u, double v ) {
		return CPoint( static_cast<int>( std::lround( 100 + u * std::cos( a ) - v * std::sin( a ) ) ),
			static_cast<int>( std::lround( 100 + u * std::sin( a ) + v * std::cos( a ) ) ) );
	};
	const CPoint bar[] = { at( 0, 0 ), at( 60, 0 ), at( 60, 6 ), at( 0, 6 ) };
	CRegionImpl region;
	region.AssignConvexPolygon( bar, 4 );
	const Image::CMinAreaRect rect = region.GetMinAreaRect();
	// The corners of the bar are rounded to whole pixels, which tilts its sides slightly, hence
	// the tolerance of 3 degrees.
	EXPECT_NEAR( rect.Angle, 30, 3 );
	EXPECT_GE( rect.Angle, 0 );
	EXPECT_LT( rect.Angle, 90 );
	const CRect bounds = region.GetBoundingRect();
	// The bar's corners span 55 by 35 pixels, so the limit is about 578 while the bar itself
	// covers about 360. An upright rectangle would fail. The 1 is subtracted because the corners
	// are pixel positions and the bounds are exclusive.
	EXPECT_LT( RectArea( rect ), 0.3 * ( bounds.Width() - 1 ) * ( bounds.Height() - 1 ) );
}

TEST( RegionShapesTest, MinAreaRectIsNoLargerThanAnyRotation )
{
	std::mt19937 random( 8 );
	for( int round = 0; round < 60; round++ ) {
		const CPixels pixels = RandomPixels( random );
		if( pixels.size() < 3 ) {
			continue;
		}
		const Rgn::CRegion region = RegionOf( pixels );
		const Image::CMinAreaRect best = region.GetMinAreaRect();
		double bestArea = 0;
		const std::vector<CPoint> hull = HullOf( region );
		// The best area is measured again from the angle, by the same function as the candidates,
		// rather than from the integer corners. The angle is stored in degrees and the function
		// takes radians.
		Rgn::CRegion::GetRectAtAngle( hull.data(), static_cast<int>( hull.size() ), best.Angle * M_PI / 180, bestArea );
		// A quarter turn gives the same rectangle with its sides swapped, so 0 to 89.75 degrees
		// covers all directions.
		for( double degrees = 0; degrees < 90; degrees += 0.25 ) {
			double area = 0;
			Rgn::CRegion::GetRectAtAngle( hull.data(), static_cast<int>( hull.size() ), degrees * M_PI / 180, area );
			// The small allowance absorbs floating-point error, including that of converting the
			// angle from degrees.
			ASSERT_LE( bestArea, area + 1e-6 ) << "round " << round << " at " << degrees;
		}
	}
}

///////////////////////////////////////////////////////////////////////////////
// Components and holes

// The 4-connected components of a pixel set by flood fill.
std::vector<CPixels> FloodComponents( const CPixels& pixels )
{
	std::vector<CPixels> components;
	// Holds the pixels not reached yet. A pixel is erased when it is pushed, not when it is
	// popped, so none can enter the stack twice.
	CPixels left = pixels;
	while( !left.empty() ) {
		CPixels component;
		std::vector<std::pair<int, int>> stack{ *left.begin() };
		left.erase( left.begin() );
		while( !stack.empty() ) {
			// The pair is copied, since pop_back destroys the element on the stack.
			const auto [y, x] = stack.back();
			stack.pop_back();
			component.emplace( y, x );
			for( const auto& next : { std::pair( y - 1, x ), std::pair( y + 1, x ), std::pair( y, x - 1 ), std::pair( y, x + 1 ) } ) {
				// The erase does two jobs: it tells whether the neighbour is set and unvisited,
				// and it marks it as visited.
				if( left.erase( next ) != 0 ) {
					stack.push_back( next );
				}
			}
		}
		components.push_back( component );
	}
	// Components are disjoint, so this orders them by their first pixel in row order. The
	// comparisons with Sorted() depend on it.
	std::sort( components.begin(), components.end() );
	return components;
}

// Keeps the order of the array, so a test can check the order itself or pass the result through
// Sorted() when only the contents matter.
std::vector<CPixels> PixelsOfAll( const Twk::CArray<CPtr<IRegion>>& regions )
{
	std::vector<CPixels> result;
	for( const CPtr<IRegion>& region : regions ) {
		EXPECT_TRUE( RegionTest::IsWellFormed( CRegionImpl::Of( region.Ptr() ).Region() ) );
		result.push_back( PixelsOf( CRegionImpl::Of( region.Ptr() ).Region() ) );
	}
	return result;
}

std::vector<CPixels> Sorted( std::vector<CPixels> sets )
{
	std::sort( sets.begin(), sets.end() );
	return sets;
}

// The holes of a pixel set: background components of the bounding box that
// touch none of its sides.
std::vector<CPixels> FloodHoles( const CPixels& pixels )
{
	if( pixels.empty() ) {
		return {};
	}
	int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
	for( const auto& [y, x] : pixels ) {
		left = std::min( left, x );
		right = std::max( right, x );
		top = std::min( top, y );
		bottom = std::max( bottom, y );
	}
	CPixels background;
	for( int y = top; y <= bottom; y++ ) {
		for( int x = left; x <= right; x++ ) {
			if( pixels.count( { y, x } ) == 0 ) {
				// The bounding box is enough: background that reaches the outside must touch one
				// of its sides. With 4-connected background, a diagonal gap between pixels does
				// not open a hole.
				background.emplace( y, x );
			}
		}
	}
	std::vector<CPixels> holes;
	// The components arrive sorted and are only filtered, so the holes are sorted too.
	for( const CPixels& component : FloodComponents( background ) ) {
		const bool touches = std::any_of( component.begin(), component.end(),
			[&]( const auto& p ) { return p.first == top || p.first == bottom || p.second == left || p.second == right; } );
		if( !touches ) {
			holes.push_back( component );
		}
	}
	return holes;
}

CPtr<IRegion> RegionObject( const CPixels& pixels )
{
	return CPtr<IRegion>( new CRegionImpl( RegionOf( pixels ) ) );
}

CPixels Ring()
{
	CPixels ring;
	for( int y = 0; y < 5; y++ ) {
		for( int x = 0; x < 5; x++ ) {
			if( x != 2 || y != 2 ) {
				ring.emplace( y, x );
			}
		}
	}
	return ring;
}

TEST( RegionShapesTest, RingHasOneComponentAndOneHole )
{
	const CPtr<IRegion> ring = RegionObject( Ring() );
	// The array starts with an unrelated region, which the call must replace rather than add to.
	Twk::CArray<CPtr<IRegion>> regions{ RegionObject( { { 9, 9 } } ) };
	ring->SplitIntoConnectedRegions( regions, 0 );
	EXPECT_EQ( PixelsOfAll( regions ), std::vector<CPixels>{ Ring() } );
	ring->GetHoles( regions, 0 );
	EXPECT_EQ( PixelsOfAll( regions ), ( std::vector<CPixels>{ { { 2, 2 } } } ) );
	// The limit is strict: the hole has an area of 1, which is not greater than 1, so it is
	// dropped.
	ring->GetHoles( regions, 1 );
	EXPECT_TRUE( regions.empty() );
	ring->FillHoles();
	EXPECT_TRUE( ring->IsRectangle() );
	EXPECT_EQ( ring->GetBoundingRect(), CRect( 0, 0, 5, 5 ) );
}

TEST( RegionShapesTest, CornerTouchingPixelsAreTwoComponentsWithoutHoles )
{
	const CPtr<IRegion> pair = RegionObject( { { 0, 0 }, { 1, 1 } } );
	Twk::CArray<CPtr<IRegion>> regions;
	pair->SplitIntoConnectedRegions( regions, 0 );
	EXPECT_EQ( PixelsOfAll( regions ), ( std::vector<CPixels>{ { { 0, 0 } }, { { 1, 1 } } } ) );
	// Each pixel is a component of area 1, so a limit of 1 removes both.
	pair->SplitIntoConnectedRegions( regions, 1 );
	EXPECT_TRUE( regions.empty() );
	// The two unset pixels of the 2 by 2 bounding box lie on its sides, so neither is a hole and
	// FillHoles must leave the area at 2.
	pair->GetHoles( regions, 0 );
	EXPECT_TRUE( regions.empty() );
	pair->FillHoles();
	EXPECT_EQ( pair->GetArea(), 2 );

	const CPtr<IRegion> empty( new CRegionImpl );
	empty->SplitIntoConnectedRegions( regions, 0 );
	EXPECT_TRUE( regions.empty() );
	empty->FillHoles();
	EXPECT_TRUE( empty->IsEmpty() );
}

TEST( RegionShapesTest, ComponentsKeepThePlaceOfTheirSurvivingRoot )
{
	// A right arm from row 0, a speck on row 1, a left arm from row 2, and a
	// bottom bar that meets the left arm first: the joined shape takes the left
	// arm's place, after the speck.
	CPixels shape;
	for( int y = 0; y < 6; y++ ) {
		shape.emplace( y, 10 );
	}
	for( int y = 2; y < 6; y++ ) {
		shape.emplace( y, 0 );
	}
	for( int x = 0; x <= 10; x++ ) {
		shape.emplace( 6, x );
	}
	CPixels all = shape;
	all.emplace( 1, 20 );
	Twk::CArray<CPtr<IRegion>> regions;
	RegionObject( all )->SplitIntoConnectedRegions( regions, 0 );
	// Compared without Sorted(), because the order is what is tested. Sorting would put the shape
	// first, as its pixel (0, 10) comes before (1, 20).
	EXPECT_EQ( PixelsOfAll( regions ), ( std::vector<CPixels>{ { { 1, 20 } }, shape } ) );
}

TEST( RegionShapesTest, ComponentsAndHolesAgreeWithFloodFill )
{
	std::mt19937 random( 5 );
	for( int round = 0; round < 300; round++ ) {
		// Empty sets are not skipped here: they must give no components and no holes, and stay
		// empty after filling.
		const CPixels pixels = RandomPixels( random );
		const CPtr<IRegion> region = RegionObject( pixels );
		const int minArea = static_cast<int>( random() % 3 );
		Twk::CArray<CPtr<IRegion>> regions;
		region->SplitIntoConnectedRegions( regions, minArea );
		std::vector<CPixels> expected;
		for( const CPixels& component : FloodComponents( pixels ) ) {
			// Mirrors the strict limit of the region code: with minArea 2, components of one or
			// two pixels go and those of three stay.
			if( static_cast<int>( component.size() ) > minArea ) {
				expected.push_back( component );
			}
		}
		// The expected list is already sorted, since leaving out components keeps the order of
		// FloodComponents.
		ASSERT_EQ( Sorted( PixelsOfAll( regions ) ), expected ) << "round " << round;

		region->GetHoles( regions, 0 );
		const std::vector<CPixels> holes = FloodHoles( pixels );
		ASSERT_EQ( Sorted( PixelsOfAll( regions ) ), holes ) << "round " << round;
		CPixels filled = pixels;
		for( const CPixels& hole : holes ) {
			filled.insert( hole.begin(), hole.end() );
		}
		// Comes last because it changes the region in place; the components and holes above must
		// be taken from the original pixels.
		region->FillHoles();
		ASSERT_EQ( PixelsOf( CRegionImpl::Of( region.Ptr() ).Region() ), filled ) << "round " << round;
	}
}

} // namespace
