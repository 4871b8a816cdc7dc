// Shape operations of the region store and the region object: convex and
// general polygon fills, the cached convex hull and minimum-area rectangle,
// the 4-connected components and the holes of a region.
#include "image/regions/RegionImpl.h"

#include "image/regions/ComponentStores.h"
#include "image/regions/RegionOperations.h"
#include "image/regions/RegionSimplification.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Rgn {

struct CRegion::CShapeCache {
	Drennix::Geometry::CPolygon Hull;
	CMinAreaRect MinAreaRect;
};

void CRegion::FreeShapeCache() noexcept
{
	delete shapeCache;
	shapeCache = nullptr;
}

CRegion::CShapeCache& CRegion::ShapeCache() const
{
	if( shapeCache == nullptr ) {
		shapeCache = new CShapeCache;
	}
	return *shapeCache;
}

namespace {

using Twk::CPoint;
using Twk::CRect;
using Drennix::Geometry::RoundToInt;

// Angles closer than a tenth of a degree to the last one tried give the same rectangle.
constexpr double MinAngleStep = 0.0017453292519943296;

// Saturates instead of overflowing for the rows of unbounded bands.
void AddArea( int64_t& total, int64_t rows, int64_t width )
{
	const __int128 sum = static_cast<__int128>( total ) + static_cast<__int128>( rows ) * width;
	total = sum > INT64_MAX ? INT64_MAX : static_cast<int64_t>( sum );
}

///////////////////////////////////////////////////////////////////////////////
// Polygon fills

// The pixel box of the points: right and bottom one past the largest coordinates.
CRect PolygonBox( const CPoint* points, int count )
{
	if( points == nullptr ) {
		TWK_INTERNAL_ERROR( "no polygon points" );
	}
	int left = INT_MAX;
	int top = INT_MAX;
	int right = INT_MIN;
	int bottom = INT_MIN;
	for( int i = 0; i < count; i++ ) {
		left = std::min( left, points[i].x );
		top = std::min( top, points[i].y );
		right = std::max( right, points[i].x );
		bottom = std::max( bottom, points[i].y );
	}
	// A box one past INT_MAX cannot be a region.
	if( right == INT_MAX || bottom == INT_MAX ) {
		TWK_INTERNAL_ERROR( "a polygon box of area below 1" );
	}
	return CRect( left, top, right + 1, bottom + 1 );
}

// The rows of the convex polygon: the span of every row between the
// leftmost and the rightmost pixel that the 4-connected outline visits.
void ConvexPolygonRects( const CPoint* points, int count, Twk::CArray<CRect>& rects )
{
	if( count < 2 ) {
		TWK_INTERNAL_ERROR( "a convex polygon of fewer than two points" );
	}
	const CRect box = PolygonBox( points, count );
	const int64_t height = int64_t{ box.bottom } - box.top;
	Twk::CArray<CInterval> spans( static_cast<size_t>( height ), CInterval{ INT_MAX, INT_MIN } );
	const auto visit = [&]( int64_t x, int64_t y ) {
		CInterval& span = spans[static_cast<size_t>( y - box.top )];
		span.Start = std::min( span.Start, static_cast<int>( x ) );
		span.End = std::max( span.End, static_cast<int>( x + 1 ) );
	};
	for( int i = 0; i < count; i++ ) {
		const CPoint& from = points[i];
		const CPoint& to = points[( i + 1 ) % count];
		const int64_t dx = std::abs( int64_t{ to.x } - from.x );
		const int64_t dy = std::abs( int64_t{ to.y } - from.y );
		const int64_t sx = to.x > from.x ? 1 : -1;
		const int64_t sy = to.y > from.y ? 1 : -1;
		int64_t err = dx - dy;
		int64_t x = from.x;
		int64_t y = from.y;
		// Exactly one coordinate changes a step: dx + dy steps reach the end.
		for( int64_t step = 0;; step++ ) {
			visit( x, y );
			if( step == dx + dy ) {
				break;
			}
			if( 2 * err > -dy ) {
				err -= dy;
				x += sx;
			} else {
				err += dx;
				y += sy;
			}
		}
	}
	rects.clear();
	rects.reserve( spans.size() );
	for( int64_t row = 0; row < height; row++ ) {
		const CInterval& span = spans[static_cast<size_t>( row )];
		if( span.Start > span.End ) {
			TWK_INTERNAL_ERROR( "a row of the polygon box that the outline never visits" );
		}
		const int y = static_cast<int>( box.top + row );
		rects.emplace_back( span.Start, y, span.End, y + 1 );
	}
}

int64_t FloorDivide( __int128 numerator, int64_t denominator )
{
	// The denominator is positive.
	__int128 quotient = numerator / denominator;
	if( numerator % denominator != 0 && numerator < 0 ) {
		quotient--;
	}
	return static_cast<int64_t>( quotient );
}

// The rows of a general polygon by scan lines: the even-odd interior between
// the crossings of the outline with each row, every pixel around an exact
// crossing and every vertex run on the row included.
void PolygonRects( const CPoint* points, int count, Twk::CArray<CRect>& rects )
{
	const CRect box = PolygonBox( points, count );
	rects.clear();
	if( box.Height() == 1 ) {
		rects.push_back( box );
		return;
	}
	const int last = count - 1;
	Twk::CArray<CInterval> spans;
	for( int y = box.top; y < box.bottom; y++ ) {
		spans.clear();
		// The walk starts after a point off the row, which becomes the previous point.
		CPoint previous = points[last];
		int index = 0;
		if( previous.y == y ) {
			while( index <= last && points[index].y == y ) {
				index++;
			}
			if( index > last ) {
				TWK_INTERNAL_ERROR( "every polygon point lies on one row" );
			}
			previous = points[index];
			index++;
		}
		bool isAbove = previous.y < y;
		while( index <= last ) {
			const CPoint& current = points[index];
			if( current.y == y ) {
				// The run of points on the row, followed cyclically, and the point after it.
				int least = current.x;
				int greatest = current.x;
				int end = index + 1;
				while( points[end % count].y == y ) {
					least = std::min( least, points[end % count].x );
					greatest = std::max( greatest, points[end % count].x );
					end++;
				}
				const CPoint& next = points[end % count];
				if( ( next.y < y ) != isAbove ) {
					spans.push_back( CInterval{ least, greatest + 1 } );
				} else {
					// The outline touches the row and turns back.
					rects.emplace_back( least, y, greatest + 1, y + 1 );
				}
				if( end > last ) {
					break;
				}
				previous = next;
				index = end + 1;
			} else if( ( current.y < y ) == isAbove ) {
				previous = current;
				index++;
			} else {
				// Edge current -> previous crosses the row at current.x + dx * (y - current.y) / dy.
				int64_t dy = int64_t{ previous.y } - current.y;
				__int128 numerator = static_cast<__int128>( int64_t{ previous.x } - current.x ) * ( int64_t{ y } - current.y );
				if( dy < 0 ) {
					dy = -dy;
					numerator = -numerator;
				}
				const int64_t floor = FloorDivide( numerator, dy );
				const int64_t ceil = numerator % dy == 0 ? floor : floor + 1;
				spans.push_back( CInterval{ static_cast<int>( current.x + floor ), static_cast<int>( current.x + ceil + 1 ) } );
				previous = current;
				index++;
			}
			isAbove = previous.y < y;
		}
		if( spans.size() % 2 != 0 ) {
			TWK_INTERNAL_ERROR( "a polygon row with an odd number of crossings" );
		}
		std::sort( spans.begin(), spans.end(), []( const CInterval& a, const CInterval& b ) {
			return ( int64_t{ a.Start } + a.End ) / 2 < ( int64_t{ b.Start } + b.End ) / 2;
		} );
		for( size_t k = 0; k < spans.size(); k += 2 ) {
			rects.emplace_back( spans[k].Start, y, spans[k + 1].End, y + 1 );
		}
	}
}

///////////////////////////////////////////////////////////////////////////////
// Components

// The 4-connected components of a store: every run of every band with the
// number of its component (numbered in the order in which their surviving
// roots were created), and each component's area and bounds.
struct CComponents {
	Twk::CArray<CLabelledRun> Runs;
	Twk::CArray<int> OfRun;
	Twk::CArray<int64_t> Areas;
	Twk::CArray<CRect> Bounds;
	int Count = 0;
};

void FindStoreComponents( const CRegion& region, CComponents& result )
{
	CRunLabeller labeller( 0, static_cast<size_t>( region.Intervals().Size() - region.BandCount() ) );
	for( int band = 0; band < region.BandCount(); band++ ) {
		const int top = region.Bands()[band].Y;
		const int bottom = region.Bands()[band + 1].Y;
		labeller.BeginRow();
		for( const CInterval* run = region.Row( band ); run->End != TerminatorEnd; run++ ) {
			labeller.AddRun( CLabelledRun{ top, bottom, run->Start, run->End } );
		}
	}
	result.Count = labeller.Finish();
	result.Runs = std::move( labeller.Runs() );
	result.OfRun = std::move( labeller.Components() );
	result.Areas.assign( static_cast<size_t>( result.Count ), 0 );
	result.Bounds.assign( static_cast<size_t>( result.Count ), CRect( INT_MAX, INT_MAX, INT_MIN, INT_MIN ) );
	for( size_t i = 0; i < result.Runs.size(); i++ ) {
		const CLabelledRun& run = result.Runs[i];
		const int component = result.OfRun[i];
		AddArea( result.Areas[component], int64_t{ run.Bottom } - run.Top, int64_t{ run.End } - run.Start );
		CRect& bounds = result.Bounds[component];
		bounds.left = std::min( bounds.left, run.Start );
		bounds.top = std::min( bounds.top, run.Top );
		bounds.right = std::max( bounds.right, run.End );
		bounds.bottom = std::max( bounds.bottom, run.Bottom );
	}
}

// The components for which keep( index ) holds, in component order.
template<class TKeep>
void CollectComponents( const CComponents& components, Twk::CArray<CRegion>& out, TKeep keep )
{
	Twk::CArray<int> renumbered( static_cast<size_t>( components.Count ), -1 );
	int kept = 0;
	for( int c = 0; c < components.Count; c++ ) {
		if( keep( c ) ) {
			renumbered[c] = kept++;
		}
	}
	Twk::CArray<int> ofRun( components.OfRun.size() );
	for( size_t i = 0; i < ofRun.size(); i++ ) {
		ofRun[i] = renumbered[components.OfRun[i]];
	}
	out.clear();
	out.reserve( static_cast<size_t>( kept ) );
	BuildComponentStores( components.Runs.data(), ofRun.data(), static_cast<int>( ofRun.size() ), kept,
		[&out]( int, CRegion&& region ) { out.push_back( std::move( region ) ); } );
}

// The background of the bounding rectangle and its components; false for an empty region.
bool FindBackgroundComponents( const CRegion& region, CComponents& background, CRect& bounds )
{
	if( region.IsEmpty() ) {
		return false;
	}
	bounds = region.GetBoundingRect();
	const CRegion outside = CRegion::CombineBands( CRegion( bounds ), region, RowSubtract );
	FindStoreComponents( outside, background );
	return true;
}

bool TouchesSide( const CRect& component, const CRect& bounds )
{
	return component.left == bounds.left || component.top == bounds.top || component.right == bounds.right
		|| component.bottom == bounds.bottom;
}

} // namespace

