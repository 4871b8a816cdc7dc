// Segment tests, intersections and distances.
#include "core/drennix/geometry/Segment.h"

#include "core/drennix/geometry/ExactArithmetic.h"

#include <cstddef>

namespace Drennix::Geometry {

namespace {

// Closed intervals [min(a0, a1), max(a0, a1)] and [min(b0, b1), max(b0, b1)] overlap (touching counts).
template<class T>
bool ProjectionsOverlap( T a0, T a1, T b0, T b1 )
{
	// The larger lower end must not exceed the smaller upper end. For [1, 4] and [4, 6] this
	// compares 4 <= 4, so touching counts.
	return Max( Min( a0, a1 ), Min( b0, b1 ) ) <= Min( Max( a0, a1 ), Max( b0, b1 ) );
}

// Both values on one side, strictly.
template<class T>
bool OnOneSide( T v1, T v2 )
{
	// A zero on either side makes this false, so an end lying exactly on the other segment's line
	// does not rule out an intersection.
	return ( v1 < 0 && v2 < 0 ) || ( v1 > 0 && v2 > 0 );
}

// The smallest value; the earliest one on ties.
template<class T, size_t Count>
T Smallest( const T ( &values )[Count] )
{
	T best = values[0];
	for( const T& value : values ) {
		if( value < best ) {
			best = value;
		}
	}
	return best;
}

} // namespace

bool HasIntersection( const CFSegment& segment, const CFloatLine& line )
{
	const double s = line.GetSignedDistance( segment.Start() );
	if( Abs( s ) < SideTolerance ) {
		return true;
	}
	const double e = line.GetSignedDistance( segment.End() );
	if( Abs( e ) < SideTolerance ) {
		return true;
	}
	// Both distances are at least the tolerance in size here, so the product cannot underflow to
	// zero and its sign tells whether the ends lie on opposite sides.
	return s * e < 0;
}

bool GetIntersection( const CFSegment& segment, const CFloatLine& line, CFPoint& point )
{
	if( !HasIntersection( segment, line ) ) {
		return false;
	}
	const CHomogeneousPoint crossing = GetIntersection( CFloatLine( segment.Start(), segment.End() ), line );
	// The segment is known to meet the line, so a crossing at infinity means that it runs along
	// the line, and its midpoint stands for all the common points.
	point = crossing.IsInfinite() ? segment.GetCenter() : crossing.ToPoint();
	return true;
}

bool HasIntersection( const CFSegment& s1, const CFSegment& s2 )
{
	// Ends that agree within the point tolerance are accepted first, because the comparisons below
	// have no tolerance and could reject a gap of 1e-9.
	if( IsEqual( s2.Start(), s1.Start() ) || IsEqual( s2.End(), s1.End() ) || IsEqual( s2.End(), s1.Start() )
		|| IsEqual( s2.Start(), s1.End() ) )
	{
		return true;
	}
	// This is what separates segments on one line, where all the cross products below are zero.
	// For (0, 0)-(1, 0) and (2, 0)-(3, 0) the x test compares 2 <= 1 and fails.
	if( !ProjectionsOverlap( s1.Start().x, s1.End().x, s2.Start().x, s2.End().x )
		|| !ProjectionsOverlap( s1.Start().y, s1.End().y, s2.Start().y, s2.End().y ) )
	{
		return false;
	}
	const CFVector d1 = s1.Direction();
	if( OnOneSide( CrossProduct( d1, CFVector( s1.Start(), s2.Start() ) ), CrossProduct( d1, CFVector( s1.Start(), s2.End() ) ) ) ) {
		return false;
	}
	// The test is needed both ways. The ends of (3, 6)-(10, 3) lie on both sides of the line
	// through (0, 0)-(4, 4), yet the lines cross at x = 5.1, beyond that segment; only this second
	// test finds it.
	const CFVector d2 = s2.Direction();
	return !OnOneSide( CrossProduct( d2, CFVector( s2.Start(), s1.Start() ) ), CrossProduct( d2, CFVector( s2.Start(), s1.End() ) ) );
}

bool GetIntersection( const CFSegment& s1, const CFSegment& s2, CFPoint& point )
{
	if( !HasIntersection( s1, s2 ) ) {
		return false;
	}
	const CFVector d1 = s1.Direction();
	const CFVector d2 = s2.Direction();
	// Segments shrunk to a point are handled before any line is built, since coincident ends
	// define no direction. The segments are known to meet, so the centre of the short one is the
	// answer.
	if( Abs( d1.x ) + Abs( d1.y ) <= PointTolerance ) {
		point = s1.GetCenter();
		return true;
	}
	if( Abs( d2.x ) + Abs( d2.y ) <= PointTolerance ) {
		point = s2.GetCenter();
		return true;
	}
	const CFloatLine line1( s1.Start(), s1.End() );
	const CFloatLine line2( s2.Start(), s2.End() );
	const CHomogeneousPoint crossing = GetIntersection( line1, line2 );
	if( !crossing.IsInfinite() ) {
		point = crossing.ToPoint();
		return true;
	}
	// Along one line: the middle of the overlap.
	TWK_ASSERT( Abs( CrossProduct( line1.GetDirection(), line2.GetDirection() ) ) <= ParallelTolerance );
	// Parallel lines coincide when their coefficients are proportional. For vertical lines B is 0
	// and the products with B would vanish whatever the offset, so A is used instead.
	if( line1.IsVertical() ) {
		TWK_ASSERT( Abs( line2.C() * line1.A() - line1.C() * line2.A() ) <= SideTolerance );
	} else {
		TWK_ASSERT( Abs( line2.C() * line1.B() - line1.C() * line2.B() ) <= SideTolerance );
	}
	// Both segments are projected onto line1, so the intervals are comparable even if s2 runs the
	// other way. Intervals [0, 4] and [3, 9] overlap from 3 to 4, and the point is taken at 3.5.
	const CFInterval p1 = line1.GetProjection( s1 );
	const CFInterval p2 = line1.GetProjection( s2 );
	const CFPoint from = line1.GetPoint( Max( p1.Min, p2.Min ) );
	const CFPoint to = line1.GetPoint( Min( p1.Max, p2.Max ) );
	point = CFSegment( from, to ).GetCenter();
	return true;
}

bool HasIntersection( const CSegment& s1, const CSegment& s2 )
{
	if( s1.first == s2.first || s1.second == s2.second || s2.second == s1.first || s2.first == s1.second ) {
		return true;
	}
	if( !ProjectionsOverlap( s1.first.x, s1.second.x, s2.first.x, s2.second.x )
		|| !ProjectionsOverlap( s1.first.y, s1.second.y, s2.first.y, s2.second.y ) )
	{
		return false;
	}
	using Exact::LineValue;
	// As in the floating version, each segment must not have both its ends strictly on one side of
	// the other; segments on one line were already decided by the projections.
	if( OnOneSide( LineValue( s1.first, s1.second, s2.first ), LineValue( s1.first, s1.second, s2.second ) ) ) {
		return false;
	}
	return !OnOneSide( LineValue( s2.first, s2.second, s1.first ), LineValue( s2.first, s2.second, s1.second ) );
}

CSquaredDistance SquaredDistance( const Twk::CPoint& p, const CSegment& segment )
{
	const Exact::CVector64 d( segment.first, segment.second );
	const Exact::CVector64 w( segment.first, p );
	const Exact::Int128 t = Exact::Dot( d, w );
	// The nearest point is the first end when p projects at or before it. A segment of zero length
	// has t = 0 and also returns here, so the squared length is not zero further down.
	if( t <= 0 ) {
		return SquaredDistance( p, segment.first );
	}
	const Exact::UInt128 lengthSquared = Exact::SquaredLength( d );
	// The cast is valid only because t is positive by now. For (0, 0)-(10, 0) and p = (12, 5), t =
	// 120 is not below 100, so the second end is nearest and the squared distance is 29.
	if( static_cast<Exact::UInt128>( t ) >= lengthSquared ) {
		return SquaredDistance( p, segment.second );
	}
	return Exact::SquaredDistanceFromLine( Exact::Cross( d, w ), lengthSquared );
}

CSquaredDistance SquaredDistance( const CSegment& s1, const CSegment& s2 )
{
	// This must come first: the ends of crossing segments can all be far from the other segment.
	// For (0, 0)-(4, 4) and (0, 4)-(4, 0) each of the four candidates would be 8.
	if( HasIntersection( s1, s2 ) ) {
		return CSquaredDistance( 0, 1 );
	}
	// When two segments do not meet, their shortest distance is reached at an end of one of them,
	// so four point distances are enough.
	const CSquaredDistance candidates[] = { SquaredDistance( s2.second, s1 ), SquaredDistance( s2.first, s1 ),
		SquaredDistance( s1.second, s2 ), SquaredDistance( s1.first, s2 ) };
	return Smallest( candidates );
}

CFSquaredDistance SquaredDistance( const CFPoint& p, const CFSegment& segment )
{
	const CFVector w( segment.Start(), p );
	const CFVector d = segment.Direction();
	const double t = DotProduct( w, d );
	// A segment of exactly zero length gives t = 0 and returns here, before a line would be built
	// through two equal points.
	if( t <= 0 ) {
		return SquaredDistance( p, segment.Start() );
	}
	if( t >= d.SquaredLength() ) {
		return SquaredDistance( p, segment.End() );
	}
	return SquaredDistance( p, CFloatLine( segment.Start(), segment.End() ) );
}

CFSquaredDistance SquaredDistance( const CFSegment& s1, const CFSegment& s2 )
{
	// The test is tolerant for the ends, so segments whose ends agree within the point tolerance
	// get a distance of exactly 0.
	if( HasIntersection( s1, s2 ) ) {
		return CFSquaredDistance( 0 );
	}
	const CFSquaredDistance candidates[] = { SquaredDistance( s2.End(), s1 ), SquaredDistance( s2.Start(), s1 ),
		SquaredDistance( s1.End(), s2 ), SquaredDistance( s1.Start(), s2 ) };
	return Smallest( candidates );
}

} // namespace Drennix::Geometry
