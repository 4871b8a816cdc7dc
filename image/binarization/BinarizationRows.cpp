#include "image/binarization/BinarizationRows.h"

#include <emmintrin.h>

namespace Image {

namespace {

// Writes the runs of a row whose black pixels the two functions tell: block
// (x) the bits of the 16 pixels from x (bit i for pixel x + i), pixel (x) one
// pixel. The set bits of a block's changes from pixel to pixel are the runs'
// starts and ends, so blocks without a change cost one test.
template<class TBlock, class TPixel>
CRleStroke* WriteRuns( int width, CRleStroke* out, TBlock&& block, TPixel&& pixel )
{
	int start = 0;
	const auto change = [&]( int x, bool black ) {
		if( black ) {
			start = x;
		} else {
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
	};
	unsigned previous = 0;
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		const unsigned bits = block( x );
		unsigned changes = ( bits ^ ( bits << 1 | previous ) ) & 0xFFFFu;
		while( changes != 0 ) {
			const int i = __builtin_ctz( changes );
			change( x + i, ( bits >> i & 1 ) != 0 );
			changes &= changes - 1;
		}
		previous = bits >> 15;
	}
	for( ; x < width; x++ ) {
		const unsigned bit = pixel( x ) ? 1 : 0;
		if( bit != previous ) {
			change( x, bit != 0 );
			previous = bit;
		}
	}
	if( previous != 0 ) {
		change( width, false );
	}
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
