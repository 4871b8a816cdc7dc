/*
 * Finds how many weighted points, and how much weight, lie between a corner of one set and a
 * corner of another along a line. The constructor does all the work: points with a finite position
 * and all corners become events, which are sorted by position and swept once, while each corner
 * copies the running count and weight. A query subtracts the previous corner's copy from the next
 * corner's. The sums exist only after this constructor has run, so every query defined here first
 * checks the flag it sets last.
 */
#include "image/crop/FeaturePointProjections.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

constexpr double InfinityTolerance = 1e-8;
// The position of a corner at infinity: before every point.
constexpr double InfinitePosition = std::numeric_limits<double>::lowest();

// Event kinds, in their order at equal positions: a previous corner, a
// point, a next corner.
enum TEventKind : int32_t {
	// These values do not give the tie order, since a next corner is 1 and a point is 2; sorting
	// has to go through KindOrder.
	EK_PreviousCorner = 0,
	EK_NextCorner = 1,
	EK_Point = 2
};

// Index refers to the input array that Kind selects: the points, the previous corners or the next
// corners.
struct CEvent {
	double Position = 0;
	int32_t Index = 0;
	int32_t Kind = 0;
};

int KindOrder( int32_t kind )
{
	switch( kind ) {
		case EK_PreviousCorner:
			return 0;
		case EK_Point:
			return 1;
		case EK_NextCorner:
			return 2;
		default:
			TWK_INTERNAL_ERROR( "unknown projection event" );
	}
}

double CornerPosition( const CFloatLine& line, const CHomogeneousPoint& corner )
{
	// Written as a negated comparison so that a NaN W, like a zero or negative one, also gives the
	// infinite position and never reaches the division.
	if( !( corner.W > InfinityTolerance ) ) {
		return InfinitePosition;
	}
	const double position = line.GetProjection( CFPoint( corner.X / corner.W, corner.Y / corner.W ) );
	// A NaN position would break the strict ordering that std::sort requires, so it must not leave
	// this function.
	return std::isfinite( position ) ? position : InfinitePosition;
}

void AppendCorners( const CFloatLine& line, const Twk::CArray<CHomogeneousPoint>& corners, int32_t kind, Twk::CArray<CEvent>& events )
{
	for( size_t i = 0; i < corners.size(); i++ ) {
		events.push_back( CEvent{ CornerPosition( line, corners[i] ), static_cast<int32_t>( i ), kind } );
	}
}

} // namespace

CFeaturePointProjections::CFeaturePointProjections( const CFloatLine& line, const Twk::CArray<CFeaturePoint>& points,
	const Twk::CArray<CHomogeneousPoint>& previous, const Twk::CArray<CHomogeneousPoint>& next )
{
	constexpr size_t MaxItems = static_cast<size_t>( INT32_MAX );
	TWK_ASSERT( points.size() <= MaxItems && previous.size() <= MaxItems && next.size() <= MaxItems );

	// One event per item, ordered along the line.
	Twk::CArray<CEvent> events;
	events.reserve( points.size() + previous.size() + next.size() );
	for( size_t i = 0; i < points.size(); i++ ) {
		const double position = line.GetProjection( CFPoint( points[i].X, points[i].Y ) );
		// A dropped point enters neither the running sums nor the totals, whereas a corner always
		// keeps an event because its array slot has to be filled.
		if( std::isfinite( position ) ) {
			events.push_back( CEvent{ position, static_cast<int32_t>( i ), EK_Point } );
		}
	}
	AppendCorners( line, previous, EK_PreviousCorner, events );
	AppendCorners( line, next, EK_NextCorner, events );
	std::sort( events.begin(), events.end(), []( const CEvent& a, const CEvent& b ) {
		if( a.Position != b.Position ) {
			return a.Position < b.Position;
		}
		// With a previous corner and a point both at 5, and a point and a next corner both at 10,
		// the previous corner copies 0 and the next corner copies 2, so both points count as
		// inside.
		const int orderA = KindOrder( a.Kind );
		const int orderB = KindOrder( b.Kind );
		// The index settles the remaining ties, so the floating-point weights are added in a fixed
		// order although std::sort is not stable.
		return orderA != orderB ? orderA < orderB : a.Index < b.Index;
	} );

	// Each corner takes the running count and weight of the points before it.
	previousCorners.assign( previous.size(), CCornerProjection() );
	nextCorners.assign( next.size(), CCornerProjection() );
	CCornerProjection running;
	for( const CEvent& event : events ) {
		switch( event.Kind ) {
			case EK_PreviousCorner:
				previousCorners[static_cast<size_t>( event.Index )] = running;
				break;
			case EK_NextCorner:
				nextCorners[static_cast<size_t>( event.Index )] = running;
				break;
			case EK_Point:
				running.Count++;
				running.Weight += points[static_cast<size_t>( event.Index )].Weight;
				break;
			default:
				TWK_INTERNAL_ERROR( "unknown projection event" );
		}
	}
	totalCount = running.Count;
	totalWeight = running.Weight;
	initialized = true;
}

void CFeaturePointProjections::CheckInitialized() const
{
	if( !initialized ) {
		TWK_INTERNAL_ERROR( "feature point projections that were not built" );
	}
}

int CFeaturePointProjections::GetInsideCount( int previous, int next ) const
{
	CheckInitialized();
	TWK_ASSERT( previous >= 0 && static_cast<size_t>( previous ) < previousCorners.size() );
	TWK_ASSERT( next >= 0 && static_cast<size_t>( next ) < nextCorners.size() );
	// When the next corner lies before the previous one the difference is negative, for example 2
	// - 5, and the answer is 0.
	return std::max( 0, nextCorners[static_cast<size_t>( next )].Count - previousCorners[static_cast<size_t>( previous )].Count );
}

double CFeaturePointProjections::GetInsideWeight( int previous, int next ) const
{
	CheckInitialized();
	TWK_ASSERT( previous >= 0 && static_cast<size_t>( previous ) < previousCorners.size() );
	TWK_ASSERT( next >= 0 && static_cast<size_t>( next ) < nextCorners.size() );
	return std::max( 0.0, nextCorners[static_cast<size_t>( next )].Weight - previousCorners[static_cast<size_t>( previous )].Weight );
}

int32_t CFeaturePointProjections::TotalCount() const
{
	CheckInitialized();
	return totalCount;
}

double CFeaturePointProjections::TotalWeight() const
{
	CheckInitialized();
	return totalWeight;
}

const Twk::CArray<CCornerProjection>& CFeaturePointProjections::PreviousCorners() const
{
	CheckInitialized();
	return previousCorners;
}

const Twk::CArray<CCornerProjection>& CFeaturePointProjections::NextCorners() const
{
	CheckInitialized();
	return nextCorners;
}

} // namespace Image
