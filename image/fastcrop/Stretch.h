// The fast crop's area resampling of an image to its N x N working size, one
// axis at a time in 16.16 fixed point: the rows of the source read once into
// a buffer N wide, then its columns resampled to N rows; the colour pass also
// gives the luma and the histograms of the result.
#pragma once

#include "image/fastcrop/BufferImage.h"

#include <array>
#include <cstdint>

namespace Image::FastCrop {

using THistogram = std::array<uint32_t, 256>;

// A gray image's rows to n columns: an 8-bit buffer n wide (stride n) and as
// high as the image. Internal error for another kind or n above the width.
void StretchGrayHorizontally( IImage* image, int n, CImageBuffer& out );
// An 8-bit buffer's columns to n rows: n rows of its width (stride the width).
void StretchGrayVertically( const CImageBuffer& buffer, int n, CImageBuffer& out );
// An RGB image's rows to n columns, each byte of a pixel apart: a 24-bit
// buffer of stride 3n + 3 rounded down to a multiple of 4.
void StretchColorHorizontally( IImage* image, int n, CImageBuffer& out );
// A 24-bit buffer's columns to n rows (stride the source's), with the luma
// (150 g + 77 r + 29 b) >> 8 of each result pixel in an 8-bit buffer (stride
// its width) and the counts of every result byte per channel.
void StretchColorVertically( const CImageBuffer& buffer, int n, CImageBuffer& out, CImageBuffer& luma, THistogram& red, THistogram& green,
	THistogram& blue, THistogram& lumaHistogram );

} // namespace Image::FastCrop
