// The polygon common to two convex floating polygons in hull order. The
// connected-area merger measures with it how much two hulls overlap.
#pragma once

#include "core/drennix/geometry/Polygon.h"

namespace Drennix::Geometry {

// The result is a new polygon: the traced common outline (3 vertices or more),
// a shared copy of p or of q when one lies inside the other, or the empty polygon.
void IntersectConvexPolygons( CFPolygon& result, const CFPolygon& p, const CFPolygon& q );

} // namespace Drennix::Geometry
