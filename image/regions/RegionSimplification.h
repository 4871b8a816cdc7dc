// Outline operations on regions: the simplified outer boundary of a region as
// a short polygon (the multiple-receipts finder turns receipt masks into
// polygons with it), and the left and right chains of a region's rows from
// which the region store builds its convex hull.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"

namespace Rgn {
class CRegion;
}

namespace Image {

class IRegion;

// The outer boundary of the 8-connected piece that holds the leftmost pixel
// of the region's top row, clockwise on the image, reduced with a distance
// tolerance (above 0), squared off at short cut corners, rid of vertices that
// turn less than angleTolerance degrees (at least 0), and rid of the vertices
// of least area within the budget of area x areaFactor (at least 0). The
// polygon must be empty; an empty region leaves it empty.
void SimplifyRegion( const IRegion* region, double distanceTolerance, double angleTolerance, double areaFactor,
	Twk::CArray<Twk::CPoint>& polygon );

// The leftmost and the rightmost pixel of every row of a non-empty region,
// top down, each chain without the middle points of its vertical runs. The
// chains are cleared first.
void GetRegionHullChains( const Rgn::CRegion& region, Twk::CArray<Twk::CPoint>& left, Twk::CArray<Twk::CPoint>& right );

} // namespace Image
