// Region outlines: the clockwise trace of a region's outer boundary and its
// reduction to a short polygon (distance subdivision, the start-vertex test,
// squared-off cut corners, flat and small-area vertex removal), and the row
// chains behind the region store's convex hull.
#include "image/regions/RegionSimplification.h"

#include "image/regions/LinesGeometry.h"
#include "image/regions/RegionImpl.h"

#include "core/drennix/geometry/Distance.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace Image {

namespace {

using Twk::CPoint;
using CPoints = Twk::CArray<CPoint>;

// Cut corners are edges shorter than this whose neighbours stand within the
// angle tolerance of a right angle.
constexpr double CutCornerMaxLength = 15.0;
constexpr double CutCornerAngleTolerance = 3.0;

// Neighbours of the boundary trace, counter-clockwise on the image from the left.
constexpr CPoint TraceSteps[8] = { { -1, 0 }, { -1, -1 }, { 0, -1 }, { 1, -1 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 } };

int64_t Cross( const CPoint& a, const CPoint& b, const CPoint& origin )
{
	const int64_t ax = int64_t{ a.x } - origin.x;
	const int64_t ay = int64_t{ a.y } - origin.y;
	const int64_t bx = int64_t{ b.x } - origin.x;
	const int64_t by = int64_t{ b.y } - origin.y;
	return ax * by - ay * bx;
}

// Distance from p to the line through a and b, or to a when they are equal.
double DistanceToLine( const CPoint& p, const CPoint& a, const CPoint& b )
{
	if( a == b ) {
		return Drennix::Geometry::Distance( p, a );
	}
	return std::fabs( static_cast<double>( Cross( a, b, p ) ) ) / Drennix::Geometry::Distance( a, b );
}

bool ContainsNeighbour( const Rgn::CRegion& region, const CPoint& pixel, const CPoint& step )
{
	const int64_t x = int64_t{ pixel.x } + step.x;
	const int64_t y = int64_t{ pixel.y } + step.y;
	if( x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX ) {
		return false;
	}
	return region.ContainsPoint( CPoint( static_cast<int>( x ), static_cast<int>( y ) ) );
}

// The outer boundary through the 8-neighbourhood, clockwise on the image from
// the leftmost pixel of the top row, ending with its first two points
// repeated; a pixel without neighbours gives itself alone.
void TraceOuterBoundary( const Rgn::CRegion& region, CPoints& outline )
{
	outline.clear();
	if( region.IsEmpty() ) {
		return;
	}
	const int top = region.GetBoundingRect().top;
	const CPoint start( region.Row( region.FindBand( top ) )[0].Start, top );
	if( !region.ContainsPoint( start ) ) {
		TWK_INTERNAL_ERROR( "the start pixel lies outside the region" );
	}
	outline.push_back( start );
	// The walk is a function of (pixel, direction): it cannot take more steps
	// than there are such states without repeating one.
	const int64_t maxPoints = 8 * static_cast<int64_t>( region.GetArea() ) + 8;
	CPoint current = start;
	int direction = 2;
	int misses = 0;
	for( ;; ) {
		if( !ContainsNeighbour( region, current, TraceSteps[direction] ) ) {
			direction = ( direction + 1 ) % 8;
			if( ++misses == 8 ) {
				return;
			}
			continue;
		}
		misses = 0;
		current = current + TraceSteps[direction];
		direction = ( direction + 6 ) % 8;
		outline.push_back( current );
		const size_t size = outline.size();
		if( size >= 3 && current == outline[1] && outline[size - 2] == start ) {
			return;
		}
		if( static_cast<int64_t>( size ) > maxPoints ) {
			TWK_INTERNAL_ERROR( "the boundary trace does not close" );
		}
	}
}

// Appends the points of outline[first + 1 .. last - 1] that lie farther than
// the tolerance from the chord of their part, in outline order.
void SubdivideByDistance( const CPoints& outline, int first, int last, double tolerance, CPoints& result )
{
	struct CTask {
		int First;
		int Last;
		bool IsAppend;
	};
	Twk::CArray<CTask> tasks{ { first, last, false } };
	while( !tasks.empty() ) {
		const CTask task = tasks.back();
		tasks.pop_back();
		if( task.IsAppend ) {
			result.push_back( outline[task.First] );
			continue;
		}
		if( task.Last - task.First < 2 ) {
			continue;
		}
		const CPoint& a = outline[task.First];
		const CPoint& b = outline[task.Last];
		int farthest = -1;
		double largest = tolerance;
		for( int k = task.First + 1; k < task.Last; k++ ) {
			const double distance = DistanceToLine( outline[k], a, b );
			if( distance > largest ) {
				largest = distance;
				farthest = k;
			}
		}
		if( farthest < 0 ) {
			continue;
		}
		// Run first..k, then append k, then k..last.
		tasks.push_back( { farthest, task.Last, false } );
		tasks.push_back( { farthest, farthest, true } );
		tasks.push_back( { task.First, farthest, false } );
	}
}

// Drops the start point when it lies within the tolerance of the line
// through its neighbours.
void TestStartVertex( CPoints& polygon, double tolerance )
{
	if( polygon.size() < 2 ) {
		return;
	}
	const CPoint& p0 = polygon.front();
	const CPoint& p1 = polygon[1];
	const CPoint& pn = polygon.back();
	const double distance = p1 == pn ? Drennix::Geometry::Distance( p0, p1 ) : DistanceToLine( p0, p1, pn );
	if( distance < tolerance ) {
		polygon.erase( polygon.begin() );
	}
}

// Replaces every short edge between two nearly perpendicular edges by the
// corner where those edges meet.
void SquareOffCutCorners( CPoints& polygon )
{
	const int n = static_cast<int>( polygon.size() );
	if( n == 0 ) {
		TWK_INTERNAL_ERROR( "no polygon to square off" );
	}
	const auto at = [&polygon, n]( int i ) -> const CPoint& { return polygon[static_cast<size_t>( ( i % n + n ) % n )]; };
	Twk::CArray<bool> isCut( static_cast<size_t>( n ) );
	for( int i = 0; i < n; i++ ) {
		const double angle = LinesGeometry::GetAngleBetweenSegments( at( i - 1 ), at( i ), at( i + 1 ), at( i + 2 ) );
		isCut[i] = Drennix::Geometry::Distance( at( i ), at( i + 1 ) ) < CutCornerMaxLength
			&& std::fabs( angle - 90.0 ) < CutCornerAngleTolerance;
	}
	CPoints squared;
	squared.reserve( static_cast<size_t>( n ) );
	for( int i = 0; i < n; i++ ) {
		if( isCut[( i + n - 1 ) % n] ) {
			continue;
		}
		squared.push_back( isCut[i] ? LinesGeometry::GetLinesIntersection( at( i - 1 ), at( i ), at( i + 1 ), at( i + 2 ) ) : at( i ) );
	}
	polygon.swap( squared );
}

// Removes, while at least 4 vertices remain, the vertex of least score that
// is below limit (the first in the order 1, 2, ..., n - 1, 0 on ties), and
// answers the scores removed through onRemove, which may stop the loop.
// score( previous, vertex, next ) depends on the three points only.
template<class TScore, class TScoreValue, class TOnRemove>
void RemoveVertices( CPoints& polygon, TScoreValue limit, TScore score, TOnRemove onRemove )
{
	if( polygon.size() < 4 ) {
		return;
	}
	Twk::CArray<TScoreValue> scores( polygon.size() );
	const auto scoreAt = [&polygon, &score]( size_t m ) {
		const size_t n = polygon.size();
		return score( polygon[( m + n - 1 ) % n], polygon[m], polygon[( m + 1 ) % n] );
	};
	for( size_t m = 0; m < polygon.size(); m++ ) {
		scores[m] = scoreAt( m );
	}
	while( polygon.size() >= 4 ) {
		const size_t n = polygon.size();
		size_t best = n;
		for( size_t j = 0; j < n; j++ ) {
			const size_t m = ( j + 1 ) % n;
			if( scores[m] < limit && ( best == n || scores[m] < scores[best] ) ) {
				best = m;
			}
		}
		if( best == n || !onRemove( scores[best] ) ) {
			return;
		}
		polygon.erase( polygon.begin() + static_cast<ptrdiff_t>( best ) );
		scores.erase( scores.begin() + static_cast<ptrdiff_t>( best ) );
		const size_t left = n - 1;
		scores[( best + left - 1 ) % left] = scoreAt( ( best + left - 1 ) % left );
		scores[best % left] = scoreAt( best % left );
	}
}

void RemoveFlatVertices( CPoints& polygon, double angleTolerance )
{
	RemoveVertices(
		polygon, angleTolerance,
		[]( const CPoint& previous, const CPoint& vertex, const CPoint& next ) {
			return LinesGeometry::GetAngleBetweenSegments( previous, vertex, vertex, next );
		},
		[]( double ) { return true; } );
}

void RemoveSmallAreaVertices( CPoints& polygon, int64_t budget )
{
	if( budget <= 0 ) {
		return;
	}
	// Candidates are measured against the first budget, the loop against what is left.
	RemoveVertices(
		polygon, budget,
		[]( const CPoint& previous, const CPoint& vertex, const CPoint& next ) {
			const int64_t cross = Cross( previous, next, vertex );
			return ( cross < 0 ? -cross : cross ) / 2;
		},
		[&budget]( int64_t area ) {
			if( budget <= 0 ) {
				return false;
			}
			budget -= area;
			return true;
		} );
}

// A run of rows with the same x on consecutive rows keeps its first and last point.
class CChainThinner {
public:
	explicit CChainThinner( Twk::CArray<CPoint>& chain ) : chain( chain ) {}