///////////////////////////////////////////////////////////////////////////////
// Hull and minimum-area rectangle

void CRegion::GetConvexHull( Twk::CArray<Twk::CPoint>& points ) const
{
	CShapeCache& cache = ShapeCache();
	if( !isConvexHullValid ) {
		Twk::CArray<CPoint> joined;
		if( !IsEmpty() ) {
			Twk::CArray<CPoint> left;
			Twk::CArray<CPoint> right;
			Image::GetRegionHullChains( *this, left, right );
			// Down the right chain, then up the left one.
			joined = right;
			if( !( left.back() == right.back() ) ) {
				joined.push_back( left.back() );
			}
			for( size_t k = left.size() - 1; k-- > 1; ) {
				joined.push_back( left[k] );
			}
			if( left.size() > 1 && !( left.front() == right.front() ) ) {
				joined.push_back( left.front() );
			}
		}
		Drennix::Geometry::CreateConvexHull( cache.Hull, joined.data(), static_cast<int>( joined.size() ) );
		isConvexHullValid = true;
	}
	points.assign( cache.Hull.begin(), cache.Hull.end() );
}

CMinAreaRect CRegion::GetRectAtAngle( const Twk::CPoint* points, int count, double angle, double& area )
{
	TWK_ASSERT( count >= 1 && points != nullptr );
	const double c = std::cos( angle );
	const double s = std::sin( angle );
	double minU = INFINITY;
	double maxU = -INFINITY;
	double minV = INFINITY;
	double maxV = -INFINITY;
	for( int i = 0; i < count; i++ ) {
		const double u = points[i].x * c + points[i].y * s;
		const double v = points[i].y * c - points[i].x * s;
		minU = std::min( minU, u );
		maxU = std::max( maxU, u );
		minV = std::min( minV, v );
		maxV = std::max( maxV, v );
	}
	const auto corner = [c, s]( double u, double v ) { return CPoint( RoundToInt( u * c - v * s ), RoundToInt( u * s + v * c ) ); };
	CMinAreaRect rect;
	rect.Corners[0] = corner( minU, maxV );
	rect.Corners[1] = corner( minU, minV );
	rect.Corners[2] = corner( maxU, minV );
	rect.Corners[3] = corner( maxU, maxV );
	rect.Angle = angle * 180 / std::numbers::pi;
	area = ( maxU - minU ) * ( maxV - minV );
	return rect;
}

