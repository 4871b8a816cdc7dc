// Plain value types of the plane geometry: floating points, vectors, rectangles,
// segments and intervals, integer vectors and segments, the absolute tolerances
// that all floating geometry shares and the small operations on them. Every
// analysis of the library that measures shapes builds on these types.
#pragma once

#include "framework/Errors.h"
#include "framework/Geometry.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace Drennix::Geometry {

// Absolute tolerances of the floating geometry.
inline constexpr double PointTolerance = 1e-8;     // L1 distance of equal points
inline constexpr double SideTolerance = 1e-8;      // a point on a normalised line
inline constexpr double ParallelTolerance = 1e-8;  // cross product of parallel directions
inline constexpr double InfinityTolerance = 1e-8;  // W of a homogeneous point at infinity
inline constexpr double LengthTolerance = 1e-8;    // length of a vector too short to normalise
inline constexpr double SquaredTolerance = 1e-16;  // squared distances compared with zero

template<class T>
constexpr T Sqr( T x )
{
	return x * x;
}

inline double Abs( double x )
{
	return std::fabs( x );
}

// On equality Min returns its second argument and Max its first.
template<class T>
constexpr T Min( T a, T b )
{
	return a < b ? a : b;
}

template<class T>
constexpr T Max( T a, T b )
{
	return a < b ? b : a;
}

// Rounds half away from zero to int32. Values beyond the int32 range saturate
// and a NaN gives 0, so that no conversion is undefined.
inline int RoundToInt( double v )
{
	const double r = v > 0 ? v + 0.5 : v - 0.5;
	if( !( r > static_cast<double>( INT_MIN ) - 1.0 ) ) {
		return std::isnan( r ) ? 0 : INT_MIN;
	}
	if( !( r < static_cast<double>( INT_MAX ) + 1.0 ) ) {
		return INT_MAX;
	}
	return static_cast<int>( r );
}

struct CFPoint {
	double x = 0;
	double y = 0;

	constexpr CFPoint() = default;
	constexpr CFPoint( double x, double y ) : x( x ), y( y ) {}
	explicit constexpr CFPoint( const Twk::CPoint& p ) : x( p.x ), y( p.y ) {}

	// Exact comparison; tolerant comparison is IsEqual.
	friend constexpr bool operator==( const CFPoint&, const CFPoint& ) = default;
	friend constexpr CFPoint operator+( const CFPoint& a, const CFPoint& b ) { return CFPoint( a.x + b.x, a.y + b.y ); }

	// Each coordinate rounded half away from zero.
	Twk::CPoint Round() const { return Twk::CPoint( RoundToInt( x ), RoundToInt( y ) ); }
};

// Equal within the point tolerance (L1 distance).
inline bool IsEqual( const CFPoint& a, const CFPoint& b )
{
	return Abs( b.x - a.x ) + Abs( b.y - a.y ) <= PointTolerance;
}

struct CFVector {
	double x = 0;
	double y = 0;

	constexpr CFVector() = default;
	constexpr CFVector( double x, double y ) : x( x ), y( y ) {}
	// The vector from one point to another.
	constexpr CFVector( const CFPoint& from, const CFPoint& to ) : x( to.x - from.x ), y( to.y - from.y ) {}

	friend constexpr bool operator==( const CFVector&, const CFVector& ) = default;
	friend constexpr CFVector operator+( const CFVector& a, const CFVector& b ) { return CFVector( a.x + b.x, a.y + b.y ); }
	friend constexpr CFVector operator-( const CFVector& a, const CFVector& b ) { return CFVector( a.x - b.x, a.y - b.y ); }
	constexpr CFVector operator-() const { return CFVector( -x, -y ); }

	constexpr double SquaredLength() const { return x * x + y * y; }
	// The unit vector of the same direction; a vector not longer than the
	// length tolerance is returned unchanged.
	CFVector GetNormalized() const
	{
		const double length = std::sqrt( SquaredLength() );
		if( length <= LengthTolerance ) {
			return *this;
		}
		const double k = 1 / length;
		return CFVector( x * k, y * k );
	}
};

