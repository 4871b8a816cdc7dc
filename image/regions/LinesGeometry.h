// Small integer-point line functions: the crossing of two lines rounded to a
// pixel, angles at vertices, between segments and of directions, and a quick
// segment intersection test. Identity-page finders, the sheet geometry
// estimator, form marks and region simplification call them.
#pragma once

#include "framework/Geometry.h"

namespace Image::LinesGeometry {

// Where the line through p1 and p2 meets the line through p3 and p4, rounded
// half away from zero; internal error for parallel or degenerate lines.
Twk::CPoint GetLinesIntersection( const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3, const Twk::CPoint& p4 );
// Radians in [0, pi) between the rays from the vertex to a and to b; 0 for a
// degenerate ray and for opposite rays.
double GetAngleAtVertex( const Twk::CPoint& vertex, const Twk::CPoint& a, const Twk::CPoint& b );
// Degrees in [0, 360) from the x axis towards the y axis (90 points down on an image).
double GetDirectionAngle( int dx, int dy );
// Degrees in [0, 180] between the directions p0 to p1 and p2 to p3; 0 for a
// degenerate segment.
double GetAngleBetweenSegments( const Twk::CPoint& p0, const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3 );
// Bounding-box test, then orientation tests in which a zero cross product
// counts as negative, so a touching end is reported depending on direction.
bool SegmentsIntersect( const Twk::CPoint& p0, const Twk::CPoint& p1, const Twk::CPoint& p2, const Twk::CPoint& p3 );

} // namespace Image::LinesGeometry
