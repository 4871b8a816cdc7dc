// The fast crop's edge detector: a working image turned in place into thin
// edges (kept only at the gradient's maximum across the edge), strong enough
// and with strong enough neighbours, coded as bytes; 0 elsewhere.
#pragma once

#include "image/fastcrop/BufferImage.h"

namespace Image::FastCrop {

// The buffer (8-bit, at least 2 x 2; internal error otherwise) becomes the
// edge image: ((code >> 1) - offset - 1) mod 256 where the magnitude is at
// least magnitudeThreshold, the pixel is the maximum across its edge and the
// magnitudes of its eight neighbours sum to supportThreshold or more; the
// code is 4 m + d of the magnitude m (0 to 63) and the direction class d.
// Only the offset's low byte counts; the border rows and columns are 0.
void DetectEdges( CImageBuffer& buffer, int magnitudeThreshold, int supportThreshold, int offset );

} // namespace Image::FastCrop
