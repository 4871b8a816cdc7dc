// A quick sharpness measure of a gray image: differences between
// neighbouring pixels are counted in four directions on a sampling grid,
// each direction gives the difference size that the strongest share of its
// samples reaches, and the result averages the weaker axis level and the
// weaker diagonal level: -1 to 255, high for crisp edges.
#pragma once

#include "framework/Geometry.h"

#include <cstdint>

namespace Image {

class IImage;

namespace FastQualityDetectorOld {

// The measure over the area: share in thousandths (0..1000), step at least
// 1 (internal errors otherwise). Columns run from area.left to area.right
// and rows from the smaller of top and bottom to the larger, each end
// exclusive; samples start at column and row 1 at the earliest, so that
// their left and upper neighbours exist. An area without enough samples for
// the share gives 255. Internal error for a non-gray image or an area
// reaching outside it.
int32_t Analyze( IImage* image, int32_t share, int32_t step, const Twk::CRect& area );

// The measure over the image less a margin of max(1, side x margin / 100)
// pixels on each side.
int32_t Estimate( IImage* image, int32_t share, int32_t step, int32_t margin );

} // namespace FastQualityDetectorOld

} // namespace Image
