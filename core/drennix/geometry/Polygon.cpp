// Sides, centres, areas, bounding rectangles and conversions of polygons.
#include "core/drennix/geometry/Polygon.h"

#include "core/drennix/geometry/Line.h"

#include <climits>

namespace Drennix::Geometry {

namespace {

// Smallest and largest coordinates of the vertices; all zero without vertices.
template<class TPolygon, class TRect>
void ComputeBoundingRect( const TPolygon& polygon, TRect& rect )
{
	rect = TRect();
	if( polygon.IsEmpty() ) {
		return;
	}
	// Starting from the first vertex rather than from zeros keeps the origin out of the result:
	// vertices with x from 5 to 9 give left 5, not 0.
	rect = TRect( polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y );
	for( const auto& p : polygon ) {
		rect.left = Min( rect.left, p.x );
		rect.top = Min( rect.top, p.y );
		rect.right = Max( rect.right, p.x );
		rect.bottom = Max( rect.bottom, p.y );
	}
}

} // namespace

CPolygon::CPolygon( const CFPolygon& polygon )
{
	// A new polygon starts with its cached rectangle marked valid and all zero. MakeUnique clears
	// that mark, so the first BoundingRect call computes the rectangle from the rounded vertices.
	CBody& points = MakeUnique();
	points.Points.Reserve( polygon.Size() );
	for( const CFPoint& p : polygon ) {
		points.Points.Add( p.Round() );
	}
}

CSegment CPolygon::GetSide( int index ) const
{
	const int n = Size();
	TWK_ASSERT( index >= 0 && index < n );
	// The modulo closes the outline: with n = 4, side 3 runs from vertex 3 back to vertex 0.
	return CSegment( ( *this )[index], ( *this )[( index + 1 ) % n] );
}

void CPolygon::GetBoundingRect( Twk::CRect& rect ) const
{
	ComputeBoundingRect( *this, rect );
}

const Twk::CRect& CPolygon::BoundingRect() const
{
	if( !isCachedRectValid ) {
		GetBoundingRect( cachedRect );
		// An empty polygon keeps the zero rectangle instead of growing to one unit. Otherwise x
		// from 2 to 5 is cached as left 2, right 6, while GetBoundingRect reports right 5.
		if( !IsEmpty() ) {
			cachedRect.right = cachedRect.right == INT_MAX ? INT_MAX : cachedRect.right + 1;
			cachedRect.bottom = cachedRect.bottom == INT_MAX ? INT_MAX : cachedRect.bottom + 1;
		}
		isCachedRectValid = true;
	}
	return cachedRect;
}

CFPolygon::CFPolygon( const CFRect& rect )
{
	CBody& body = MakeUnique();
	body.Points.Add( rect.TopLeft() );
	body.Points.Add( rect.TopRight() );
	body.Points.Add( rect.BottomRight() );
	body.Points.Add( rect.BottomLeft() );
	// The corners are already known, so the cache is filled directly. This must come after
	// MakeUnique, which marks the cache invalid.
	cachedRect = rect;
	isCachedRectValid = true;
}

CFPolygon::CFPolygon( const CPolygon& polygon )
{
	CBody& body = MakeUnique();
	body.Points.Reserve( polygon.Size() );
	for( const Twk::CPoint& p : polygon ) {
		body.Points.Add( CFPoint( p ) );
	}
}

CFSegment CFPolygon::GetSide( int index ) const
{
	const int n = Size();
	TWK_ASSERT( index >= 0 && index < n );
	return CFSegment( ( *this )[index], ( *this )[( index + 1 ) % n] );
}

// Each vertex weighs the same, so this is not the centre of the area: adding (2, 0) to the square
// (0, 0), (4, 0), (4, 4), (0, 4) moves the result from (2, 2) to (2, 1.6).
CFPoint CFPolygon::GetVerticesCenter() const
{
	double x = 0;
	double y = 0;
	for( const CFPoint& p : *this ) {
		x += p.x;
		y += p.y;
	}
	const double n = Size();
	return CFPoint( x / n, y / n );
}

double CFPolygon::GetArea() const
{
	const int n = Size();
	if( n < 3 ) {
		return 0;
	}
	const CFPoint* p = GetPoints();
	double sum = 0;
	// Sums doubled signed areas of the triangles fanned out from vertex 0. The sign is dropped
	// only after the sum, so that in a concave polygon the parts outside cancel. The square (0,
	// 0), (2, 0), (2, 2), (0, 2) gives 4 + 4 = 8, so the area is 4.
	for( int i = 2; i < n; i++ ) {
		sum += CrossProduct( CFVector( p[0], p[i - 1] ), CFVector( p[0], p[i] ) );
	}
	return Abs( sum ) / 2;
}

void CFPolygon::GetBoundingRect( CFRect& rect ) const
{
	ComputeBoundingRect( *this, rect );
}

const CFRect& CFPolygon::BoundingRect() const
{
	if( !isCachedRectValid ) {
		GetBoundingRect( cachedRect );
		isCachedRectValid = true;
	}
	return cachedRect;
}

CFInterval CFloatLine::GetProjection( const CFPolygon& polygon ) const
{
	TWK_ASSERT( !polygon.IsEmpty() );
	// Both ends start at a real projection, so 0 enters the interval only if the polygon reaches
	// it. This is why an empty polygon is refused.
	CFInterval interval( GetProjection( polygon[0] ), GetProjection( polygon[0] ) );
	for( const CFPoint& p : polygon ) {
		const double t = GetProjection( p );
		interval.Min = Min( interval.Min, t );
		interval.Max = Max( interval.Max, t );
	}
	return interval;
}

} // namespace Drennix::Geometry
