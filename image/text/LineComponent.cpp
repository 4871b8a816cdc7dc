/*
 * Keeps the geometry of a growing text-line candidate in step with its members. AddMember and
 * Merge first extend the collected data (member bits, centres, stroke-end hulls, rectangle), then
 * refit Line and derive the other measures from it, so the Recompute methods rely on being called
 * after that data is complete. The stroke ends reach the measures only through the hulls, which
 * spares a walk over all strokes at every change. The united strokes and the convex hull are
 * merely dropped by a change and made again when asked for.
 */
#include "image/text/LineComponent.h"

#include "image/text/LetterAreas.h"
#include "image/toolkit/OrthogonalRegression.h"
#include "image/toolkit/Quadrangle.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"

#include "framework/Errors.h"

#include <algorithm>
#include <limits>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CFVector;

namespace {

// Calls use( y, start, end ) for every stroke of the rows of rect.
template<class TUse>
void ForEachStroke( const Twk::CRect& rect, const Twk::CArray<CRleStroke>& runs, TUse&& use )
{
	int y = rect.top;
	for( const CRleStroke& stroke : runs ) {
		if( IsTerminator( stroke ) ) {
			y++;
			continue;
		}
		use( y, stroke.Start, stroke.End );
	}
}

// One terminator closes each row, so 7 entries over 3 rows hold 4 strokes. Clamping rows to
// between 0 and the list's size keeps the unsigned subtraction from wrapping.
size_t StrokeCount( const Twk::CArray<CRleStroke>& runs, int rows )
{
	return runs.size() - static_cast<size_t>( std::max( 0, std::min( static_cast<int>( runs.size() ), rows ) ) );
}

} // namespace

CLineComponent::CLineComponent( const CAreas* areas, const CFloatLine& startingLine ) : Line( startingLine ), Areas( areas )
{
	TWK_ASSERT( areas != nullptr );
	Members.SetSize( areas->size() );
	const CFPoint zero;
	const CFPoint corners[] = { zero, zero, zero, zero };
	Quadrangle = CFPolygon( corners, 4 );
}

void CLineComponent::AddMember( int32_t index )
{
	// The range is tested before the bit is asked for, and both before the first field changes.
	if( index < 0 || static_cast<size_t>( index ) >= Areas->size() || Members.Has( static_cast<size_t>( index ) ) ) {
		TWK_INTERNAL_ERROR( "a member added twice or outside the areas" );
	}
	const CLetterArea& area = *( *Areas )[static_cast<size_t>( index )];
	Members.Set( static_cast<size_t>( index ) );
	joinOrder.push_back( index );
	runs.reset();
	Rect = Rect.IsNull() ? Twk::CRect( area ) : Twk::CRect::Union( Rect, area );
	AddStrokeHulls( area );
	const CFPoint center( area.Centre() );
	Centers.push_back( center );
	MaxSide = std::max( { MaxSide, static_cast<double>( area.Height() ), static_cast<double>( area.Width() ) } );
	// One centre fixes no direction, so the first member leaves Line as it was given.
	if( Centers.size() >= 2 ) {
		CFPoint mean;
		OrthogonalRegression::FitLine( Centers, Line, mean );
	}
	CenterSumX += center.x;
	CenterSumY += center.y;
	// The order counts: CrossLine passes through Center, Thickness is read along CrossLine, and
	// the quadrangle needs both Extent and Thickness.
	RecomputeCenter();
	RecomputeCrossLine();
	RecomputeThickness();
	RecomputeExtent();
	RecomputeQuadrangle();
	convexHull.reset();
}

