// The merge kernels behind the run-length line primitives, one set for each
// instruction level, and the pieces they share. Every kernel takes lines of
// known stroke counts, both at least 1, reads nothing outside them (masked
// loads) and writes the result line, terminator included, returning the word
// after it; outputs are bounded as for the line primitives. The line
// primitives pick the set of the active level (RleLineVector.h).
#pragma once

#include "image/model/RleStroke.h"

#include <cstdint>
#include <cstring>

namespace Image::RleKernels {

// Strokes of a line as sort keys: Start in the high half, End in the low half.
// The second line of an intersection carries SecondLineTag in its keys (End
// stays below 32768, so the bit is free); NoKey pads a register.
constexpr uint32_t SecondLineTag = 0x8000;
constexpr uint32_t NoKey = 0xFFFFFFFF;

inline uint32_t StrokeKey( const CRleStroke* strokes, int index )
{
	uint32_t word;
	std::memcpy( &word, strokes + index, sizeof( word ) );
	return word << 16 | word >> 16;
}

// The number of strokes of a among the first d strokes of both lines in key
// order (a before b on equal keys), 0 <= d <= na + nb.
inline int SplitStrokes( const CRleStroke* a, int na, const CRleStroke* b, int nb, int d )
{
	int low = d > nb ? d - nb : 0;
	int high = d < na ? d : na;
	while( low < high ) {
		const int middle = ( low + high ) / 2;
		if( StrokeKey( a, middle ) <= StrokeKey( b, d - 1 - middle ) ) {
			low = middle + 1;
		} else {
			high = middle;
		}
	}
	return low;
}

// The same for boundary values (Start, End, Start, ...) read as unsigned
// 16-bit numbers, counts in boundaries.
inline int SplitBoundaries( const uint16_t* a, int na, const uint16_t* b, int nb, int d )
{
	int low = d > nb ? d - nb : 0;
	int high = d < na ? d : na;
	while( low < high ) {
		const int middle = ( low + high ) / 2;
		if( a[middle] <= b[d - 1 - middle] ) {
			low = middle + 1;
		} else {
			high = middle;
		}
	}
	return low;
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

// Unite and Intersect write nothing at or past limit, at least strokes(a) +
// strokes(b) + 1 words past output.
#define RLE_KERNEL_SET                                                                                                           \
	CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* limit );     \
	CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* limit ); \
	CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );       \
	/* Strokes of the line, terminator not counted. */                                                    \
	int CountStrokes( const CRleStroke* line );

namespace Scalar {
RLE_KERNEL_SET
}
namespace Avx2 {
RLE_KERNEL_SET
}
namespace Avx512 {
RLE_KERNEL_SET
}

#undef RLE_KERNEL_SET

} // namespace Image::RleKernels
