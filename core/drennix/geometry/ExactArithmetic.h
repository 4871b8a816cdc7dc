// Exact integer arithmetic of the integer geometry: cross and dot products of
// 64-bit coordinate differences in 128 bits, so that no product of int32
// coordinates can overflow, and exact squared distances built from them.
#pragma once

#include "core/drennix/geometry/Distance.h"

#include <cstdint>

namespace Drennix::Geometry::Exact {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// A vector of 64-bit components: the difference of two int32 points always fits.
struct CVector64 {
	int64_t x = 0;
	int64_t y = 0;
	constexpr CVector64() = default;
	constexpr CVector64( int64_t x, int64_t y ) : x( x ), y( y ) {}
	constexpr CVector64( const Twk::CPoint& from, const Twk::CPoint& to ) : x( int64_t{ to.x } - from.x ), y( int64_t{ to.y } - from.y ) {}
	constexpr bool IsZero() const { return x == 0 && y == 0; }
};

constexpr Int128 Cross( const CVector64& a, const CVector64& b )
{
	return Int128( a.x ) * b.y - Int128( a.y ) * b.x;
}

constexpr Int128 Dot( const CVector64& a, const CVector64& b )
{
	return Int128( a.x ) * b.x + Int128( a.y ) * b.y;
}

constexpr UInt128 SquaredLength( const CVector64& v )
{
	return static_cast<UInt128>( Dot( v, v ) );
}

// The value of p on the integer line from p1 towards p2: (p2 - p1) x (p - p1),
// positive on the side of the line's normal.
constexpr Int128 LineValue( const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p )
{
	return Cross( CVector64( p1, p2 ), CVector64( p1, p ) );
}

constexpr UInt128 Magnitude( Int128 v )
{
	return v < 0 ? UInt128( 0 ) - static_cast<UInt128>( v ) : static_cast<UInt128>( v );
}

// A squared length over 1, saturated at 2^64 - 1.
CSquaredDistance SaturatedSquaredDistance( UInt128 squaredLength );
// The squared distance v^2 / lengthSquared of a point whose line value is v
// from a line whose normal has the squared length lengthSquared (not 0). Exact
// when both fit in 64 bits; otherwise the fraction nearest to the value with a
// power of two as denominator (64 significant bits), saturated at 2^64 - 1,
// and never 0 for a non-zero value (1 / d for values below 2^-63). Results
// never reverse the order of the values they stand for.
CSquaredDistance SquaredDistanceFromLine( Int128 value, UInt128 lengthSquared );

} // namespace Drennix::Geometry::Exact
