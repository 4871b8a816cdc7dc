// RGB images taken apart into three gray planes (red, green, blue; the bytes
// as they are, without conversion) and put back together. The texture
// smoother filters each plane of an RGB band, inpainting fills each plane of
// an RGB image. Rows move 16 pixels a step with byte shuffles where the
// processor has SSSE3; the scalar loops give the same bytes.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Object.h"

namespace Image {

class IImage;
class IImageInfo;

// red[x], green[x], blue[x] = the bytes of pixel x (stored blue, green, red).
void SplitRGBRowToPlanes( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int width );
void SplitRGBRowToPlanesScalar( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int width );
// Pixel x = (blue[x], green[x], red[x]) in memory order.
void MergePlanesToRGBRow( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int width );
void MergePlanesToRGBRowScalar( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int width );

struct CRGBPlanes {
	Twk::CPtr<IImage> Red;
	Twk::CPtr<IImage> Green;
	Twk::CPtr<IImage> Blue;
};

// Three new gray memory images of the planes, rows aligned to 4 bytes, made by
// the image-services facade with the given info (null: the image's size and
// resolution 0). Internal error unless the image is RGB.
CRGBPlanes SplitRGBImage( IImage* image, IImageInfo* planeInfo );

// A new RGB memory image with the info (rows aligned to 4 bytes) merged from
// three gray planes of its size.
Twk::CPtr<IImage> MergeRGBPlanes( const CRGBPlanes& planes, IImageInfo* info );

} // namespace Image
