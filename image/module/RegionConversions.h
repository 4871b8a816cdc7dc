// Region helpers of the facade's region operations and of the image
// modification: a region made from a rectangle, and the regrouping of the
// garbage entries that carry no speck size. The inpainting and the facade's
// ApplyImageModification use them.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IRegion;
class IRegionsWithGarbage;

// A new "Image.Region" equal to the rectangle.
Twk::CPtr<IRegion> CreateRectRegion( const Twk::CRect& rect );

// Unites the regions of the items of garbage size -1 into at most two items,
// one for each value of flag bit 0 (bit 0 clear first), appended after the
// sized items, which keep their order. The image and the list must not be
// null (internal error); the image is not read.
void MergeUnsizedGarbageRegions( IImage* image, IRegionsWithGarbage* garbage );

} // namespace Image
