// The union and intersection of run-length lines with 512-bit vectors, for
// processors that have them: both lines' strokes, as keys Start:End, are
// merged sixteen at a time by a bitonic network, and one pass of prefix
// maxima over the merged keys finds the output strokes without a branch per
// stroke. The line primitives call these when Enabled() is true.
#pragma once

#include "image/model/RleStroke.h"

namespace Image::RleVector {

// Whether the processor runs the vector merges and they are switched on.
bool Enabled();
// Switches them on (where the processor has them) or off; returns the state
// before. For tests that check both forms give the same lines.
bool SetEnabled( bool enabled );

// Strokes of the line, the terminator not counted. Reads whole aligned
// 64-byte blocks around the line, which never cross a page.
int CountStrokes( const CRleStroke* line );

// a OR b and a AND b of lines of na and nb strokes, both at least 1. Return
// the word after the output terminator; outputs as for the line primitives.
CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );
CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output );

} // namespace Image::RleVector
