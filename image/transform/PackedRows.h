// Black-white lines as packed words for the fetchers that count black in
// cells two pixels wide: 64 pixels a word, pixel 0 the most significant bit
// of word 0, black as 1 bits.
#pragma once

#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstdint>

namespace Image {

// The line of that width as wordCount words, (width + 63) / 64 at least;
// bits past the width 0.
inline void PackRow( const CRleStroke* run, int width, uint64_t* words, int wordCount )
{
	std::fill( words, words + wordCount, uint64_t{ 0 } );
	for( ; !IsTerminator( *run ); run++ ) {
		TWK_ASSERT( run->Start >= 0 && run->Start < run->End && run->End <= width );
		const int first = run->Start >> 6;
		const int last = ( run->End - 1 ) >> 6;
		const uint64_t head = ~uint64_t{ 0 } >> ( run->Start & 63 );
		const uint64_t tail = ~uint64_t{ 0 } << ( 63 - ( ( run->End - 1 ) & 63 ) );
		if( first == last ) {
			words[first] |= head & tail;
			continue;
		}
		words[first] |= head;
		for( int i = first + 1; i < last; i++ ) {
			words[i] = ~uint64_t{ 0 };
		}
		words[last] |= tail;
	}
}

// Source rows first and first + 1 packed, each given back at once.
inline void PackRowPair( IRLEImageReader& reader, int first, int width, uint64_t* upper, uint64_t* lower, int wordCount )
{
	PackRow( reader.GetLine( first ), width, upper, wordCount );
	reader.ReleaseLine( first );
	PackRow( reader.GetLine( first + 1 ), width, lower, wordCount );
	reader.ReleaseLine( first + 1 );
}

} // namespace Image
