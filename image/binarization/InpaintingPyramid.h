// The fill step of inpainting: the missing pixels of one gray plane filled in
// place from its known pixels. The plane is halved alternately in width and
// in height down to one pixel, averaging known pixels only; on the way back
// up every missing pixel of a level is interpolated from the level below it,
// known pixels staying as they are. Inpainting runs it on a gray image or on
// each plane of an RGB image.
//
// A flag plane of the same size marks the known pixels with 255 and the
// missing ones with 0 (no other value). Pixels outside a line count as
// missing with value 0.
#pragma once

#include <cstdint>

namespace Image {

class IImage;
class IImageServices;

// Fills the value plane in place, starting with the width step; the level
// planes come from the services. A plane without any known pixel is left as
// it is (false); true otherwise.
bool InpaintByHalvingWidth( IImage* values, IImage* flags, IImageServices* services );
// The same, starting with the height step.
bool InpaintByHalvingHeight( IImage* values, IImage* flags, IImageServices* services );

// Every pixel of the half planes, (w + 1) / 2 x h and w x (h + 1) / 2.
void ReduceWidth( IImage* values, IImage* halfValues, IImage* flags, IImage* halfFlags );
void ReduceHeight( IImage* values, IImage* halfValues, IImage* flags, IImage* halfFlags );

// The reduced pixel over the centre pair 1, 2 and the outer pair 0, 3 (four
// neighbouring pixels of a line): known when a centre pixel is known; the
// centre pair's mean (or its known pixel) averaged with the outer pair's
// when an outer pixel is known; means rounded half up.
void CalculateReducedPixel( uint8_t& flag, uint8_t& value, const uint8_t flags[4], const uint8_t values[4] );

// The missing pixels of the value plane from its half plane, row by row
// (ExpandWidth) or column by column (ExpandHeight).
void ExpandWidth( IImage* values, IImage* halfValues, IImage* flags );
void ExpandHeight( IImage* values, IImage* halfValues, IImage* flags );

// The inner pixels 1 .. 2 pairs of a full line from its half line: for i
// below pairs, full[2i + 1] = (3 half[i] + half[i + 1]) >> 2 and full[2i + 2]
// = (half[i] + 3 half[i + 1]) >> 2, written only where the flag is 0.
// ExpandRow takes 16 half pixels a vector step, ExpandRowScalar one.
void ExpandRow( uint8_t* full, const uint8_t* half, const uint8_t* flags, int pairs );
void ExpandRowScalar( uint8_t* full, const uint8_t* half, const uint8_t* flags, int pairs );

} // namespace Image
