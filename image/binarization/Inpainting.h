// Inpainting: the pixels of a gray or RGB image that a mask marks replaced by
// values interpolated from the other pixels, so that the marked objects
// disappear into their surroundings. Inpaint fills what a black-white mask
// marks, after preparing the mask; PaintOverRegions fills one rectangle from
// the pixels around it. A gray image is filled on the calling thread, an RGB
// image as three plane tasks on a coroutine task processor. The
// transformation-services facade calls both.
//
// Kept pixels keep their values and serve as the sources of the fill; filled
// pixels receive new values. A gray mask marks kept pixels with 255 and
// filled ones with 0.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IImageServices;

// Fills the pixels of the gray or RGB image that the black-white mask (of the
// image's size) marks as filled: its white pixels when isMaskOfKeptPixels,
// else its black ones. The mask is prepared in mode maskPreparation
// (PrepareInpaintingMask; modes 0 and 2 also lose small black specks) and used
// unprepared when preparing leaves no kept pixel. A mask without kept pixels
// gives a white image of the image's own kind and info. An RGB image is
// filled on up to threadCount threads. Internal error for other kinds and
// sizes.
Twk::CPtr<IImage> Inpaint( IImageServices* services, IImage* image, IImage* mask, bool isMaskOfKeptPixels, int maskPreparation,
	int threadCount );

// Fills the rectangle (inside the image; internal error otherwise) from the
// pixels around it, on the calling thread. A rectangle over the whole image
// leaves the image as it is.
Twk::CPtr<IImage> PaintOverRegions( IImageServices* services, IImage* image, const Twk::CRect& rect );

// Fills the pixels that the gray mask marks with 0: a gray image on the
// calling thread, an RGB image plane by plane on up to min(threadCount, 3)
// threads (the calling thread for a count below 2). A new memory image with
// the image's info, rows aligned to 4 bytes; a mask without any kept pixel
// leaves the pixels as they are.
Twk::CPtr<IImage> InpaintWithMask( IImageServices* services, IImage* image, IImage* grayMask, int threadCount );

// A filled memory copy of the gray plane, prepared for concurrent reading;
// the plane itself is only read.
Twk::CPtr<IImage> InpaintPlane( IImage* plane, IImage* grayMask );

} // namespace Image
