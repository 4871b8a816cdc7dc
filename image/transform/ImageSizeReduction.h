// Size reduction of the transformation services: an image fitted into a box
// with its proportions kept, as a cached image computed band by band by the
// interpolating stretch or, when shrinking five times or more on both axes,
// by the rough compress.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

// The resolution of a w x h result of a W0 x H0 source of resolution r: r
// scaled by the longer side of the result, rounded half away from zero and
// at least 1; 0 stays 0.
int ReducedImageResolution( int resolution, const Twk::CSize& sourceSize, const Twk::CSize& resultSize );

// The size of a working size fitted into the box: the larger of the two
// ratios scales both sides, each rounded half away from zero and at least 1.
Twk::CSize FitIntoBox( const Twk::CSize& size, const Twk::CSize& box );

// A cached gray or RGB image of the source resized to the size with the
// resolution: the interpolating stretch when enlarging on either axis or
// shrinking less than five times on either, else the rough compress. Other
// colour types are the internal error.
Twk::CPtr<IImage> ResizeRasterImage( IImage* image, const Twk::CSize& size, int resolution );

// The image fitted into the box (both sides at least 1): gray and RGB images
// keep their colour type, black-white images become gray (the share of black
// in each cell when they shrink on both axes, else their gray resized). With a chain the scaling converter from the image's size to the
// result's is appended first. A result side above 32512 raises
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG before the chain changes.
Twk::CPtr<IImage> ReduceImageSize( IImage* image, const Twk::CSize& box, ICompoundCoordinatesConverter* chain );

} // namespace Image
