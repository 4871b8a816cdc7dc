// Primitives over run-length lines: mirror, intersection, union, symmetric
// difference, difference, cut with shift, vertical run counts, validation and packed bit
// rows both ways. They are the inner loops of every black-white algorithm; none checks
// its input or allocates: callers pass valid lines and output room sized by
// the bound given with each function.
#pragma once

#include "image/module/RleStroke.h"

#include <cstddef>
#include <cstdint>

namespace Image {

// The stroke after the terminator of the line, that is the next line of a buffer.
const CRleStroke* NextRleLine( const CRleStroke* line );
// Strokes of the line, the terminator not counted.
int RleStrokeCount( const CRleStroke* line );

// Writes the line mirrored within [0, width): [s, e) becomes [width - e,
// width - s), strokes in reverse order. The output may be the input. Output
// size equals the input size. Returns the word after the output terminator.
CRleStroke* MirrorRleLine( const CRleStroke* line, CRleStroke* output, int16_t width );

// a AND b, a OR b (touching strokes merge), a XOR b and a AND NOT b. Each
// output holds at most strokes(a) + strokes(b) + 1 words. The output must not
// overlap an input. Each returns the word after the output terminator.
CRleStroke* IntersectRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output );
CRleStroke* UniteRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output );
CRleStroke* XorRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output );
CRleStroke* SubtractRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output );

// The same for lines whose stroke counts (terminators not counted) the caller
// knows, which saves finding their ends. Their outputs must have the room of
// the bound: they may change words past the result within it. (The forms
// above write only the result, so any room the result fits in will do.)
CRleStroke* IntersectRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output );
CRleStroke* UniteRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output );
CRleStroke* XorRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output );
CRleStroke* SubtractRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output );

// Writes the part of the line inside [left, right), every boundary moved by
// shift (left <= right; the shifted values must stay within 0 to 32766). Output
// at most strokes(line) + 1 words. Returns the word after the output terminator.
CRleStroke* CutRleLine( const CRleStroke* line, int left, int right, CRleStroke* output, int shift );

// counts[x], 0 <= x < width, becomes the number of vertical black runs of
// column x over lineCount consecutive lines; counts has width + 1 entries, the
// last being scratch.
void CountColumnRuns( const CRleStroke* lines, int32_t* counts, int width, int lineCount );

// True when 1 <= width <= 32766, 0 <= lineCount <= 32766 and the lineCount
// consecutive lines are valid for the width. Reads no word past the first
// fault, nor past wordCount words when the caller knows the buffer's size.
bool CheckRleLines( const CRleStroke* lines, int width, int lineCount, size_t wordCount = SIZE_MAX );

// Bytes of a packed bit row of the width: one bit a pixel, padded to 16 bits.
constexpr int PackedBitRowSize( int width )
{
	return ( width + 15 ) / 16 * 2;
}

// Writes the line as one packed bit row, pixel 0 in the most significant bit
// of byte 0, pixels beyond the width white. With blackIsOne black pixels are 1
// bits, else white pixels are. Returns the next line (after the terminator).
const CRleStroke* RleLineToPackedBits( const CRleStroke* line, uint8_t* output, int width, bool blackIsOne );

// Writes the run line of a packed bit row of (width + 7) / 8 bytes, pixel 0 in
// the most significant bit of byte 0 (bits past the width are ignored); black
// pixels are 1 bits with blackIsOne, else 0 bits. Output at most
// MaxRleLineWords (width) words. Returns the word after the output terminator.
CRleStroke* PackedBitsToRleLine( const uint8_t* bits, int width, bool blackIsOne, CRleStroke* output );

} // namespace Image
