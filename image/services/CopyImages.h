// Copies between images of one colour type: a fragment (the whole source or
// the part inside a region) pasted at an offset and clipped to both images,
// and an image seen under another info. The facade's slots 25 and 26.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IImageInfo;
class IRegion;

// Source row y goes to destination row y + offset.y, column x to x + offset.x,
// for the pixels of the source (or of the region, clipped to the source) that
// land inside the destination; the other destination pixels keep their values.
// Internal error for a null image or different colour types; the caller's
// region is not changed.
void CopyImageFragment( IImage* source, IImage* destination, const Twk::CPoint& offset, IRegion* region );

// The image under a copy of the info (properties copied); the info's size
// must be the image's. Reading and writing it reach the image.
Twk::CPtr<IImage> CreateImageWithModifiedInfo( IImage* image, IImageInfo* info );

} // namespace Image