void CLineComponent::Merge( const CLineComponent& other )
{
	if( other.Areas != Areas ) {
		TWK_INTERNAL_ERROR( "components of different areas merged" );
	}
	Members.Unite( other.Members );
	joinOrder.insert( joinOrder.end(), other.joinOrder.begin(), other.joinOrder.end() );
	runs.reset();
	Rect = Twk::CRect::Union( Rect, other.Rect );
	Centers.insert( Centers.end(), other.Centers.begin(), other.Centers.end() );
	// The hulls are only strung together, not joined into one: the extreme of a union is always
	// the extreme of one of its parts.
	startHulls.insert( startHulls.end(), other.startHulls.begin(), other.startHulls.end() );
	endHulls.insert( endHulls.end(), other.endHulls.begin(), other.endHulls.end() );
	MaxSide = std::max( MaxSide, other.MaxSide );
	CFPoint mean;
	OrthogonalRegression::FitLine( Centers, Line, mean );
	CenterSumX += other.CenterSumX;
	CenterSumY += other.CenterSumY;
	RecomputeCenter();
	RecomputeExtent();
	RecomputeCrossLine();
	RecomputeThickness();
	RecomputeQuadrangle();
	convexHull.reset();
	size_t members = 0;
	for( size_t i = Members.FindNextSet( 0 ); i < Members.Size(); i = Members.FindNextSet( i + 1 ) ) {
		members++;
	}
	// A member held by both components sets one bit but brings two centres: 3 and 2 members with
	// one in common give 4 bits and 5 centres.
	if( members != Centers.size() ) {
		TWK_INTERNAL_ERROR( "members and centres disagree" );
	}
}

const Twk::CArray<CRleStroke>& CLineComponent::Runs() const
{
	if( !runs.has_value() ) {
		// Each member's strokes united in turn with those of the members before it.
		Twk::CArray<CRleStroke> united;
		Twk::CRect unitedRect;
		// Going by joinOrder instead of by the bits keeps the promised order of strokes within a
		// row. Without members the result is an empty list.
		for( const int32_t index : joinOrder ) {
			const CLetterArea& area = *( *Areas )[static_cast<size_t>( index )];
			if( unitedRect.IsNull() ) {
				united = area.Runs;
				unitedRect = area;
			} else {
				united = UniteRuns( unitedRect, united, area, area.Runs );
				unitedRect = Twk::CRect::Union( unitedRect, area );
			}
		}
		runs = std::move( united );
	}
	return *runs;
}

const CFPolygon& CLineComponent::GetConvexHull()
{
	if( !convexHull.has_value() ) {
		CFPolygon hull;
		if( !Quadrangle.IsEmpty() ) {
			// The hull is worked out on a separate polygon, so Quadrangle keeps its own corners
			// and their order.
			hull = CFPolygon( Quadrangle.GetPoints(), Quadrangle.Size() );
			Drennix::Geometry::MakeConvexHull( hull.MakeUnique() );
		}
		convexHull = std::move( hull );
	}
	return *convexHull;
}

Twk::CArray<CRleStroke> CLineComponent::UniteRuns( const Twk::CRect& rectA, const Twk::CArray<CRleStroke>& runsA, const Twk::CRect& rectB,
	const Twk::CArray<CRleStroke>& runsB )
{
	// With one stroke a row, A over rows 0 and 1 and B over rows 1 and 2 give a, end, a, b, end,
	// b, end: 2 + 2 strokes and 3 terminators, just the 7 entries reserved. Strokes are neither
	// sorted nor fused, so those of one row may overlap.
	const Twk::CRect united = Twk::CRect::Union( rectA, rectB );
	Twk::CArray<CRleStroke> result;
	// The strokes of both and one terminator a row.
	result.reserve( StrokeCount( runsA, rectA.Height() ) + StrokeCount( runsB, rectB.Height() ) + static_cast<size_t>( united.Height() ) );
	size_t nextA = 0;
	size_t nextB = 0;
	// Appends the strokes of the list's next row, without its terminator.
	const auto appendRow = [&result]( const Twk::CArray<CRleStroke>& runs, size_t& next ) {
		while( next < runs.size() && !IsTerminator( runs[next] ) ) {
			result.push_back( runs[next++] );
		}
		// The list ran out before the row's terminator, so it covers fewer rows than its rectangle
		// claims.
		if( next == runs.size() ) {
			TWK_INTERNAL_ERROR( "strokes shorter than their rectangle" );
		}
		next++;
	};
	for( int y = united.top; y < united.bottom; y++ ) {
		if( rectA.top <= y && y < rectA.bottom ) {
			appendRow( runsA, nextA );
		}
		if( rectB.top <= y && y < rectB.bottom ) {
			appendRow( runsB, nextB );
		}
		// A row in the gap between the two rectangles gets the terminator alone, which keeps the
		// row count equal to the united height.
		result.push_back( RleTerminator );
	}
	return result;
}

