// Intersection of convex floating polygons: the two outlines are walked
// together, advancing on one or the other by aiming rules, collecting the
// crossings and the vertices of the inner chain until the outline closes.
// Crossings at vertices and collinear sides have explicit rules; a contact that
// cannot be resolved gives up, and the answer falls back to containment.
#include "core/drennix/geometry/FloatConvexPolygonAlgorithms.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Segment.h"

#include <numbers>

namespace Drennix::Geometry {

namespace {

// Squared distances of a crossing from the edge ends must exceed this.
constexpr double MinEndDistance = 1e-32;

enum TInside {
	I_Unknown = 0,
	I_P = 1, // P's outline is the inner one
	I_Q = 2  // Q's outline is the inner one
};

class CIntersectionTrace {
public:
	CIntersectionTrace( const CFPolygon& p, const CFPolygon& q ) : P( p ), Q( q ), n( p.Size() ), m( q.Size() ) {}

	// False when the trace gave up or a polygon has no vertices.
	bool Run();
	CFPolygon& Result() { return result; }

private:
	const CFPolygon P;
	const CFPolygon Q;
	const int n;
	const int m;
	CFPolygon result;
	int a = 0;
	int b = 0;
	int inside = I_Unknown;
	CFSegment edgeP;
	CFSegment edgeQ;
	bool gaveUp = false;
	bool wrappedP = false;
	bool wrappedQ = false;
	bool stopped = false;
	int steps = 0;