	void Add( int x, int firstRow, int lastRow )
	{
		if( hasPending && x == pendingX && static_cast<int64_t>( firstRow ) == static_cast<int64_t>( pendingLast ) + 1 ) {
			pendingLast = lastRow;
			return;
		}
		Flush();
		hasPending = true;
		pendingX = x;
		pendingFirst = firstRow;
		pendingLast = lastRow;
	}
	void Flush()
	{
		if( hasPending ) {
			chain.emplace_back( pendingX, pendingFirst );
			if( pendingLast != pendingFirst ) {
				chain.emplace_back( pendingX, pendingLast );
			}
		}
		hasPending = false;
	}

private:
	Twk::CArray<CPoint>& chain;
	bool hasPending = false;
	int pendingX = 0;
	int pendingFirst = 0;
	int pendingLast = 0;
};

} // namespace

void SimplifyRegion( const IRegion* region, double distanceTolerance, double angleTolerance, double areaFactor,
	Twk::CArray<Twk::CPoint>& polygon )
{
	if( region == nullptr ) {
		TWK_INTERNAL_ERROR( "no region to simplify" );
	}
	if( !polygon.empty() ) {
		TWK_INTERNAL_ERROR( "the output polygon is not empty" );
	}
	if( !( distanceTolerance > 0 ) || !( angleTolerance >= 0 ) || !( areaFactor >= 0 ) ) {
		TWK_INTERNAL_ERROR( "a tolerance out of range" );
	}
	const Rgn::CRegion& store = CRegionImpl::Of( region ).Region();
	CPoints outline;
	TraceOuterBoundary( store, outline );
	if( outline.size() <= 1 ) {
		// Empty, or a pixel with no neighbour: the pixel alone.
		polygon = outline;
		return;
	}
	outline.push_back( outline.front() );

	const double budget = std::round( static_cast<double>( store.GetArea() ) * areaFactor );
	CPoints result{ outline.front() };
	SubdivideByDistance( outline, 0, static_cast<int>( outline.size() ) - 1, distanceTolerance, result );
	TestStartVertex( result, distanceTolerance );
	SquareOffCutCorners( result );
	RemoveFlatVertices( result, angleTolerance );
	RemoveSmallAreaVertices( result, budget >= static_cast<double>( INT64_MAX ) ? INT64_MAX : static_cast<int64_t>( budget ) );
	RemoveFlatVertices( result, angleTolerance );
	polygon.swap( result );
}

void GetRegionHullChains( const Rgn::CRegion& region, Twk::CArray<Twk::CPoint>& left, Twk::CArray<Twk::CPoint>& right )
{
	if( region.IsEmpty() ) {
		TWK_INTERNAL_ERROR( "the hull chains of an empty region" );
	}
	left.clear();
	right.clear();
	CChainThinner leftChain( left );
	CChainThinner rightChain( right );
	for( int band = 0; band < region.BandCount(); band++ ) {
		if( region.IsRowEmpty( band ) ) {
			continue;
		}
		const Rgn::CInterval* row = region.Row( band );
		int count = 0;
		while( row[count + 1].End != Rgn::TerminatorEnd ) {
			count++;
		}
		const int firstRow = region.Bands()[band].Y;
		const int lastRow = region.Bands()[band + 1].Y - 1;
		leftChain.Add( row[0].Start, firstRow, lastRow );
		rightChain.Add( row[count].End - 1, firstRow, lastRow );
	}
	leftChain.Flush();
	rightChain.Flush();
	if( left.empty() || right.empty() ) {
		TWK_INTERNAL_ERROR( "a hull chain without points" );
	}
}

} // namespace Image
