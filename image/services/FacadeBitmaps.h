// The facade's exchange with Windows bitmaps: images from packed DIBs in
// global memory through the BMP module, and the byte counts of the bitmaps
// it makes.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IFileFormats;
class IImage;
class IImageModification;

// Options of the facade's CreateBitmap.
// A black-white image that the modification scales down is reduced in gray.
constexpr uint32_t CBO_ReduceInGray = 1;
// RGB pixels of 16 bits.
constexpr uint32_t CBO_Rgb16 = 2;
// Only 16-row bands, to the callback.
constexpr uint32_t CBO_BandMode = 4;
// An RGB image turned gray after the modification.
constexpr uint32_t CBO_ToGray = 8;

// The packed DIB of the global block, read by the BMP module (id 1) within
// the block's size; resolutions at least 0 (internal error). No BMP module
// is ERR_IMAGE_BMP_FORMAT_UNAVAILABE; a header that claims more than the
// block holds is ERR_IMAGE_INVALID_IMAGE_FILE. The block stays locked.
Twk::CPtr<IImage> CreateImageFromGlobalDIB( IFileFormats* formats, void* block, int xResolution, int yResolution, bool oneResolution );

// The pixel bytes of a bitmap of bitsPerPixel (at least 1) and the size:
// rows of whole 32-bit words. ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG when the count
// does not fit an int.
int GetBitmapByteCount( int64_t bitsPerPixel, int64_t width, int64_t height );

// The image CreateBitmap converts: the image itself without a modification;
// else the image with a copy of the modification applied (flags 0), turned
// gray after it for an RGB image with CBO_ToGray, and for a black-white
// image that the modification scales down with CBO_ReduceInGray turned gray
// at full size and then scaled. A null image is an internal error.
Twk::CPtr<IImage> GetBitmapSourceImage( IImage* image, IImage* blackWhiteImage, const IImageModification* modification, uint32_t options );

// The pixel bytes of the bitmap CreateBitmap makes of the image with the
// modification (or null) and options: the cut region's bounding size (the
// image's without a cut) times the scale, rounded up. An RGB image with
// CBO_ToGray counts 8 bits also without a modification. Null image or an
// unknown colour type: internal error.
int PredictBitmapDataSize( IImage* image, const IImageModification* modification, uint32_t options );

} // namespace Image
