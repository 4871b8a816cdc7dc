// The archive form of a rectangle array, shared by the binarization
// parameters and the blur result: the count as a signed 32-bit value, then
// each rectangle as left, top, right and bottom, signed 32-bit each.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"

namespace Twk {
class CArchive;
}

namespace Image {

// Stores or loads the array by the archive's direction. Loading empties the
// array first; a negative count, or one the bytes left cannot hold, raises
// the bad-archive error before anything is allocated.
void SerializeRectArray( Twk::CArray<Twk::CRect>& rects, Twk::CArchive& archive );

} // namespace Image
