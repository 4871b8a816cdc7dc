// Images to Windows device-independent bitmaps: a DIB section filled row by
// row from the image's reader, or only 16-row bands handed to a callback.
// Black-white images give 1-bit bitmaps, gray images 8-bit ones with a gray
// table (index 0 white), RGB images 24-bit (or 16-bit 5-5-5) ones. The
// facade's bitmap export runs these.
#pragma once

#include "platform/windows/Gdi.h"

#include <cstdint>

namespace Image {

class IBitmapConstructionCallback;
class IImage;
class IImageReader;

// Bits of the flags word of CreateBitmapFromImage.
// RGB images with 16 bits a pixel instead of 24.
constexpr uint32_t BCF_Rgb16 = 1;
// No whole bitmap: only the bands, to the callback (which is then required).
constexpr uint32_t BCF_BandMode = 2;
// Top-down rows (a negative header height); bottom-up without it.
constexpr uint32_t BCF_TopDown = 4;
// Colour tables and pixel values inverted: black is index 0 / value 0.
constexpr uint32_t BCF_Inverted = 8;

// Rows of one band handed to the callback.
constexpr int BitmapBandRows = 16;

// 1 for black-white, 8 for gray, 24 (16 with rgb16) for RGB images; internal
// error for a null image or another colour type.
int GetBitmapBitsPerPixel( const IImage* image, bool rgb16 );

// The bitmap of the whole image (the caller owns it), or null in band mode.
// Bands go to the callback, when there is one, as they are finished. A DIB
// section that cannot be made is ERR_NO_GDI_RESOURCE; after any failure the
// whole bitmap is deleted, and bands already handed out stay the callback's.
Win::HBITMAP CreateBitmapFromImage( IImage* image, uint32_t flags, IBitmapConstructionCallback* callback );

// Row y of a gray or RGB image's reader in bitmap form: width bytes, each
// 255 minus the ink when invert is set; width x 3 bytes blue, green, red, or
// with rgb16 width 16-bit words 0RRRRRGGGGGBBBBB. A reader of another colour
// type is an internal error. The row is released again.
void CopyGrayRowToBitmap( IImageReader* reader, int y, uint8_t* destination, int width, bool invert );
void CopyRGBRowToBitmap( IImageReader* reader, int y, uint8_t* destination, int width, bool rgb16 );

} // namespace Image
