// Integer roundings shared by the grid search and the cell finders: floor
// division, an exact fraction rounded half up, and a quotient or a double
// rounded half away from zero.
#pragma once

#include "framework/Errors.h"

#include <cmath>
#include <cstdint>

namespace Image {

// floor (a / b), b != 0.
inline int64_t FloorDivide( int64_t a, int64_t b )
{
	TWK_ASSERT( b != 0 );
	int64_t q = a / b;
	if( a % b != 0 && ( ( a < 0 ) != ( b < 0 ) ) ) {
		q--;
	}
	return q;
}

// floor (a / b + 1/2), b > 0.
inline int64_t RoundHalfUp( int64_t a, int64_t b )
{
	TWK_ASSERT( b > 0 );
	return FloorDivide( 2 * a + b, 2 * b );
}

// a / b rounded half away from zero, b > 0.
inline int64_t RoundHalfAway( int64_t a, int64_t b )
{
	TWK_ASSERT( b > 0 );
	return a >= 0 ? ( 2 * a + b ) / ( 2 * b ) : -( ( -2 * a + b ) / ( 2 * b ) );
}

inline int64_t RoundHalfAway( double value )
{
	return static_cast<int64_t>( value >= 0 ? std::floor( value + 0.5 ) : -std::floor( -value + 0.5 ) );
}

} // namespace Image
