// Line-wise operations and counts over black-white run-length images: two
// images of one size combined line by line into a new memory image (union,
// intersection, difference), run words and black pixels counted in the whole
// image or in a region, and the mostly-white test. The edge images, the
// connected-area builders and the facade's painting use them.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Object.h"

namespace Image {

class IImage;
class IRegion;

// A run-line operation: writes the line made of lines a and b, terminator
// included, into the output and returns the word after its terminator.
// UniteRleLines and IntersectRleLines are two.
using TRleLineOperation = CRleStroke* (*)( const CRleStroke* a, const CRleStroke* b, CRleStroke* output );

// Writes the white pixels of the line, within [0, width), as a run line into
// output (MaxRleLineWords (width) words) and returns the word after its
// terminator.
CRleStroke* ComplementRleLine( const CRleStroke* line, int width, CRleStroke* output );

// A new black-white memory image of a's info whose line y is the operation
// applied to line y of a and line y of b. Internal error for a null or
// non-black-white image, sizes that differ or a null operation.
void CombineBWImagesWith( Twk::CPtr<IImage>& result, IImage* a, IImage* b, TRleLineOperation operation );

// A new black-white memory image of a's info holding the black pixels of a
// that are white in b (a minus b). Internal errors as above.
void CombineBWImages( Twk::CPtr<IImage>& result, IImage* a, IImage* b );

// The run words of all lines, one terminator a line included: the 32-bit
// words that hold the lines one after the other.
int GetRLEWordCount( IImage* image );

int GetBlackPixelCount( IImage* image );

// The black pixels of the image inside the region. Internal error when the
// region's bounding rectangle leaves the image.
int GetBlackPixelCountInRegion( IImage* image, const IRegion* region );

// True when at most (width x height + 1) / 2 pixels are black.
bool HasMostlyWhitePixels( IImage* image );

} // namespace Image
