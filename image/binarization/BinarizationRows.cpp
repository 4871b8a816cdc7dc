#include "image/binarization/BinarizationRows.h"

#include <emmintrin.h>

#include <cstring>

namespace Image {

namespace {

// Writes the runs of a row whose black pixels the two functions tell: block
// (x) the bits of the 16 pixels from x (bit i for pixel x + i), pixel (x) one
// pixel. The set bits of a block's changes from pixel to pixel are the runs'
// starts and ends, so blocks without a change cost one test; the row starts
// white, so the changes in order are the strokes' starts and ends one after
// another, written as they come without a branch on which they are.
template<class TBlock, class TPixel>
CRleStroke* WriteRuns( int width, CRleStroke* out, TBlock&& block, TPixel&& pixel )
{
	char* const ends = reinterpret_cast<char*>( out );
	size_t count = 0;
	const auto change = [&]( int x ) {
		const int16_t end = static_cast<int16_t>( x );
		std::memcpy( ends + count * sizeof( end ), &end, sizeof( end ) );
		count++;
	};
	unsigned previous = 0;
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		const unsigned bits = block( x );
		for( unsigned changes = ( bits ^ ( bits << 1 | previous ) ) & 0xFFFFu; changes != 0; changes &= changes - 1 ) {
			change( x + __builtin_ctz( changes ) );
		}
		previous = bits >> 15;
	}
	for( ; x < width; x++ ) {
		const unsigned bit = pixel( x ) ? 1 : 0;
		if( bit != previous ) {
			change( x );
			previous = bit;
		}
	}
	if( previous != 0 ) {
		change( width );
	}
	out += count / 2;
	*out++ = RleTerminator;
	return out;
}

} // namespace

CRleStroke* WriteBlackRuns( const uint8_t* low, const uint8_t* high, int width, CRleStroke* out )
{
	return WriteRuns(
		width, out,
		[=]( int x ) {
			const __m128i l = _mm_loadu_si128( reinterpret_cast<const __m128i*>( low + x ) );
			const __m128i h = _mm_loadu_si128( reinterpret_cast<const __m128i*>( high + x ) );
			return static_cast<unsigned>( _mm_movemask_epi8( _mm_cmpeq_epi8( _mm_max_epu8( l, h ), h ) ) );
		},
		[=]( int x ) { return low[x] <= high[x]; } );
}

CRleStroke* MaskToRuns( const uint8_t* mask, int width, CRleStroke* out )
{
	const __m128i zero = _mm_setzero_si128();
	return WriteRuns(
		width, out,
		[=]( int x ) {
			const __m128i m = _mm_loadu_si128( reinterpret_cast<const __m128i*>( mask + x ) );
			return ~static_cast<unsigned>( _mm_movemask_epi8( _mm_cmpeq_epi8( m, zero ) ) ) & 0xFFFFu;
		},
		[=]( int x ) { return mask[x] != 0; } );
}

} // namespace Image
