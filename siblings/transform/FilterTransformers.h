// Stand-ins for the sibling module's filters: results of the source's size,
// the identity converter appended to a chain handed to them.
//
// - "Image.GaussSmoothingTransformer" with "Image.GaussSmoothingParams"
//   (first setting sigma, 1 by default, in (0, 256]): gray and RGB images
//   through cv::GaussianBlur (kernel side from sigma, mirrored border without
//   repeating the edge pixel), computed at once.
// - "Image.GaussSmoothingIntegerCalculationsTransformer" with the same
//   parameters: the same smoothing of gray and RGB images in integers, within
//   one level of cv::GaussianBlur on the same bytes: the kernel side that
//   cv::GaussianBlur takes for 8-bit images (cvRound (6 sigma + 1) made odd),
//   fixed-point weights of 14 fractional bits summing to 2^14, the border
//   mirrored without repeating the edge pixel; each row smoothed to 6
//   fractional bits, then the columns, rounded to bytes, every weighted term
//   rounded to those bits. Computed at once, a row at a time (sixteen values
//   at a time with AVX2, the same sums).
// - "Image.MorphologicalFilter" with "Image.MorphologicalFilteringParams"
//   (box width a, box height b, count c; 3, 3 and 1 by default; each 1 to
//   32512): black-white images; black dilated c times by an a x b box
//   anchored at (a / 2, b / 2), nothing entering from outside the image. That
//   is one dilation by a (c (a - 1) + 1) x (c (b - 1) + 1) box, done on the
//   runs: each run widened, then each row the union of its window of rows.
// - "Image.GrayMorphologyTransformer" with "Image.GrayMorphologyParams"
//   (first setting the operation, second the side, third the element's
//   shape; 0, 3 and 0 by default): gray and RGB images (each channel alike)
//   through cv::morphologyEx on the stored bytes (the ink density) with a
//   rectangular element, once, the border replicated, computed at once.
//   Operations 0 to 3, 5 and 6 are cv::MorphTypes' (0 erosion, 1 dilation,
//   2 opening, 3 closing, 5 top-hat, 6 black-hat). 4 is not OpenCV's
//   gradient but an opening followed by a closing with the same element,
//   what its callers need before they look for edges along the element or
//   measure beside them: a straight step edge along the element stays in
//   place while dark and light details shorter than it (text strokes,
//   specks) go. 7 is refused. 8 is the inverted top-hat 255 - (g - open (g)),
//   which turns dark strokes thinner than the element light and everything
//   else dark, so that after an inversion it is the image of the text
//   alone. Sides 1 to 32512; shapes 0 a side x side square, 1 side x 1
//   (along the rows), 2 1 x side (along the columns).
// - "Image.GradientMagnitudeCalculator" (no parameters): gray and RGB images
//   to a gray image, lazy. Gray: (|Gx| + |Gy|) / 8 of the 3 x 3 Sobel sums,
//   the nearest row or column repeated outside. RGB: of the channel with the
//   largest Gx^2 + Gy^2 (blue before green before red on ties),
//   sqrt (Gx^2 + Gy^2) / 8 rounded and held to 255; rows repeated outside,
//   the first and last columns copied from their neighbours.
// - "Image.AveragingTransformer" with "Image.AveragingParams" (first setting
//   the window sides, second one region per side, null for the whole image):
//   gray and RGB images; each pass replaces the pixels of its region by the
//   rounded mean of the side x side window anchored at (side / 2, side / 2)
//   over the previous pass's result, the border mirrored as cv::blur does.
//   With no window the source itself comes back.
// - "Image.AutoContrastTransformer" with "Image.AutoContrastParams" (first
//   setting the percentage clipped at each end, 0.5 by default, our choice;
//   at least 0 and below 50): gray and RGB images (the channels' values
//   counted together, so that colours keep their balance); the levels
//   stretched linearly so that the lowest and the highest clip percent of
//   the values land on 0 and 255 (rounded half up, held to 0 and 255). A
//   range of one level, a flat image, comes back unchanged.
// - "Image.ShadowsHighlightsTransformer" with "Image.ShadowsHighlightsParams"
//   (amount 0.5, radius 0.1 of the shorter side): gray and RGB images of the
//   same size; every channel's brightness times the gain (m / L)^amount, L
//   the illumination (the luminance of a copy reduced to 128 pixels on its
//   shorter side, each of its pixels the mean of samples a quarter of its
//   box apart, blurred at the radius), m the mean of L, the gain held within
//   [1/4, 4] and enlarged bilinearly to the image, rounded and held to 255;
//   rows are evened as they are read; an identity step appended.
// Parameters records: version 0, then the settings in order (sigma as a
// double; the three sides as 32-bit integers; the sides as a 32-bit count and
// 32-bit integers, the regions as a 32-bit count and objects by class name;
// the gray morphology's three settings as 32-bit integers; the clip
// percentage as a double).
#pragma once
