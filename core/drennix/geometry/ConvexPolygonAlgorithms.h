// Convex polygons in hull order (first the lowest vertex, then clockwise on the
// image with strictly positive turns): convex hulls, Minkowski sums and
// differences, point-in-polygon tests, exact distances and overlap tests. The
// region store, the connected-area merger and the crop text checker use them.
#pragma once

#include "core/drennix/geometry/Distance.h"
#include "core/drennix/geometry/Polygon.h"

namespace Drennix::Geometry {

// The hull of the points in hull order; an empty polygon for no points.
CPolygon CreateConvexHull( const Twk::CPoint* points, int count );
void CreateConvexHull( CPolygon& hull, const Twk::CPoint* points, int count );
// Replaces the points of a floating body by their hull, in place.
void MakeConvexHull( CFPolygon::CBody& body );

// P + Q of two polygons in hull order, each with at least 2 vertices; the
// result is in hull order.
CPolygon GetMinkowskiSum( const CPolygon& p, const CPolygon& q );
CFPolygon GetMinkowskiSum( const CFPolygon& p, const CFPolygon& q );
// P + (-Q); internal error for a vertex outside int32.
CPolygon GetMinkowskiDifference( const CPolygon& p, const CPolygon& q );
CFPolygon GetMinkowskiDifference( const CFPolygon& p, const CFPolygon& q );

// Exact; the boundary counts as inside.
bool IsPointInConvexPolygon( const Twk::CPoint& point, const CPolygon& polygon );
// Tolerant; with strict set a point on the boundary counts as outside.
bool IsPointInConvexPolygon( const CFPoint& point, const CFPolygon& polygon, bool strict );

// Exact squared distances from convex polygons, 0 inside or when touching;
// internal error for an empty polygon. Any int32 polygons are accepted (their
// difference may leave int32); a distance whose square does not fit 64 bits
// saturates at (2^64 - 1) / 1.
CSquaredDistance SquaredDistance( const Twk::CPoint& point, const CPolygon& polygon );
CSquaredDistance SquaredDistance( const CSegment& segment, const CPolygon& polygon );
CSquaredDistance SquaredDistance( const CPolygon& p, const CPolygon& q );

// The convex polygons overlap or touch.
bool HasIntersection( const CPolygon& p, const CPolygon& q );
bool HasIntersection( const CFPolygon& p, const CFPolygon& q );

} // namespace Drennix::Geometry
