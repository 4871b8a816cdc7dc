// Stand-in for the sibling module's coordinate converters: the creator
// "Image.CoordinatesConvertersCreator", the chain
// "Image.CompoundCoordinatesConverter", and the converters they hand out.
// Every converter follows the library's convention (CoordinatesConverter.h)
// and is stored by class name with a version-0 record whose sizes must be
// 1 to 32512 on each side; each can be duplicated through its record.
//
// - "Image.OrthogonalCoordinatesConverter": every axis-aligned step (identity,
//   scale, cut, mirror, transposition, rotations by multiples of 90 degrees)
//   as, for each result axis, r = (n s + m) / d of one source axis s in
//   continuous coordinates, computed exactly in integers.
// - "Image.RotationCoordinatesConverter": a free angle about the centres of
//   the two images, clockwise on the display, in doubles; a position within
//   1e-9 of a pixel edge counts as on it. Regions map by pixel centres, the
//   part of a region within 32512 pixels of its image (the rest is dropped).
// - "Image.PerspectiveCoordinatesConverter": a homography of continuous
//   positions, Forward by its matrix and Backward by the inverse, in doubles.
//   Points map by their centres; a rectangle maps to the pixels bounding its
//   corners' images, or to the whole plane when it reaches the line that the
//   map sends to infinity; regions map by pixel centres as rotations do.
// - "Image.InverseCoordinatesConverter": Forward and Backward of another
//   converter exchanged (for converters of other modules; the creator inverts
//   its own ones directly).
// - "Image.CompoundCoordinatesConverter": the chain.
#pragma once

#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include <array>

namespace ImageSiblings {

// The inverse of any converter, made as the creator's inverse operation does.
Twk::CPtr<Image::ICoordinatesConverter> InvertConverter( const Image::ICoordinatesConverter* converter );
// The homography of continuous positions whose row-major matrix maps source
// positions to result positions. Internal error for a size outside 1 to
// 32512 a side and for a matrix that is not finite or cannot be inverted.
Twk::CPtr<Image::ICoordinatesConverter> CreatePerspectiveConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
	const std::array<double, 9>& forward );

} // namespace ImageSiblings
