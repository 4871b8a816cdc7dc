// Convex hulls, Minkowski sums, point tests, distances and overlaps of convex
// polygons. The integer variants are exact for any int32 coordinates: products
// are taken in 128 bits and sums of vertices in 64 bits.
#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"

#include "core/drennix/geometry/ExactArithmetic.h"
#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Segment.h"

#include <algorithm>
#include <climits>

namespace Drennix::Geometry {

using Exact::CVector64;
using Exact::Int128;

namespace {

// The lowest point: smallest y, then smallest x; the first one wins ties.
template<class TPoint>
bool IsLower( const TPoint& a, const TPoint& b )
{
	return a.y < b.y || ( a.y == b.y && a.x < b.x );
}

template<class TPoint>
int LowestIndex( const TPoint* points, int count )
{
	int lowest = 0;
	for( int i = 1; i < count; i++ ) {
		if( IsLower( points[i], points[lowest] ) ) {
			lowest = i;
		}
	}
	return lowest;
}

// Whether a comes before b around the pivot o: a smaller angle, or the same
// angle and nearer to o. The pivot comes before every other point.
bool ComesBefore( const Twk::CPoint& o, const Twk::CPoint& a, const Twk::CPoint& b )
{
	if( b == o ) {
		return false;
	}
	const Int128 v = Exact::LineValue( o, b, a );
	if( v != 0 ) {
		return v < 0;
	}
	return Exact::SquaredLength( CVector64( o, a ) ) < Exact::SquaredLength( CVector64( o, b ) );
}

bool ComesBefore( const CFPoint& o, const CFPoint& a, const CFPoint& b )
{
	if( IsEqual( b, o ) ) {
		return false;
	}
	const double v = CFloatLine( o, b ).GetSignedDistance( a );
	if( Abs( v ) > SideTolerance ) {
		return v < 0;
	}
	return SquaredDistance( o, a ) < SquaredDistance( o, b );
}

bool AreSame( const Twk::CPoint& a, const Twk::CPoint& b )
{
	return a == b;
}

bool AreSame( const CFPoint& a, const CFPoint& b )
{
	return IsEqual( a, b );
}

// r lies strictly on the positive side of the line from s to t.
bool TurnsPositively( const Twk::CPoint& s, const Twk::CPoint& t, const Twk::CPoint& r )
{
	return Exact::LineValue( s, t, r ) > 0;
}

bool TurnsPositively( const CFPoint& s, const CFPoint& t, const CFPoint& r )
{
	return CFloatLine( s, t ).GetSignedDistance( r ) > SideTolerance;
}

// Sorts the points around the lowest one, removes repeats and keeps the hull
// vertices (Graham scan), all in place.
template<class TPoints>
void ReplaceByHull( TPoints& points )
{
	using TPoint = std::decay_t<decltype( points[0] )>;
	if( points.IsEmpty() ) {
		return;
	}
	const TPoint pivot = points[LowestIndex( points.GetPtr(), points.Size() )];
	// A stable merge sort stays within bounds even where the tolerant comparator
	// is not a strict order.
	std::stable_sort( points.begin(), points.end(), [&pivot]( const TPoint& a, const TPoint& b ) { return ComesBefore( pivot, a, b ); } );
	// A point equal to its predecessor goes, then trailing copies of the first.
	TPoint* p = points.GetPtr();
	int count = 1;
	for( int i = 1; i < points.Size(); i++ ) {
		if( !AreSame( p[i], p[i - 1] ) ) {
			p[count++] = p[i];
		}
	}
	while( count >= 2 && AreSame( p[count - 1], p[0] ) ) {
		count--;
	}
	if( count > 2 ) {
		int top = 1;
		for( int i = 2; i < count; i++ ) {
			while( top >= 1 && !TurnsPositively( p[top - 1], p[top], p[i] ) ) {
				top--;
			}
			p[++top] = p[i];
		}
		count = top + 1;
	}
	points.SetSize( count );
}

int QuadrantClass( double x, double y )
{
	if( y >= 0 ) {
		return x >= 0 ? 0 : 1;
	}
	return x <= 0 ? 2 : 3;
}

int QuadrantClass( const CVector64& e )
{
	return QuadrantClass( static_cast<double>( e.x ), static_cast<double>( e.y ) );
}

int QuadrantClass( const CFVector& e )
{
	return QuadrantClass( e.x, e.y );
}

int Turn( const CVector64& eP, const CVector64& eQ )
{
	const Int128 c = Exact::Cross( eP, eQ );
	return c > 0 ? 1 : ( c < 0 ? -1 : 0 );
}

int Turn( const CFVector& eP, const CFVector& eQ )
{
	const double c = CFloatLine( CFPoint(), CFPoint( eP.x, eP.y ) ).GetSignedDistance( CFPoint( eQ.x, eQ.y ) );
	if( Abs( c ) <= SideTolerance ) {
		return 0;
	}
	return c > 0 ? 1 : -1;
}

CVector64 operator+( const CVector64& a, const CVector64& b )
{
	return CVector64( a.x + b.x, a.y + b.y );
}

CVector64 operator-( const CVector64& a, const CVector64& b )
{
	return CVector64( a.x - b.x, a.y - b.y );
}

// Merges the edge sequences of two convex polygons given by their vertex
// accessors (n and m vertices, both at least 2), starting at p(0) + q(0), and
// appends every vertex of the sum but the closing one.
template<class TVector, class TVertexP, class TVertexQ, class TAppend>
void MergeMinkowskiEdges( int n, TVertexP p, int m, TVertexQ q, TAppend append )
{
	TWK_ASSERT( n > 1 && m > 1 );
	TVector last = p( 0 ) + q( 0 );
	append( last );
	int i = 0;
	int j = 0;
	while( i < n || j < m ) {
		TVector e;
		if( i == n ) {
			e = q( ( j + 1 ) % m ) - q( j );
			j++;
		} else if( j == m ) {
			e = p( ( i + 1 ) % n ) - p( i );
			i++;
		} else {
			const TVector eP = p( ( i + 1 ) % n ) - p( i );
			const TVector eQ = q( ( j + 1 ) % m ) - q( j );
			const int classP = QuadrantClass( eP );
			const int classQ = QuadrantClass( eQ );
			const int turn = classP == classQ ? Turn( eP, eQ ) : ( classP < classQ ? 1 : -1 );
			if( turn > 0 ) {
				e = eP;
				i++;
			} else if( turn < 0 ) {
				e = eQ;
				j++;
			} else {
				e = eP + eQ;
				i++;
				j++;
			}
		}
		last = last + e;
		if( i < n || j < m ) {
			append( last );
		}
	}
}

CVector64 operator-( const CVector64& v )
{
	return CVector64( -v.x, -v.y );
}

CVector64 ToVector( const Twk::CPoint& p )
{
	return CVector64( p.x, p.y );
}

CFVector ToVector( const CFPoint& p )
{
	return CFVector( p.x, p.y );
}

// Internal error for a vertex beyond the int32 range.
Twk::CPoint ToPoint( const CVector64& v )
{
	TWK_ASSERT( v.x >= INT_MIN && v.x <= INT_MAX && v.y >= INT_MIN && v.y <= INT_MAX );
	return Twk::CPoint( static_cast<int>( v.x ), static_cast<int>( v.y ) );
}

CFPoint ToPoint( const CFVector& v )
{
	return CFPoint( v.x, v.y );
}

// P + Q with Q's vertex j read as Q[(j + shift) mod m], negated when asked.
// Integer vertices are summed in 64 bits.
template<class TPolygon>
TPolygon MinkowskiSum( const TPolygon& p, const TPolygon& q, bool negateQ, int shift )
{
	using TVector = decltype( ToVector( p[0] ) );
	const int n = p.Size();
	const int m = q.Size();
	TPolygon result;
	auto& points = result.MakeUnique().Points;
	points.Reserve( n + m );
	MergeMinkowskiEdges<TVector>(
		n, [&p]( int i ) { return ToVector( p[i] ); }, m,
		[&q, m, negateQ, shift]( int j ) {
			const TVector v = ToVector( q[( j + shift ) % m] );
			return negateQ ? -v : v;
		},
		[&points]( const TVector& v ) { points.Add( ToPoint( v ) ); } );
	return result;
}

// The index of the lowest vertex of -Q.
template<class TPolygon>
int LowestNegatedIndex( const TPolygon& q )
{
	int lowest = 0;
	for( int i = 1; i < q.Size(); i++ ) {
		// -a is lower than -b when a.y > b.y, or a.y = b.y and a.x > b.x.
		if( IsLower( q[lowest], q[i] ) ) {
			lowest = i;
		}
	}
	return lowest;
}

// Whether every vertex of P - Q lies in the int32 range: its extremes are the
// differences of the two polygons' extremes.
bool DifferenceFitsInt32( const CPolygon& p, const CPolygon& q )
{
	const auto extremes = []( const CPolygon& polygon ) {
		Twk::CRect box( INT_MAX, INT_MAX, INT_MIN, INT_MIN );
		for( int i = 0; i < polygon.Size(); i++ ) {
			box.left = Min( box.left, polygon[i].x );
			box.top = Min( box.top, polygon[i].y );
			box.right = Max( box.right, polygon[i].x );
			box.bottom = Max( box.bottom, polygon[i].y );
		}
		return box;
	};
	const Twk::CRect a = extremes( p );
	const Twk::CRect b = extremes( q );
	return int64_t{ a.right } - b.left <= INT_MAX && int64_t{ a.left } - b.right >= INT_MIN && int64_t{ a.bottom } - b.top <= INT_MAX
		&& int64_t{ a.top } - b.bottom >= INT_MIN;
}

// The first index whose vertex the point comes before around vertex 0, at least 1.
template<class TPolygon, class TPoint>
int FindSector( const TPolygon& polygon, const TPoint& point )
{
	const TPoint& o = polygon[0];
	int lo = 0;
	int hi = polygon.Size();
	while( lo < hi ) {
		const int mid = lo + ( hi - lo ) / 2;
		if( ComesBefore( o, point, polygon[mid] ) ) {
			hi = mid;
		} else {
			lo = mid + 1;
		}
	}
	return lo;
}

} // namespace

CPolygon CreateConvexHull( const Twk::CPoint* points, int count )
{
	TWK_ASSERT( count >= 0 && ( count == 0 || points != nullptr ) );
	if( count == 0 ) {
		return CPolygon();
	}
	CPolygon hull( points, count );
	ReplaceByHull( hull.MakeUnique().Points );
	return hull;
}

void CreateConvexHull( CPolygon& hull, const Twk::CPoint* points, int count )
{
	hull = CreateConvexHull( points, count );
}

void MakeConvexHull( CFPolygon::CBody& body )
{
	ReplaceByHull( body.Points );
}

CPolygon GetMinkowskiSum( const CPolygon& p, const CPolygon& q )
{
	return MinkowskiSum( p, q, false, 0 );
}

CFPolygon GetMinkowskiSum( const CFPolygon& p, const CFPolygon& q )
{
	return MinkowskiSum( p, q, false, 0 );
}

CPolygon GetMinkowskiDifference( const CPolygon& p, const CPolygon& q )
{
	TWK_ASSERT( q.Size() > 1 );
	return MinkowskiSum( p, q, true, LowestNegatedIndex( q ) );
}

CFPolygon GetMinkowskiDifference( const CFPolygon& p, const CFPolygon& q )
{
	TWK_ASSERT( q.Size() > 1 );
	return MinkowskiSum( p, q, true, LowestNegatedIndex( q ) );
}

bool IsPointInConvexPolygon( const Twk::CPoint& point, const CPolygon& polygon )
{
	const int n = polygon.Size();
	if( n == 0 || IsLower( point, polygon[0] ) ) {
		return false;
	}
	if( n == 1 ) {
		return point == polygon[0];
	}
	if( n == 2 ) {
		return SquaredDistance( point, polygon.GetSide( 0 ) ).IsZero();
	}
	const int lo = FindSector( polygon, point );
	const CSegment side( polygon[lo - 1], polygon[lo % n] );
	return Exact::LineValue( side.first, side.second, point ) > 0 || SquaredDistance( point, side ).IsZero();
}

bool IsPointInConvexPolygon( const CFPoint& point, const CFPolygon& polygon, bool strict )
{
	const int n = polygon.Size();
	if( n == 0 || IsLower( point, polygon[0] ) ) {
		return false;
	}
	bool isOnBoundary = false;
	if( n == 1 ) {
		isOnBoundary = IsEqual( point, polygon[0] );
	} else if( n == 2 ) {
		isOnBoundary = SquaredDistance( point, polygon.GetSide( 0 ) ).GetValue() < SquaredTolerance;
	} else {
		const int lo = FindSector( polygon, point );
		const CFSegment side( polygon[lo - 1], polygon[lo % n] );
		if( CFloatLine( side.Start(), side.End() ).GetSignedDistance( point ) > SideTolerance ) {
			// A point on the closing side (from the last vertex back to the first)
			// sorts into the last sector, whose side is another one.
			return !strict || !( SquaredDistance( point, polygon.GetSide( n - 1 ) ).GetValue() < SquaredTolerance );
		}
		isOnBoundary = SquaredDistance( point, side ).GetValue() < SquaredTolerance;
	}
	return isOnBoundary && !strict;
}

CSquaredDistance SquaredDistance( const Twk::CPoint& point, const CPolygon& polygon )
{
	const int n = polygon.Size();
	TWK_ASSERT( n > 0 );
	if( n == 1 ) {
		return SquaredDistance( polygon[0], point );
	}
	for( int i = 0; i < n; i++ ) {
		const Twk::CPoint& vertex = polygon[i];
		const Twk::CPoint& next = polygon[( i + 1 ) % n];
		const CVector64 previousSide( polygon[( i + n - 1 ) % n], vertex );
		const CVector64 side( vertex, next );
		TWK_ASSERT( !previousSide.IsZero() && !side.IsZero() );
		const CVector64 w( vertex, point );
		// The outer corner of the vertex.
		if( Exact::Dot( previousSide, w ) >= 0 && Exact::Dot( side, w ) <= 0 ) {
			return Exact::SaturatedSquaredDistance( Exact::SquaredLength( w ) );
		}
		// On or outside the side, between the perpendiculars at its ends.
		const Int128 value = Exact::Cross( side, w );
		if( value <= 0 && Exact::Dot( side, w ) >= 0 && Exact::Dot( side, CVector64( next, point ) ) <= 0 ) {
			return Exact::SquaredDistanceFromLine( value, Exact::SquaredLength( side ) );
		}
	}
	return CSquaredDistance( 0, 1 );
}

CSquaredDistance SquaredDistance( const CSegment& segment, const CPolygon& polygon )
{
	const int n = polygon.Size();
	TWK_ASSERT( n > 0 );
	if( IsPointInConvexPolygon( segment.first, polygon ) && IsPointInConvexPolygon( segment.second, polygon ) ) {
		return CSquaredDistance( 0, 1 );
	}
	CSquaredDistance best = SquaredDistance( segment, polygon.GetSide( 0 ) );
	for( int i = 1; i < n; i++ ) {
		const CSquaredDistance distance = SquaredDistance( segment, polygon.GetSide( i ) );
		if( distance < best ) {
			best = distance;
		}
	}
	return best;
}

CSquaredDistance SquaredDistance( const CPolygon& p, const CPolygon& q )
{
	if( p.Size() == 1 ) {
		return SquaredDistance( p[0], q );
	}
	if( q.Size() == 1 ) {
		return SquaredDistance( q[0], p );
	}
	if( p.Size() == 2 ) {
		return SquaredDistance( p.GetSide( 0 ), q );
	}
	if( q.Size() == 2 ) {
		return SquaredDistance( q.GetSide( 0 ), p );
	}
	if( !DifferenceFitsInt32( p, q ) ) {
		// Side against side: the least distance when they are apart.
		if( HasIntersection( p, q ) ) {
			return CSquaredDistance( 0, 1 );
		}
		CSquaredDistance best = SquaredDistance( p.GetSide( 0 ), q );
		for( int i = 1; i < p.Size(); i++ ) {
			const CSquaredDistance distance = SquaredDistance( p.GetSide( i ), q );
			if( distance < best ) {
				best = distance;
			}
		}
		return best;
	}
	return SquaredDistance( Twk::CPoint( 0, 0 ), GetMinkowskiDifference( p, q ) );
}

bool HasIntersection( const CPolygon& p, const CPolygon& q )
{
	if( p.IsEmpty() || q.IsEmpty() ) {
		return false;
	}
	if( q.Size() == 1 ) {
		return IsPointInConvexPolygon( q[0], p );
	}
	if( p.Size() == 1 ) {
		return IsPointInConvexPolygon( p[0], q );
	}
	if( !DifferenceFitsInt32( p, q ) ) {
		// One holds a vertex of the other, or two sides meet.
		if( IsPointInConvexPolygon( p[0], q ) || IsPointInConvexPolygon( q[0], p ) ) {
			return true;
		}
		for( int i = 0; i < p.Size(); i++ ) {
			for( int j = 0; j < q.Size(); j++ ) {
				if( HasIntersection( p.GetSide( i ), q.GetSide( j ) ) ) {
					return true;
				}
			}
		}
		return false;
	}
	return IsPointInConvexPolygon( Twk::CPoint( 0, 0 ), GetMinkowskiDifference( p, q ) );
}

bool HasIntersection( const CFPolygon& p, const CFPolygon& q )
{
	if( p.IsEmpty() || q.IsEmpty() ) {
		return false;
	}
	if( q.Size() == 1 ) {
		return IsPointInConvexPolygon( q[0], p, false );
	}
	if( p.Size() == 1 ) {
		return IsPointInConvexPolygon( p[0], q, false );
	}
	return IsPointInConvexPolygon( CFPoint( 0, 0 ), GetMinkowskiDifference( p, q ), false );
}

} // namespace Drennix::Geometry
