// Stand-in for the sibling module's fast Hough transform of near-vertical
// lines, which the fast crop's line finder reads.
//
// - "Image.FastHoughTransformerTransformer" with
//   "Image.FastHoughTransformerParams" (first setting the padding, 0 by
//   default: the zero columns on each side of the padded image given, kept
//   and checked here, 0 <= padding and 2 padding < width; the result does not
//   depend on it): a gray image of width w and height h (the stored bytes as
//   edge strengths) to its accumulator, a gray memory image of w columns and
//   2h - 1 rows and the source's resolutions. Cell (c, r) holds the line from
//   x = c at the top row to x = c + r - (h - 1) at the bottom row (row h - 1
//   the vertical lines) as the mean (sum + h / 2) / h of the pixels along its
//   dyadic path, pixels beyond the source counting 0 (the paths and cells of
//   OpenCV's contributed fast Hough transform of directions 315 to 45
//   degrees, raw layout, its rows turned and its last h columns dropped).
//   Computed by halving blocks of rows, 16-bit sums up to 257 rows, 32-bit
//   beyond, AVX2 where the processor has it. Black-white and RGB sources and
//   a converter chain (the accumulator is no image of the source) are
//   refused; no coordinate converter exists.
// Parameters record: version 0, the padding as a 32-bit integer.
#pragma once
