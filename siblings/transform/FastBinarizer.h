// Stand-in for the sibling module's fast binarizer.
//
// - "Image.FastBinarizer" (no parameters): gray and RGB images to a
//   black-white image of the same size and resolutions, by Sauvola's
//   threshold on the brightness b (255 - g for gray, Y for colour): a pixel is
//   black when b <= m (1 + k (s / R - 1)), where m and s are the mean and the
//   standard deviation of b over the window around the pixel, cut to the
//   image, k = 0.34 and R = 128. The window is 31 x 31 pixels at 300 dpi and
//   scales with each resolution: its half side is round (15 r / 300), at least
//   1 and at most 511 (0 dpi counts as 300). The window sums come from
//   running column sums and row prefix sums, an integral image taken row by
//   row. Made at once; the identity converter is appended to a chain.
//   Black-white images are refused with the internal error.
#pragma once
