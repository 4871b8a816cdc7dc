// Stand-ins for the sibling module's perspective removal:
// "Image.RemovePerspectiveDistortion" and the single-page crop
// ("Image.SinglePageCropParams", "Image.SinglePageCropTransform"), their
// interfaces in image/transform/PerspectiveRemoval.h. Both rectify a
// quadrangle by one homography of positions (the corners onto the page's
// corners) through the projective transformation's bilinear warp, and
// append "Image.PerspectiveCoordinatesConverter" of that homography.
// The single-page crop's parameters record: version 0, the corners (x then y,
// 32-bit), the offset (double), the fill colour's colour word.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

#include "framework/Geometry.h"

#include <array>
#include <optional>

namespace Image {
class ICompoundCoordinatesConverter;
}

namespace ImageSiblings {

// Corners in corner order: top-left, top-right, bottom-right, bottom-left.
using CQuadrangle = std::array<Twk::CPoint, 4>;

// Every turn of the corners clockwise on the image (y down) and none
// straight, exactly: four distinct corners of a strictly convex
// quadrangle.
bool IsStrictlyConvexClockwise( const CQuadrangle& corners );

// The rectified page: the longer of the top and bottom sides by the longer of
// the left and right ones, rounded, at least 1; a ratio (long over short,
// 0.0 for none) sets the shorter side from the longer one. Nothing when the
// quadrangle is not strictly convex clockwise or when no homography maps it.
std::optional<Twk::CSize> RectifiedSize( const CQuadrangle& corners, double ratio );

// The quadrangle's page of that size with margin more on every side: the
// homography of positions from the source onto the page, the corners going
// to (margin, margin), (margin + w, margin), ... (w, h the size less 2 margin).
std::array<double, 9> RectifyingHomography( const CQuadrangle& corners, const Twk::CSize& pageSize, int margin );

// The source warped by that homography into a page of pageSize (1 to 32512
// a side, internal error otherwise), the outside in the fill colour;
// black-white sources through gray and back at 127. With a chain the step
// is appended.
Twk::CPtr<Image::IImage> RectifyQuadrangle( Image::IImage* source, const std::array<double, 9>& homography, const Twk::CSize& pageSize,
	const Image::CBlankImageColor& fill, Image::ICompoundCoordinatesConverter* chain );

} // namespace ImageSiblings
