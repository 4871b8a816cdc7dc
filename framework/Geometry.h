// Framework integer geometry: points, sizes and half-open rectangles (right and
// bottom exclusive).
#pragma once

#include <algorithm>
#include <cstdint>

namespace Twk {

// Sums and differences are plain int arithmetic with no range check, so coordinates must stay
// small enough not to overflow.
struct CPoint {
	int x = 0;
	int y = 0;
	constexpr CPoint() = default;
	constexpr CPoint( int x, int y ) : x( x ), y( y ) {}
	friend constexpr bool operator==( const CPoint&, const CPoint& ) = default;
	constexpr CPoint operator+( const CPoint& o ) const { return CPoint( x + o.x, y + o.y ); }
	constexpr CPoint operator-( const CPoint& o ) const { return CPoint( x - o.x, y - o.y ); }
};

struct CSize {
	int cx = 0;
	int cy = 0;
	constexpr CSize() = default;
	constexpr CSize( int cx, int cy ) : cx( cx ), cy( cy ) {}
	friend constexpr bool operator==( const CSize&, const CSize& ) = default;
};

// The constructors take the edges as given, so left may exceed right; such a rectangle counts as
// empty until Normalize swaps the edges. CRect(2, 3, 5, 7) covers x 2 to 4 and y 3 to 6.
struct CRect {
	int left = 0;
	int top = 0;
	int right = 0;
	int bottom = 0;
	constexpr CRect() = default;
	constexpr CRect( int left, int top, int right, int bottom ) : left( left ), top( top ), right( right ), bottom( bottom ) {}
	constexpr CRect( const CPoint& topLeft, const CSize& size ) :
		left( topLeft.x ), top( topLeft.y ), right( topLeft.x + size.cx ), bottom( topLeft.y + size.cy ) {}
	friend constexpr bool operator==( const CRect&, const CRect& ) = default;

	// Negative when the edges are crossed: left 5 and right 2 give -3.
	constexpr int Width() const { return right - left; }
	constexpr int Height() const { return bottom - top; }
	constexpr CSize Size() const { return CSize( Width(), Height() ); }
	constexpr CPoint TopLeft() const { return CPoint( left, top ); }
	constexpr CPoint BottomRight() const { return CPoint( right, bottom ); }
	// Empty when it holds no pixel.
	constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
	// Stricter than IsEmpty: (5, 5, 5, 5) is empty but not null.
	constexpr bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
	constexpr bool Contains( const CPoint& p ) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
	// True when every pixel of r is inside (an empty r is inside any rectangle).
	constexpr bool Contains( const CRect& r ) const
	{
		return r.IsEmpty() || ( r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom );
	}
	constexpr void Offset( int dx, int dy )
	{
		left += dx;
		right += dx;
		top += dy;
		bottom += dy;
	}
	// Both sides move, so the width grows by 2 * dx. Negative values shrink, and too large a
	// shrink crosses the edges: (0, 0, 10, 10) by -6 gives (6, 6, 4, 4), which is empty.
	constexpr void Inflate( int dx, int dy )
	{
		left -= dx;
		right += dx;
		top -= dy;
		bottom += dy;
	}
	constexpr void Normalize()
	{
		if( left > right ) {
			std::swap( left, right );
		}
		if( top > bottom ) {
			std::swap( top, bottom );
		}
	}
	// The common part; an empty result becomes (0, 0, 0, 0).
	static constexpr CRect Intersection( const CRect& a, const CRect& b )
	{
		// Rectangles that lie apart give crossed edges, which IsEmpty catches: x spans 0 to 2 and
		// 5 to 7 give left 5, right 2.
		CRect r( std::max( a.left, b.left ), std::max( a.top, b.top ), std::min( a.right, b.right ), std::min( a.bottom, b.bottom ) );
		return r.IsEmpty() ? CRect() : r;
	}
	// The bounding rectangle of both; an empty operand is ignored.
	static constexpr CRect Union( const CRect& a, const CRect& b )
	{
		// Without this test an empty (0, 0, 0, 0) would stretch the union with (5, 5, 8, 8) to the
		// origin.
		if( a.IsEmpty() ) {
			return b.IsEmpty() ? CRect() : b;
		}
		if( b.IsEmpty() ) {
			return a;
		}
		return CRect( std::min( a.left, b.left ), std::min( a.top, b.top ), std::max( a.right, b.right ), std::max( a.bottom, b.bottom ) );
	}
	constexpr bool Intersects( const CRect& r ) const { return !Intersection( *this, r ).IsEmpty(); }
};

} // namespace Twk
