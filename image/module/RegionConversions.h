// Region helpers of the facade's region operations and of the image
// modification: a region made from a rectangle, fresh copies of a
// modification's regions and lists cut to the area the result keeps, and the
// regrouping of the garbage entries that carry no speck size. The inpainting
// and the facade's ApplyImageModification use them.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

// Bit 0 of a garbage item's flags: the specks are white, cleaned on the
// inverted image; unsized items keep apart by it.
constexpr uint32_t GarbageFlagWhiteSpecks = 1;

class IImage;
class IImageModification;
class IPaintRegions;
class IRegion;
class IRegionsWithGarbage;
class IReplacePaintRegions;

// A new "Image.Region" equal to the rectangle.
Twk::CPtr<IRegion> CreateRectRegion( const Twk::CRect& rect );

// The regions of a modification as ApplyImageModification applies them, all
// new objects: the cut region (the image rectangle when the modification's is
// empty), and the inversion region and every item's region intersected with
// it; garbage items with GarbageFlagWholeImage get the image rectangle. The
// lists are made by name and the items added in order (so garbage items that
// differ only in GarbageFlagWholeImage merge). A null modification is an
// internal error.
struct CImageModificationRegions {
	Twk::CPtr<IRegion> Cut;
	Twk::CPtr<IRegion> Inversion;
	Twk::CPtr<IPaintRegions> Paint;
	Twk::CPtr<IReplacePaintRegions> ReplacePaint;
	Twk::CPtr<IReplacePaintRegions> SecondReplacePaint;
	Twk::CPtr<IRegionsWithGarbage> Garbage;
};
CImageModificationRegions PrepareImageModificationRegions( const IImageModification* modification, const Twk::CRect& imageRect );

// Unites the regions of the items of garbage size -1 into at most two items,
// one for each value of GarbageFlagWhiteSpecks (clear first), appended after the
// sized items, which keep their order. The image and the list must not be
// null (internal error); the image is not read.
void MergeUnsizedGarbageRegions( IImage* image, IRegionsWithGarbage* garbage );

} // namespace Image
