// The fast crop's refit of a found quadrangle: each side a weighted
// least-squares line through the edge pixels along it (left and right sides
// in the edge image, top and bottom in the transposed one, so that every fit
// is of x against y), the corners the crossings of neighbouring lines.
#pragma once

#include "image/module/Image.h"
#include "image/toolkit/Quadrangle.h"

#include "core/drennix/geometry/Line.h"
#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <array>
#include <cstdint>

namespace Image::FastCrop {

struct CWeightedSample {
	int32_t x = 0;
	int32_t y = 0;
	uint8_t weight = 0;
};

// The refitted quadrangle, or q itself when two neighbouring lines are
// parallel, the refit is not convex or a vertex leaves (-w, -h, 2w, 2h) of
// the edge image. Internal errors: E or T null or not gray.
CFloatQuadrangle AdjustQuadrangle( const CIntQuadrangle& q, IImage* edgeImage, IImage* transposedEdgeImage );
// Vertex i the crossing of lines i and i + 1 (left, top, right, bottom), or
// q itself for parallel neighbours, a non-convex result or a vertex outside
// (-w, -h, 2w, 2h) of the size.
CFloatQuadrangle IntersectSideLines( const std::array<Drennix::Geometry::CFloatLine, 4>& lines, const CIntQuadrangle& q, const Twk::CSize& size );
// The line fitted to five-column windows of the image along the raster path
// from p towards q (q excluded), or the line through p and q when the fit
// fails. Internal error for p equal to q.
Drennix::Geometry::CFloatLine FitLineAlongSegment( const Twk::CPoint& p, const Twk::CPoint& q, IImage* image );
// x = a y + b by weighted least squares as the line (-1, a, b), normalised;
// false for a singular system. Internal error for no sample.
bool FitLineToWeightedPoints( const Twk::CArray<CWeightedSample>& samples, Drennix::Geometry::CFloatLine& line );

} // namespace Image::FastCrop
