// The merge kernels behind the run-length line primitives, one set for each
// instruction level, and the pieces they share. Every kernel takes lines of
// known stroke counts, both at least 1, reads nothing outside them (masked
// loads) and writes the result line, terminator included, returning the word
// after it; outputs are bounded as for the line primitives. The line
// primitives pick the set of the active level (RleLineVector.h).
#pragma once

#include "image/module/RleStroke.h"

#include <cstdint>
#include <cstring>

namespace Image::RleKernels {

// Strokes of a line as sort keys: Start in the high half, End in the low half.
inline uint32_t StrokeKey( const CRleStroke* strokes, int index )
{
	uint32_t word;
	std::memcpy( &word, strokes + index, sizeof( word ) );
	return word << 16 | word >> 16;
}

// The number of a's elements among the first d of both sequences in merged
// order (a's before b's on equal values), 0 <= d <= na + nb: the length of
// the run of k from the lowest possible for which ahead( k, d - 1 - k ) holds
// (a's k-th before b's (d - 1 - k)-th). The halving needs no branch on the
// values.
template<class TAhead>
inline int MergeSplit( int na, int nb, int d, TAhead ahead )
{
	int base = d > nb ? d - nb : 0;
	int n = ( d < na ? d : na ) - base;
	while( n > 1 ) {
		const int half = n / 2;
		base = ahead( base + half - 1, d - base - half ) ? base + half : base;
		n -= half;
	}
	if( n == 1 && ahead( base, d - 1 - base ) ) {
		base++;
	}
	return base;
}

inline int SplitStrokes( const CRleStroke* a, int na, const CRleStroke* b, int nb, int d )
{
	return MergeSplit( na, nb, d, [a, b]( int i, int j ) { return StrokeKey( a, i ) <= StrokeKey( b, j ); } );
}

inline int SplitBoundaries( const uint16_t* a, int na, const uint16_t* b, int nb, int d )
{
	return MergeSplit( na, nb, d, [a, b]( int i, int j ) { return a[i] <= b[j]; } );
}

inline const uint16_t* BoundaryValues( const CRleStroke* line )
{
	return reinterpret_cast<const uint16_t*>( line );
}

// The complement of a line from the End of its first stroke on, read in place:
// stroke j is [End of stroke j, Start of stroke j + 1), the last one ending at
// the terminator's 32767. It has as many strokes as the line.
inline const CRleStroke* ComplementAfterFirst( const CRleStroke* line )
{
	return reinterpret_cast<const CRleStroke*>( reinterpret_cast<const int16_t*>( line ) + 1 );
}

// Each writes only the words of its result; the InRoom forms below may
// use the room of the bound.
#define RLE_KERNEL_SET                                                                                        \
	CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );     \
	CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output ); \
	CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );       \
	/* Strokes of the line, terminator not counted. */                                                    \
	int CountStrokes( const CRleStroke* line );

namespace Scalar {
RLE_KERNEL_SET
}
namespace Avx2 {
RLE_KERNEL_SET
// Unite, Intersect and Xor for outputs with room for na + nb + 1 words (the
// bound), which they may write past the result's words: faster stores.
CRleStroke* UniteInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
CRleStroke* IntersectInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
CRleStroke* XorInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
}
namespace Avx512 {
RLE_KERNEL_SET
// Unite and Intersect for outputs with room for na + nb + 1 words (the
// bound), which they may write past the result's words: faster stores.
CRleStroke* UniteInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
CRleStroke* IntersectInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
}

#undef RLE_KERNEL_SET

} // namespace Image::RleKernels