	CFastArray<CFPoint, 4>& Points() { return result.MakeUnique().Points; }
	void Append( const CFPoint& point ) { Points().Add( point ); }
	bool CheckTermination();
	// false when the trace ends at once with success.
	bool Step();
	void OnProperCrossing( const CFPoint& crossing, int side );
	void OnVertexContact( const CFPoint& crossing, bool sP, bool eP, bool sQ, bool eQ );
	void OnCommonStart();
	void AdvanceP();
	void AdvanceQ();
	void Wrap();
};

// e1 aims at e2: it turns towards e2 and has not yet passed e2's line.
bool Aims( const CFSegment& e1, const CFSegment& e2 )
{
	const double c = CrossProduct( e1.Direction(), e2.Direction() );
	if( Abs( c ) < ParallelTolerance ) {
		return false;
	}
	const int t = CFloatLine( e2.Start(), e2.End() ).GetSide( e1.End() );
	return c > 0 ? t != -1 : t != 1;
}

bool IsParallel( const CFVector& u, const CFVector& v )
{
	return Abs( CrossProduct( u, v ) ) <= ParallelTolerance;
}

bool CIntersectionTrace::CheckTermination()
{
	const int count = result.Size();
	if( count > 1 && IsEqual( result[count - 1], result[0] ) ) {
		Points().DeleteLast();
		stopped = true;
	} else if( steps > 2 * ( n + m ) || gaveUp ) {
		stopped = true;
	}
	return stopped;
}

bool CIntersectionTrace::Run()
{
	if( n == 0 || m == 0 ) {
		return false;
	}
	while( !CheckTermination() ) {
		if( !Step() ) {
			return true;
		}
		Wrap();
	}
	return !gaveUp;
}

bool CIntersectionTrace::Step()
{
	steps++;
	edgeP = P.GetSide( a );
	edgeQ = Q.GetSide( b );
	const int side = CFloatLine( edgeP.Start(), edgeP.End() ).GetSide( edgeQ.End() );
	CFPoint crossing;
	if( GetIntersection( edgeP, edgeQ, crossing ) ) {
		const bool sP = IsEqual( crossing, edgeP.Start() );
		const bool eP = IsEqual( crossing, edgeP.End() );
		const bool sQ = IsEqual( crossing, edgeQ.Start() );
		const bool eQ = IsEqual( crossing, edgeQ.End() );
		TWK_ASSERT( !( sP && eP ) && !( sQ && eQ ) );
		if( sP || eP || sQ || eQ ) {
			OnVertexContact( crossing, sP, eP, sQ, eQ );
			return true;
		}
		if( side == 0 ) {
			const CFVector dP = edgeP.Direction();
			const CFVector dQ = edgeQ.Direction();
			TWK_ASSERT( IsParallel( dP, dQ ) );
			if( DotProduct( dP, dQ ) < 0 ) {
				// The polygons only share a piece of a side.
				return false;
			}
		}
		OnProperCrossing( crossing, side );
		return true;
	}
	const bool pq = Aims( edgeP, edgeQ );
	const bool qp = Aims( edgeQ, edgeP );
	if( pq && !qp ) {
		AdvanceP();
	} else if( qp && !pq ) {
		AdvanceQ();
	} else if( inside == I_P ) {
		AdvanceQ();
	} else if( inside == I_Q ) {
		AdvanceP();
	} else {
		TWK_ASSERT( inside == I_Unknown );
		if( side == 1 ) {
			AdvanceP();
		} else {
			AdvanceQ();
		}
	}
	return true;
}

void CIntersectionTrace::OnProperCrossing( const CFPoint& crossing, int side )
{
	if( side == -1 ) {
		Append( crossing );
		TWK_ASSERT( inside != I_P );
		inside = I_P;
		b++;
	} else if( side == 1 ) {
		Append( crossing );
		TWK_ASSERT( inside != I_Q );
		inside = I_Q;
		a++;
	} else {
		// Collinear sides pointing the same way: go on from the nearer end.
		if( IsEqual( edgeP.End(), edgeQ.End() ) ) {
			Append( edgeP.End() );
			inside = I_Unknown;
		} else {
			const double toEndP = SquaredDistance( crossing, edgeP.End() ).GetValue();
			const double toEndQ = SquaredDistance( crossing, edgeQ.End() ).GetValue();
			TWK_ASSERT( Min( toEndP, toEndQ ) > MinEndDistance );
			if( toEndQ <= toEndP ) {
				Append( edgeQ.End() );
				inside = I_Q;
			} else {
				Append( edgeP.End() );
				inside = I_P;
			}
		}
		a++;
		b++;
	}
}

void CIntersectionTrace::OnVertexContact( const CFPoint& crossing, bool sP, bool eP, bool sQ, bool eQ )
{
	const CFVector dP = edgeP.Direction();
	const CFVector dQ = edgeQ.Direction();
	const double c = CrossProduct( dP, dQ );
	if( ( sP && eQ ) || ( eP && sQ ) ) {
		// The crossing ends one edge and starts the other.
		inside = I_Unknown;
		if( Abs( c ) > ParallelTolerance ) {
			Append( crossing );
		}
		if( eP ) {
			a++;
		} else {
			b++;
		}
	} else if( eP && eQ ) {
		TWK_ASSERT( !( IsParallel( dP, dQ ) && DotProduct( dP, dQ ) >= 0 ) );
		Append( crossing );
		a++;
		b++;
		inside = I_Unknown;
	} else if( eP || eQ ) {
		TWK_ASSERT( Abs( c ) > ParallelTolerance );
		Append( crossing );
		if( eP ) {
			a++;
		} else {
			b++;
		}
		inside = I_Unknown;
	} else if( sP != sQ ) {
		TWK_ASSERT( Abs( c ) > ParallelTolerance );
		if( CheckTermination() ) {
			return;
		}
		const double v = CFloatLine( edgeP.Start(), edgeP.End() ).GetSignedDistance( edgeQ.End() );
		TWK_ASSERT( Abs( v ) > SideTolerance );
		if( v > 0 ) {
			inside = I_Q;
			a++;
		} else {
			inside = I_P;
			b++;
		}
	} else {
		OnCommonStart();
	}
}

// Both edges start at the crossing: the one that enters the other's interior
// angle decides which chain is inner.
void CIntersectionTrace::OnCommonStart()
{
	const CFVector dP = edgeP.Direction();
	const CFVector dQ = edgeQ.Direction();
	const CFVector previousP = P.GetSide( ( a + n - 1 ) % n ).Direction();
	const CFVector previousQ = Q.GetSide( ( b + m - 1 ) % m ).Direction();
	const double t = Angle( dP, dQ );
	const double tP = Angle( previousP, dP );
	const double tQ = Angle( previousQ, dQ );
	constexpr double pi = std::numbers::pi;
	TWK_ASSERT( tP > 0 && tP < pi && tQ > 0 && tQ < pi );
	if( t > 0 && t < pi - tP ) {
		inside = I_Q;
		a++;
	} else if( t < 0 && -t < pi - tQ ) {
		inside = I_P;
		b++;
	} else if( IsParallel( dP, previousQ ) && DotProduct( dP, previousQ ) <= 0 ) {
		inside = I_P;
		b++;
	} else if( IsParallel( previousP, dQ ) && DotProduct( previousP, dQ ) <= 0 ) {
		inside = I_Q;
		a++;
	} else {
		gaveUp = true;
	}
}

void CIntersectionTrace::AdvanceP()
{
	if( inside == I_P ) {
		Append( edgeP.End() );
	}
	a++;
}

void CIntersectionTrace::AdvanceQ()
{
	if( inside == I_Q ) {
		Append( edgeQ.End() );
	}
	b++;
}

void CIntersectionTrace::Wrap()
{
	if( a >= n ) {
		a %= n;
		wrappedP = true;
	}
	if( b >= m ) {
		b %= m;
		wrappedQ = true;
	}
	// Walked around a polygon without any output.
	if( ( ( a > 0 && wrappedP ) || ( b > 0 && wrappedQ ) ) && result.IsEmpty() ) {
		gaveUp = true;
	}
}

} // namespace

void IntersectConvexPolygons( CFPolygon& result, const CFPolygon& p, const CFPolygon& q )
{
	CIntersectionTrace trace( p, q );
	if( trace.Run() ) {
		CFPolygon& outline = trace.Result();
		TWK_ASSERT( outline.Size() <= 2 * ( p.Size() + q.Size() ) );
		if( outline.Size() < 3 ) {
			outline.DeleteAll();
		}
		result = outline;
		return;
	}
	// No proper crossing: one polygon inside the other, or none in common.
	if( !p.IsEmpty() && IsPointInConvexPolygon( p[0], q, true ) ) {
		result = p;
	} else if( !q.IsEmpty() && IsPointInConvexPolygon( q[0], p, true ) ) {
		result = q;
	} else {
		result = CFPolygon();
	}
}

} // namespace Drennix::Geometry
