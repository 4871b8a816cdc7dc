// A document side found as a polyline of integer points, simplified and
// extended at each end that lies inside the image to the image's border
// along the direction of that end. The sheet-to-polygon converter and the
// receipt polygon call it for every side of a found sheet.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"

namespace Image {

struct CCropLineExtrapolatorParams {
	// Right and bottom exclusive.
	Twk::CRect ImageRect;
	// Pixels.
	double Tolerance = 0;
};

// Douglas-Peucker simplification with the tolerance (of equal distances the
// first point wins), the result oriented to run downwards when mostly
// vertical and to the right otherwise, then each end inside the rectangle
// extended to the top or left (start) and bottom or right (end) edge along
// a line fitted to the end's segments: the extension replaces the end when
// it lies within the tolerance of the end segment's line, else it is added.
// Fewer than 2 input points give nothing. Internal errors: a non-empty
// output, two equal points where a line is needed (equal first and last
// points among them), an end line parallel to its edge.
void ExtrapolateCropLine( const CCropLineExtrapolatorParams& params, const Twk::CArray<Twk::CPoint>& points, Twk::CArray<Twk::CPoint>& result );

} // namespace Image