inline CFPoint operator+( const CFPoint& p, const CFVector& v )
{
	return CFPoint( p.x + v.x, p.y + v.y );
}

inline double DotProduct( const CFVector& a, const CFVector& b )
{
	return a.x * b.x + a.y * b.y;
}

inline double CrossProduct( const CFVector& a, const CFVector& b )
{
	return a.x * b.y - a.y * b.x;
}

// Cosine of the angle between two vectors, kept within [-1, 1]; internal error
// for a zero vector.
double CosAngle( const CFVector& a, const CFVector& b );
// Sine of the angle from a to b, kept within [-1, 1]; internal error for a zero vector.
double SinAngle( const CFVector& a, const CFVector& b );
// Signed angle from a to b in radians, in [-pi, pi]; a zero cross product gives
// the positive value.
double Angle( const CFVector& a, const CFVector& b );

struct CFRect {
	double left = 0;
	double top = 0;
	double right = 0;
	double bottom = 0;

	constexpr CFRect() = default;
	constexpr CFRect( double left, double top, double right, double bottom ) : left( left ), top( top ), right( right ), bottom( bottom ) {}
	explicit constexpr CFRect( const Twk::CRect& r ) : left( r.left ), top( r.top ), right( r.right ), bottom( r.bottom ) {}

	friend constexpr bool operator==( const CFRect&, const CFRect& ) = default;

	constexpr CFPoint TopLeft() const { return CFPoint( left, top ); }
	constexpr CFPoint BottomRight() const { return CFPoint( right, bottom ); }
	constexpr CFPoint TopRight() const { return CFPoint( right, top ); }
	constexpr CFPoint BottomLeft() const { return CFPoint( left, bottom ); }
	constexpr CFPoint GetCenter() const { return CFPoint( ( left + right ) * 0.5, ( top + bottom ) * 0.5 ); }
};

// Integer segment: two ends, first and second.
struct CSegment {
	Twk::CPoint first;
	Twk::CPoint second;

	constexpr CSegment() = default;
	constexpr CSegment( const Twk::CPoint& first, const Twk::CPoint& second ) : first( first ), second( second ) {}
	friend constexpr bool operator==( const CSegment&, const CSegment& ) = default;
};

// Directed floating segment.
class CFSegment {
public:
	constexpr CFSegment() = default;
	constexpr CFSegment( const CFPoint& start, const CFPoint& end ) : start( start ), end( end ) {}
	explicit constexpr CFSegment( const CSegment& s ) : start( s.first ), end( s.second ) {}

	friend constexpr bool operator==( const CFSegment&, const CFSegment& ) = default;

	constexpr const CFPoint& Start() const { return start; }
	constexpr const CFPoint& End() const { return end; }
	constexpr CFVector Direction() const { return CFVector( end.x - start.x, end.y - start.y ); }
	constexpr CFPoint GetCenter() const { return CFPoint( ( start.x + end.x ) * 0.5, ( start.y + end.y ) * 0.5 ); }

private:
	CFPoint start;
	CFPoint end;
};

// Closed interval on a line; empty when Min > Max.
struct CFInterval {
	double Min = 0;
	double Max = 0;

	constexpr CFInterval() = default;
	constexpr CFInterval( double min, double max ) : Min( min ), Max( max ) {}
	constexpr bool IsEmpty() const { return Min > Max; }
};

// Integer vector.
struct CVector {
	int X = 0;
	int Y = 0;

	constexpr CVector() = default;
	constexpr CVector( int x, int y ) : X( x ), Y( y ) {}
	friend constexpr bool operator==( const CVector&, const CVector& ) = default;
	constexpr bool IsZero() const { return X == 0 && Y == 0; }
};

// Cosine of the angle between two integer vectors, kept within [-1, 1];
// internal error for a zero vector. Exact products, no overflow for any int32.
double CosAngle( const CVector& a, const CVector& b );
// Signed angle from a to b in radians (acos of the cosine, negated when the
// cross product is negative).
double Angle( const CVector& a, const CVector& b );

} // namespace Drennix::Geometry
