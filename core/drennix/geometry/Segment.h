// Segments: floating segments against lines and against each other (the
// collinear overlap included), and squared distances between points and
// segments, floating and exact integer. The polygon algorithms, the crop
// engine's sheet converter and the area merger call them.
#pragma once

#include "core/drennix/geometry/Distance.h"
#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Point.h"

namespace Drennix::Geometry {

// The segment touches or crosses the line.
bool HasIntersection( const CFSegment& segment, const CFloatLine& line );
// The crossing with the line; the segment's midpoint when it lies along the line.
bool GetIntersection( const CFSegment& segment, const CFloatLine& line, CFPoint& point );
bool HasIntersection( const CFSegment& segment1, const CFSegment& segment2 );
// The crossing point; for segments along one line the middle of their overlap.
bool GetIntersection( const CFSegment& segment1, const CFSegment& segment2, CFPoint& point );

// Exact test; a touching end counts.
bool HasIntersection( const CSegment& segment1, const CSegment& segment2 );
CSquaredDistance SquaredDistance( const Twk::CPoint& p, const CSegment& segment );
CSquaredDistance SquaredDistance( const CSegment& segment1, const CSegment& segment2 );

CFSquaredDistance SquaredDistance( const CFPoint& p, const CFSegment& segment );
CFSquaredDistance SquaredDistance( const CFSegment& segment1, const CFSegment& segment2 );

} // namespace Drennix::Geometry