CMinAreaRect CRegion::GetMinAreaRect() const
{
	CShapeCache& cache = ShapeCache();
	if( isMinAreaRectValid ) {
		return cache.MinAreaRect;
	}
	Twk::CArray<CPoint> hull;
	GetConvexHull( hull );
	const int n = static_cast<int>( hull.size() );
	constexpr double pi = std::numbers::pi;
	// Each edge direction taken modulo a right angle, as the least of its four
	// turns by multiples of a right angle that lies in [0, pi].
	Twk::CArray<double> angles;
	angles.reserve( hull.size() );
	for( int i = 0; i < n; i++ ) {
		const CPoint& a = hull[i];
		const CPoint& b = hull[( i + 1 ) % n];
		const double direction = std::atan2( static_cast<double>( int64_t{ b.y } - a.y ), static_cast<double>( int64_t{ b.x } - a.x ) );
		const auto wrap = []( double value ) { return value < -pi ? value + 2 * pi : value > pi ? value - 2 * pi : value; };
		const double candidates[4] = { direction, wrap( direction - pi / 2 ), wrap( direction + pi / 2 ), wrap( direction - pi ) };
		double chosen = pi;
		for( const double candidate : candidates ) {
			if( candidate >= 0 && candidate <= pi ) {
				chosen = std::min( chosen, candidate );
			}
		}
		angles.push_back( chosen );
	}
	std::sort( angles.begin(), angles.end() );
	CMinAreaRect best;
	double bestArea = INFINITY;
	double lastTried = 2 * pi;
	for( const double angle : angles ) {
		if( std::fabs( angle - lastTried ) > MinAngleStep ) {
			double area = 0;
			const CMinAreaRect rect = GetRectAtAngle( hull.data(), n, angle, area );
			if( area < bestArea ) {
				best = rect;
				bestArea = area;
			}
			lastTried = angle;
		}
	}
	cache.MinAreaRect = best;
	isMinAreaRectValid = true;
	return best;
}

