// Merging line components within a layer (a component of three letters or
// more absorbs the ones that continue it) and resolving the conflicts between
// the layers (components kept largest first, later ones that overlap a kept
// one too much dropped).
#include "image/text/ConnectedAreaMerger.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/FloatConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/Segment.h"

#include <algorithm>
#include <cmath>

namespace Image {

using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFVector;

namespace {

using CComponentPtr = Twk::CPtr<CLineComponent>;
using CComponentQueue = CStackQueue<CComponentPtr>;

// Members a component needs to absorb others.
constexpr int MinAbsorbingMembers = 3;
// Differences relative to the larger thickness.
constexpr double ThicknessTolerance = 0.3;
constexpr double OffsetTolerance = 0.3;
constexpr double GapTolerance = 1.5;
// Lines further apart than this, in degrees, do not merge.
constexpr double MaxAngle = 10;
// Intersection over union above which a later component is dropped.
constexpr double MaxOverlap = 0.3;

double Length( const Drennix::Geometry::CFSegment& segment )
{
	return std::sqrt( segment.Direction().SquaredLength() );
}

// A absorbs every entry of the queue that it can; the entries set aside
// after an absorption go back to the queue's end, and the rest stay.
void AbsorbFrom( CLineComponent& a, CComponentQueue& queue )
{
	CComponentQueue aside;
	while( !queue.IsEmpty() ) {
		CComponentPtr b = queue.Pop();
		if( CConnectedAreaMerger::AreNotMergeable( a, *b ) ) {
			aside.Push( std::move( b ) );
			continue;
		}
		a.Merge( *b );
		while( !aside.IsEmpty() ) {
			queue.Push( aside.Pop() );
		}
	}
	queue = std::move( aside );
}

Twk::CArray<CComponentPtr> ByMemberCount( const Twk::CArray<CComponentPtr>& components )
{
	Twk::CArray<CComponentPtr> sorted = components;
	std::stable_sort( sorted.begin(), sorted.end(), []( const CComponentPtr& a, const CComponentPtr& b ) { return a->MemberCount() < b->MemberCount(); } );
	return sorted;
}

// Y overlaps the kept X too much to be kept as well.
bool IsCoveredBy( CLineComponent& x, CLineComponent& y )
{
	const Twk::CRect& rx = x.Rect;
	const Twk::CRect& ry = y.Rect;
	if( rx.IsEmpty() || ry.IsEmpty() || !( rx.left < ry.right && ry.left < rx.right && rx.top < ry.bottom && ry.top < rx.bottom ) ) {
		return false;
	}
	const CFPolygon& hullX = x.GetConvexHull();
	const CFPolygon& hullY = y.GetConvexHull();
	if( hullX.Size() < 3 || hullY.Size() < 3 || !Drennix::Geometry::HasIntersection( hullY, hullX ) ) {
		return false;
	}
	CFPolygon common;
	Drennix::Geometry::IntersectConvexPolygons( common, hullX, hullY );
	const double intersection = common.GetArea();
	const double united = x.Quadrangle.GetArea() + y.Quadrangle.GetArea() - intersection;
	return united > 0 && intersection / united > MaxOverlap;
}

} // namespace

void CConnectedAreaMerger::MergeLineComponents( CLetterLayer& layer )
{
	CComponentQueue pending( std::move( layer.LineComponents ) );
	CComponentQueue done;
	while( !pending.IsEmpty() ) {
		CComponentPtr a = pending.Pop();
		if( a->MemberCount() >= MinAbsorbingMembers ) {
			AbsorbFrom( *a, pending );
			AbsorbFrom( *a, done );
		}
		done.Push( std::move( a ) );
	}
	layer.LineComponents.clear();
	while( !done.IsEmpty() ) {
		layer.LineComponents.push_back( done.Pop() );
	}
}

bool CConnectedAreaMerger::AreNotMergeable( const CLineComponent& a, const CLineComponent& b )
{
	const Drennix::Geometry::CFInterval ia = a.Line.GetProjection( a.Extent );
	const Drennix::Geometry::CFInterval ib = a.Line.GetProjection( b.Extent );
	const bool overlap = !ia.IsEmpty() && !ib.IsEmpty() && ib.Max >= ia.Min && ia.Max >= ib.Min;
	const double m = std::max( a.Thickness, b.Thickness );
	if( std::fabs( a.Thickness - b.Thickness ) > ThicknessTolerance * m && !overlap ) {
		return true;
	}
	const CFVector da = a.Line.GetDirection();
	const CFVector db = b.Line.GetDirection();
	double angle = AcosDegrees( Drennix::Geometry::CosAngle( da, db ) );
	if( Drennix::Geometry::CrossProduct( da, db ) < 0 ) {
		angle = 180 - angle;
	}
	if( angle > MaxAngle && angle < 180 - MaxAngle ) {
		return true;
	}
	const double offset = Length( a.Extent ) >= Length( b.Extent ) ? std::fabs( a.Line.GetSignedDistance( b.Center ) )
																	: std::fabs( b.Line.GetSignedDistance( a.Center ) );
	if( offset > OffsetTolerance * m ) {
		return true;
	}
	if( Drennix::Geometry::SquaredDistance( a.Extent, b.Extent ).GetDistance() > GapTolerance * m && !overlap ) {
		return true;
	}
	const bool bIsLarger = a.Quadrangle.GetArea() < b.Quadrangle.GetArea();
	const CLineComponent& larger = bIsLarger ? b : a;
	const CLineComponent& smaller = bIsLarger ? a : b;
	return larger.MemberCount() < smaller.MemberCount();
}

void CConnectedAreaMerger::ResolveLayerConflicts()
{
	Twk::CArray<CComponentPtr> candidates[2] = { ByMemberCount( dark.LineComponents ), ByMemberCount( light.LineComponents ) };
	Twk::CArray<CComponentPtr> kept[2];
	while( !candidates[0].empty() || !candidates[1].empty() ) {
		const int darkCount = candidates[0].empty() ? 0 : candidates[0].back()->MemberCount();
		const int lightCount = candidates[1].empty() ? 0 : candidates[1].back()->MemberCount();
		const int from = darkCount < lightCount ? 1 : 0;
		CComponentPtr x = std::move( candidates[from].back() );
		candidates[from].pop_back();
		kept[from].push_back( x );
		for( Twk::CArray<CComponentPtr>& list : candidates ) {
			for( size_t i = list.size(); i-- > 0; ) {
				if( IsCoveredBy( *x, *list[i] ) ) {
					list.erase( list.begin() + static_cast<std::ptrdiff_t>( i ) );
				}
			}
		}
	}
	dark.LineComponents = std::move( kept[0] );
	light.LineComponents = std::move( kept[1] );
}

} // namespace Image
