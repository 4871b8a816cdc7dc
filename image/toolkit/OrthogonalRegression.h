// Total least-squares line fit: the line through the points' centre of mass
// along the principal axis of their scatter. Fast deskew and the text-line
// builder fit word and character positions with it.
#pragma once

#include "core/drennix/geometry/Line.h"

#include <span>

namespace Image::OrthogonalRegression {

// Fits the normalised line and its centre; returns the line. One point gives
// the vertical line through it, two points the line through both (vertical
// when they are equal). Internal error for no points.
const Drennix::Geometry::CFloatLine& FitLine( std::span<const Drennix::Geometry::CFPoint> points, Drennix::Geometry::CFloatLine& line,
	Drennix::Geometry::CFPoint& center );

} // namespace Image::OrthogonalRegression
