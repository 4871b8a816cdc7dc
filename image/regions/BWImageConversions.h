// Conversions between black-white images, regions and packed run blocks: the
// block of all lines of an image (which the connected-components search walks
// and the facade hands to hosts) and the image back from it, and images from
// regions and regions from images. The facade's slots 46, 47, 80 and 81 use them.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

class CRLEImageData;

namespace Image {

class IImage;
class IRegion;

// Every line of the black-white image, read through its run-length reader,
// one after the other in a new block of the image's width and line count.
// Internal error for a null or non-black-white image and for a block that
// fails its check.
void CreateRLEImageData( Twk::CPtr<::CRLEImageData>& block, IImage* image );

// A new black-white memory image (made through the facade's
// CreateBWMemoryImage) of the block's width and line count, both resolutions
// the given one, holding the block's lines. Internal error for a null block
// and for lines that run past its words or their width's capacity.
void CreateBWImageFromRLEImageData( Twk::CPtr<IImage>& image, const Twk::CPtr<::CRLEImageData>& block, int resolution );

// A new black-white memory image of the size and resolution whose black
// pixels are the region's. Internal error for a null region or one whose
// bounding rectangle leaves (0, 0, width, height).
void CreateBWImageFromRegion( Twk::CPtr<IImage>& image, const IRegion* region, Twk::CSize size, int resolution );

// A new "Image.Region" of the image's black pixels. Internal error for a
// null or non-black-white image.
void CreateRegionFromBWImage( Twk::CPtr<IRegion>& region, IImage* image );

} // namespace Image