///////////////////////////////////////////////////////////////////////////////
// Components and holes

void CRegion::FindComponents( Twk::CArray<CRegion>& components, int minArea ) const
{
	CComponents found;
	FindStoreComponents( *this, found );
	CollectComponents( found, components, [&found, minArea]( int c ) { return found.Areas[c] > minArea; } );
}

void CRegion::FindHoles( Twk::CArray<CRegion>& holes, int minArea ) const
{
	CComponents background;
	CRect bounds;
	if( !FindBackgroundComponents( *this, background, bounds ) ) {
		holes.clear();
		return;
	}
	CollectComponents( background, holes,
		[&]( int c ) { return background.Areas[c] > minArea && !TouchesSide( background.Bounds[c], bounds ); } );
}

void CRegion::FillHoles()
{
	CComponents background;
	CRect bounds;
	if( !FindBackgroundComponents( *this, background, bounds ) ) {
		return;
	}
	// All holes in one store, their runs in band order.
	Twk::CArray<int> holeRuns;
	for( size_t i = 0; i < background.Runs.size(); i++ ) {
		if( !TouchesSide( background.Bounds[background.OfRun[i]], bounds ) ) {
			holeRuns.push_back( static_cast<int>( i ) );
		}
	}
	if( holeRuns.empty() ) {
		return;
	}
	CRegion holes;
	BuildRunsStore( background.Runs.data(), holeRuns.data(), static_cast<int>( holeRuns.size() ), holes );
	Unite( holes );
}

} // namespace Rgn

