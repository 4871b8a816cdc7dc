// The hue scale's arithmetic for loops over pixels: the hue of a colour and
// the saturation quotient without a division, through reciprocals exact for
// every operand that the scale can produce. GetChromaAndBrightness and the
// per-pixel loops of the colour masks and colour-area records use it.
#pragma once

#include "image/module/RleStroke.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Image::HueScale {

// floor(x / d) = (x * Reciprocal[d]) >> 40 for 0 <= x < 2^20 and 1 <= d <=
// 1530: with m = ceil(2^40 / d) the error x (m d - 2^40) / (d 2^40) stays
// below x / 2^40 <= 1 / d, less than the gap from any x / d to the next whole
// number.
constexpr int ReciprocalShift = 40;
constexpr int MaxDivisor = 6 * 255;

inline constexpr std::array<uint64_t, MaxDivisor + 1> Reciprocals = [] {
	std::array<uint64_t, MaxDivisor + 1> table{};
	for( uint64_t d = 1; d <= MaxDivisor; d++ ) {
		table[d] = ( ( uint64_t{ 1 } << ReciprocalShift ) + d - 1 ) / d;
	}
	return table;
}();

// x below 2^20, d from 1 to 1530.
inline uint32_t Divide( uint32_t x, uint32_t d )
{
	return static_cast<uint32_t>( ( uint64_t{ x } * Reciprocals[d] ) >> ReciprocalShift );
}

// floor(255 N / (6 d)) with N chosen by the largest and the smallest channel,
// the first rule that holds in the order red, green, blue; 0 for a gray.
inline int Hue( const CRGBColor& color )
{
	const int red = color.Red;
	const int green = color.Green;
	const int blue = color.Blue;
	const int high = std::max( { red, green, blue } );
	const int low = std::min( { red, green, blue } );
	const int d = high - low;
	if( d == 0 ) {
		return 0;
	}
	int n;
	if( red == high ) {
		n = green == low ? 5 * d + red - blue : d + green - red;
	} else if( green == high ) {
		n = blue == low ? d + green - red : 3 * d + blue - green;
	} else {
		n = red == low ? 3 * d + blue - green : 5 * d + red - blue;
	}
	return static_cast<int>( Divide( static_cast<uint32_t>( 255 * n ), static_cast<uint32_t>( 6 * d ) ) );
}

} // namespace Image::HueScale
