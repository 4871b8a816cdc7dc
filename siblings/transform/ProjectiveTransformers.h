// Stand-ins for the sibling module's projective transformation, which the
// fast crop's corner patches and the CNN crop's classifier input warp
// quadrangles of an image with.
//
// - "Image.ProjectiveTransformation" with "Image.ProjectiveTransformationParams"
//   (matrix H, result size, bilinear interpolation, fill outside, fill
//   colour; TransformerParams.h): gray and RGB sources (0-dpi buffer images
//   included) to a memory image of the result size, the source's kind and
//   resolutions, computed at once by cv::warpPerspective: result pixel (u, v)
//   is the source at H^-1 (u, v), pixel indices as coordinates, bilinear or
//   the nearest pixel; outside the source the fill colour in the form of the
//   source's kind, or with fill outside off the nearest edge pixel. A matrix
//   that is not finite or cannot be inverted, no result size and a
//   black-white source are refused. Its step converter is
//   "Image.PerspectiveCoordinatesConverter" of H in continuous positions.
// - "Image.ProjectiveTransformationParamsFactory": the descriptor of that
//   transformation mapping four source points onto the result's corners,
//   its matrix by CalculatePerspectiveMatrix.
// Parameters record: version 0, the nine matrix entries as doubles, the
// result size as two 32-bit integers (0, 0 for none), the two options as
// bytes, the fill colour's colour word.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

#include "framework/Geometry.h"

#include <array>

namespace ImageSiblings {

// The warp of the transformation: a gray or RGB source warped by H (source to
// result, pixel indices) into a memory image of the size. Internal errors: a
// black-white source, a size outside 1 to 32512 a side, a matrix that is not
// finite or cannot be inverted.
Twk::CPtr<Image::IImage> WarpProjective( Image::IImage* source, const std::array<double, 9>& matrix, const Twk::CSize& size,
	bool interpolation, bool fillOutside, const Image::CBlankImageColor& fill );

// H of pixel indices as the homography of continuous positions (a pixel's
// index is its centre less a half).
std::array<double, 9> ContinuousHomography( const std::array<double, 9>& matrix );

} // namespace ImageSiblings