namespace Image {

void CRegionImpl::AssignConvexPolygon( const Twk::CPoint* points, int count )
{
	Twk::CArray<Twk::CRect> rects;
	Rgn::ConvexPolygonRects( points, count, rects );
	region.AssignRects( rects );
}

void CRegionImpl::AssignPolygon( const Twk::CPoint* points, int count )
{
	if( count == 0 ) {
		region.AssignRect( Twk::CRect() );
		return;
	}
	TWK_ASSERT( count > 0 );
	Twk::CArray<Twk::CRect> rects;
	Rgn::PolygonRects( points, count, rects );
	region.AssignRects( rects );
}

void CRegionImpl::GetConvexHull( Twk::CArray<Twk::CPoint>& points ) const
{
	region.GetConvexHull( points );
}

CMinAreaRect CRegionImpl::GetMinAreaRect() const
{
	return region.GetMinAreaRect();
}

namespace {

void AppendRegionObjects( Twk::CArray<Rgn::CRegion>& stores, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	regions.reserve( stores.size() );
	for( Rgn::CRegion& store : stores ) {
		regions.push_back( Twk::CPtr<IRegion>( new CRegionImpl( std::move( store ) ) ) );
	}
}

} // namespace

void CRegionImpl::SplitIntoConnectedRegions( Twk::CArray<Twk::CPtr<IRegion>>& regions, int minArea ) const
{
	regions.clear();
	Twk::CArray<Rgn::CRegion> components;
	region.FindComponents( components, minArea );
	AppendRegionObjects( components, regions );
}

void CRegionImpl::GetHoles( Twk::CArray<Twk::CPtr<IRegion>>& holes, int minArea ) const
{
	holes.clear();
	Twk::CArray<Rgn::CRegion> found;
	region.FindHoles( found, minArea );
	AppendRegionObjects( found, holes );
}

void CRegionImpl::FillHoles()
{
	region.FillHoles();
}

} // namespace Image
