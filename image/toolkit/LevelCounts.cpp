// Counting levels: 16 at a time when they are all equal, otherwise spread
// over the four partial histograms.
#include "image/toolkit/LevelCounts.h"

#include <emmintrin.h>

namespace Image {

void CLevelCounts::Add( const uint8_t* levels, int count )
{
	int i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		const __m128i block = _mm_loadu_si128( reinterpret_cast<const __m128i*>( levels + i ) );
		const __m128i first = _mm_set1_epi8( static_cast<char>( levels[i] ) );
		if( _mm_movemask_epi8( _mm_cmpeq_epi8( block, first ) ) == 0xFFFF ) {
			counts[0][levels[i]] += 16;
			continue;
		}
		for( int j = i; j < i + 16; j += 4 ) {
			counts[0][levels[j]]++;
			counts[1][levels[j + 1]]++;
			counts[2][levels[j + 2]]++;
			counts[3][levels[j + 3]]++;
		}
	}
	for( ; i < count; i++ ) {
		counts[0][levels[i]]++;
	}
}

} // namespace Image
