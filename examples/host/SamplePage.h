// The host's sample pages: a rendered text page turned by a few degrees and
// lit unevenly, as a scan or a photo of a page would be, a colour page of
// text with a stamp, and a form field.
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

// The gray sample page with a soft glare spot (examples/pages/PageDefects.h)
// over its lower right part: its core washes the paper and the text out.
Twk::CPtr<Image::IImage> MakeGlareSamplePage( Image::IImageServices& services );

// The colours of the colour sample page, as red, green, blue.
constexpr uint8_t SamplePaper[3] = { 250, 245, 200 };
constexpr uint8_t SampleInk[3] = { 30, 40, 120 };
constexpr uint8_t SampleStamp[3] = { 205, 35, 45 };

// A colour A4 page at 300 dpi: a column of dark blue text on pale yellow
// paper, level, with a red stamp (a ring) in the upper right corner.
Twk::CPtr<Image::IImage> MakeColourSamplePage( Image::IImageServices& services );

// The form sample's field (examples/pages/FormFields.h): a comb of
// SampleCombCells cells, 640 x 150 pixels at 300 dpi, written in by hand
// (seed 1), its content rising SampleFieldSlant rows per 1024 columns.
constexpr int SampleCombCells = 10;
constexpr int SampleFieldSlant = 8;

// The form sample as a black-white image.
Twk::CPtr<Image::IImage> MakeFormSampleField( Image::IImageServices& services );

} // namespace ImageHost
