// Conversions of black-white images: the packed run block of all lines of an
// image, which the connected-components search walks and the facade hands to
// hosts.
#pragma once

#include "framework/Object.h"

class CRLEImageData;

namespace Image {

class IImage;

// Every line of the black-white image, read through its run-length reader,
// one after the other in a new block of the image's width and line count.
// Internal error for a null or non-black-white image and for a block that
// fails its check.
void CreateRLEImageData( Twk::CPtr<::CRLEImageData>& block, IImage* image );

} // namespace Image
