// The host's sample pages: a rendered text page turned by a few degrees and
// lit unevenly, as a scan or a photo of a page would be, and a colour page of
// text with a stamp.
#pragma once

#include "image/module/Image.h"

#include <cstdint>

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

// The colours of the colour sample page, as red, green, blue.
constexpr uint8_t SamplePaper[3] = { 250, 245, 200 };
constexpr uint8_t SampleInk[3] = { 30, 40, 120 };
constexpr uint8_t SampleStamp[3] = { 205, 35, 45 };

// A colour A4 page at 300 dpi: a column of dark blue text on pale yellow
// paper, level, with a red stamp (a ring) in the upper right corner.
Twk::CPtr<Image::IImage> MakeColourSamplePage( Image::IImageServices& services );

} // namespace ImageHost
