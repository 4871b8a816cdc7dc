// The host's sample page: a rendered text page turned by a few degrees and lit
// unevenly, as a scan or a photo of a page would be.
#pragma once

#include "image/module/Image.h"

namespace Image {
class IImageServices;
}

namespace ImageHost {

// Degrees the sample's lines descend to the right.
constexpr double SampleAngle = 3;

// A gray A4 page at 300 dpi: two columns of text with a heading, a
// photo-like block and a ruled table, turned by SampleAngle; the light falls
// off towards the bottom right and a shadow darkens the left edge.
Twk::CPtr<Image::IImage> MakeSamplePage( Image::IImageServices& services );

} // namespace ImageHost