void CLineComponent::RecomputeCenter()
{
	if( Centers.empty() ) {
		TWK_INTERNAL_ERROR( "the centre of an empty component" );
	}
	const double n = static_cast<double>( Centers.size() );
	// The projection matters while Line is still the starting line, which need not pass through
	// the centre; a fitted line already holds the mean.
	Center = Line.ProjectPoint( CFPoint( CenterSumX / n, CenterSumY / n ) );
}

void CLineComponent::RecomputeCrossLine()
{
	CrossLine = CFloatLine::CreateByDirection( Line.GetNormal(), Center );
}

namespace {

// Appends the hull vertices of points sorted by y, then x (the monotone chain
// with y as the leading coordinate); two points or fewer are their own hull.
void AppendHullOfSorted( const Twk::CArray<Twk::CPoint>& points, Twk::CArray<CFPoint>& hull )
{
	const size_t n = points.size();
	if( n <= 2 ) {
		for( const Twk::CPoint& p : points ) {
			hull.emplace_back( p.x, p.y );
		}
		return;
	}
	const auto turn = []( const Twk::CPoint& o, const Twk::CPoint& a, const Twk::CPoint& b ) {
		// The cross product of o-a and o-b, multiplied in 64 bits so that large coordinates do not
		// overflow; it is zero when the three points are in line.
		return int64_t{ a.x - o.x } * ( b.y - o.y ) - int64_t{ a.y - o.y } * ( b.x - o.x );
	};
	Twk::CArray<Twk::CPoint> chain( 2 * n );
	size_t k = 0;
	for( size_t i = 0; i < n; i++ ) {
		// Popping at zero too drops points inside an edge: of (0, 0), (0, 1), (0, 2) the middle
		// one goes.
		while( k >= 2 && turn( chain[k - 2], chain[k - 1], points[i] ) <= 0 ) {
			k--;
		}
		chain[k++] = points[i];
	}
	// The way back starts at the last point but one. The bound lower protects the finished first
	// chain, whose last point serves as the start of this one.
	for( size_t i = n - 1, lower = k + 1; i-- > 0; ) {
		while( k >= lower && turn( chain[k - 2], chain[k - 1], points[i] ) <= 0 ) {
			k--;
		}
		chain[k++] = points[i];
	}
	// The last vertex is the first again.
	for( size_t i = 0; i + 1 < k; i++ ) {
		hull.emplace_back( chain[i].x, chain[i].y );
	}
}

} // namespace

// Walks the rows downwards and takes the first stroke before the last, which gives the sorted
// order the hull needs if strokes run left to right. Strokes 3-5, 8-9 and 12-15 in row y give
// starts 3 and 12 and ends 5 and 15.
void CLineComponent::AddStrokeHulls( const CLetterArea& area )
{
	// Only the first and the last stroke of a row can be extreme.
	Twk::CArray<Twk::CPoint> starts;
	Twk::CArray<Twk::CPoint> ends;
	const CRleStroke* first = nullptr;
	const CRleStroke* last = nullptr;
	int y = area.top;
	for( const CRleStroke& stroke : area.Runs ) {
		if( !IsTerminator( stroke ) ) {
			first = first == nullptr ? &stroke : first;
			last = &stroke;
			continue;
		}
		// A row without strokes adds no points but still counts in y; a row with a single stroke
		// adds it once.
		if( first != nullptr ) {
			starts.emplace_back( first->Start, y );
			ends.emplace_back( first->End, y );
			if( last != first ) {
				starts.emplace_back( last->Start, y );
				ends.emplace_back( last->End, y );
			}
		}
		first = last = nullptr;
		y++;
	}
	AppendHullOfSorted( starts, startHulls );
	AppendHullOfSorted( ends, endHulls );
}

