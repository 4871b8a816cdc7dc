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
// - "Image.InverseCoordinatesConverter": Forward and Backward of another
//   converter exchanged (for converters of other modules; the creator inverts
//   its own ones directly).
// - "Image.CompoundCoordinatesConverter": the chain.
#pragma once

#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

namespace ImageSiblings {

// The inverse of any converter, made as the creator's inverse operation does.
Twk::CPtr<Image::ICoordinatesConverter> InvertConverter( const Image::ICoordinatesConverter* converter );

} // namespace ImageSiblings
