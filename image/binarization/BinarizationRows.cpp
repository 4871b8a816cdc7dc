#include "image/binarization/BinarizationRows.h"

#include <emmintrin.h>

namespace Image {

CRleStroke* WriteBlackRuns( const uint8_t* low, const uint8_t* high, int width, CRleStroke* out )
{
	int start = -1;
	const auto toggle = [&]( int x, bool black ) {
		if( black && start < 0 ) {
			start = x;
		} else if( !black && start >= 0 ) {
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
			start = -1;
		}
	};
	// Sixteen pixels at a time; only blocks where the colour changes are walked.
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		const __m128i l = _mm_loadu_si128( reinterpret_cast<const __m128i*>( low + x ) );
		const __m128i h = _mm_loadu_si128( reinterpret_cast<const __m128i*>( high + x ) );
		const int mask = _mm_movemask_epi8( _mm_cmpeq_epi8( _mm_max_epu8( l, h ), h ) );
		if( ( mask == 0 && start < 0 ) || ( mask == 0xFFFF && start >= 0 ) ) {
			continue;
		}
		for( int i = 0; i < 16; i++ ) {
			toggle( x + i, ( mask >> i & 1 ) != 0 );
		}
	}
	for( ; x < width; x++ ) {
		toggle( x, low[x] <= high[x] );
	}
	toggle( width, false );
	*out++ = RleTerminator;
	return out;
}

} // namespace Image
