// The ML layer's random generator: a seeded 64-bit generator (SplitMix64)
// with uniform draws, the same sequence for the same seed on every platform.
// Sampling code that must repeat itself seeds a new generator at each call.
#pragma once

#include "framework/Errors.h"

#include <cmath>
#include <cstdint>

namespace Orlix {

class CRandom {
public:
	explicit CRandom( uint64_t seed = 0 ) : state( seed ) {}

	// The next 64 random bits.
	uint64_t Next()
	{
		uint64_t z = ( state += 0x9E3779B97F4A7C15ULL );
		z = ( z ^ ( z >> 30 ) ) * 0xBF58476D1CE4E5B9ULL;
		z = ( z ^ ( z >> 27 ) ) * 0x94D049BB133111EBULL;
		return z ^ ( z >> 31 );
	}

	// A uniform integer of [low, high], both included; low must not exceed high.
	int UniformInt( int low, int high )
	{
		TWK_ASSERT( low <= high );
		const uint64_t range = static_cast<uint64_t>( static_cast<int64_t>( high ) - low ) + 1;
		// Draws in the last incomplete block of the range would favour small values.
		const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
		uint64_t bits = Next();
		while( bits >= limit ) {
			bits = Next();
		}
		return static_cast<int>( low + static_cast<int64_t>( bits % range ) );
	}

	// A uniform double of [low, high), 53 random bits; low when both are
	// equal. low must not exceed high.
	double Uniform( double low, double high )
	{
		TWK_ASSERT( low <= high );
		const double unit = static_cast<double>( Next() >> 11 ) * 0x1.0p-53;
		// Weighted ends, so that no difference can overflow.
		const double value = low * ( 1 - unit ) + high * unit;
		if( value < high || low == high ) {
			return value;
		}
		// Rounding reached high itself.
		return std::nextafter( high, low );
	}

private:
	uint64_t state;
};

} // namespace Orlix
