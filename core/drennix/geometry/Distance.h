// Squared distances: floating, and exact between integer objects as a fraction
// of two unsigned 64-bit integers. Distances are compared and ordered without
// square roots; the polygon, segment and hull code returns them.
#pragma once

#include "core/drennix/geometry/Point.h"

#include <cmath>
#include <cstdint>

namespace Drennix::Geometry {

class CFSquaredDistance {
public:
	constexpr CFSquaredDistance() = default;
	explicit constexpr CFSquaredDistance( double value ) : value( value ) {}

	constexpr double GetValue() const { return value; }
	double GetDistance() const { return std::sqrt( value ); }
	// Compare with a distance (not squared).
	constexpr bool IsLess( double distance ) const { return value < distance * distance; }
	constexpr bool IsGreaterThan( double distance ) const { return value > distance * distance; }
	friend constexpr bool operator<( const CFSquaredDistance& a, const CFSquaredDistance& b ) { return a.value < b.value; }

private:
	double value = 0;
};

// Exact squared distance Numerator / Denominator; the denominator is never 0.
class CSquaredDistance {
public:
	constexpr CSquaredDistance() = default;
	CSquaredDistance( uint64_t numerator, uint64_t denominator ) : numerator( numerator ), denominator( denominator )
	{
		TWK_ASSERT( denominator != 0 );
	}

	constexpr uint64_t Numerator() const { return numerator; }
	constexpr uint64_t Denominator() const { return denominator; }
	constexpr bool IsZero() const { return numerator == 0; }
	double GetDistance() const { return std::sqrt( static_cast<double>( numerator ) / static_cast<double>( denominator ) ); }

	// Exact order of the two fractions (the cross products are taken in 128 bits).
	friend bool operator<( const CSquaredDistance& a, const CSquaredDistance& b )
	{
		using UInt128 = unsigned __int128;
		return UInt128( a.numerator ) * b.denominator < UInt128( b.numerator ) * a.denominator;
	}
	// Equal values: neither is less (4/4 equals 1/1).
	friend bool operator==( const CSquaredDistance& a, const CSquaredDistance& b ) { return !( a < b ) && !( b < a ); }

private:
	uint64_t numerator = 0;
	uint64_t denominator = 1;
};

inline CFSquaredDistance SquaredDistance( const CFPoint& a, const CFPoint& b )
{
	return CFSquaredDistance( Sqr( a.x - b.x ) + Sqr( a.y - b.y ) );
}

// Exact squared distance of two integer points over 1. A value of 2^64 or more
// (points more than about 2^32 apart) saturates at 2^64 - 1.
CSquaredDistance SquaredDistance( const Twk::CPoint& a, const Twk::CPoint& b );

// Euclidean distance of two integer points.
inline double Distance( const Twk::CPoint& a, const Twk::CPoint& b )
{
	const double dx = static_cast<double>( int64_t{ b.x } - a.x );
	const double dy = static_cast<double>( int64_t{ b.y } - a.y );
	return std::sqrt( dx * dx + dy * dy );
}

} // namespace Drennix::Geometry