// Both measures below are linear in the stroke ends, so their extremes over
// all strokes lie at the vertices of the members' stroke-end hulls.
void CLineComponent::RecomputeThickness()
{
	if( Centers.empty() ) {
		TWK_INTERNAL_ERROR( "the thickness of an empty component" );
	}
	double tmin = std::numeric_limits<double>::max();
	double tmax = -std::numeric_limits<double>::max();
	// On a slanted line either end of a stroke may lie farthest across, so both hull lists are
	// searched.
	for( const Twk::CArray<CFPoint>* hulls : { &startHulls, &endHulls } ) {
		for( const CFPoint& p : *hulls ) {
			const double t = CrossLine.GetProjection( p );
			tmin = std::min( tmin, t );
			tmax = std::max( tmax, t );
		}
	}
	// Without strokes tmin stays above tmax and the thickness is 0. For a level line and strokes
	// in rows 10 to 19 it is 9, the distance between the outer rows.
	Thickness = tmin <= tmax ? Drennix::Geometry::SquaredDistance( CrossLine.GetPoint( tmax ), CrossLine.GetPoint( tmin ) ).GetDistance() : 0;
}

// Starts feed the smallest projection, ends the largest.
void CLineComponent::RecomputeExtent()
{
	double tmin = std::numeric_limits<double>::max();
	double tmax = -std::numeric_limits<double>::max();
	// A start is never right of its stroke's end, so when Line points towards growing x no end can
	// project below its own start.
	for( const CFPoint& p : startHulls ) {
		tmin = std::min( tmin, Line.GetProjection( p ) );
	}
	for( const CFPoint& p : endHulls ) {
		tmax = std::max( tmax, Line.GetProjection( p ) );
	}
	if( tmin > tmax ) {
		// Members without strokes: the extent shrinks to the centre.
		tmin = tmax = Line.GetProjection( Center );
	}
	Extent = CFSegment( Line.GetPoint( tmin ), Line.GetPoint( tmax ) );
}

void CLineComponent::RecomputeQuadrangle()
{
	const CFVector normal = Line.GetNormal();
	const CFloatLine e1 = CFloatLine::CreateByDirection( normal, Extent.Start() );
	const CFloatLine e2 = CFloatLine::CreateByDirection( normal, Extent.End() );
	// The sides lie evenly about Line even if the pixels do not: with Line level at y = 10 and
	// Thickness 8 they run at 6 and 14, also when the pixels reach from 8 to 16.
	const double t = e1.GetProjection( Extent.Start() );
	const CFloatLine s1 = CFloatLine::CreateByNormal( normal, e1.GetPoint( t + Thickness / 2 ) );
	const CFloatLine s2 = CFloatLine::CreateByNormal( normal, e1.GetPoint( t - Thickness / 2 ) );
	// The crossings are taken in turn round the rectangle, so neighbours in the array share a
	// side.
	const Drennix::Geometry::CHomogeneousPoint crossings[] = { Drennix::Geometry::GetIntersection( e1, s1 ),
		Drennix::Geometry::GetIntersection( e2, s1 ), Drennix::Geometry::GetIntersection( e2, s2 ),
		Drennix::Geometry::GetIntersection( e1, s2 ) };
	CFPoint corners[4];
	for( int i = 0; i < 4; i++ ) {
		// Parallel lines meet at infinity, so this is tested before the conversion to a plain
		// point.
		if( crossings[i].IsInfinite() ) {
			const CFPoint zero[] = { CFPoint(), CFPoint(), CFPoint(), CFPoint() };
			Quadrangle = CFPolygon( zero, 4 );
			return;
		}
		corners[i] = crossings[i].ToPoint();
	}
	Quadrangle = CFPolygon( corners, 4 );
	SortFloatQuadrangleCorners( Quadrangle );
}

} // namespace Image
