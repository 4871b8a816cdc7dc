// The ink colour of one region of a page, as the facade's GetRegionColor
// gives it: a black-white image by its black-pixel majority, a gray or colour
// image by the densest cluster of a gray histogram sampled over the region's
// rows.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <utility>

namespace Image {

class IImage;
class IRegion;

// 127, 127, 127, ink 128, black-white 0, 0x007F7F7F: the answer for an empty region.
constexpr CBlankImageColor NeutralBlankImageColor{ { 127, 127, 127 }, 128, 0, 0x007F7F7F };

// The rows read for the histogram of the rows [top, bottom): all of them with
// allRows or when the window (300, or 3 x the vertical resolution, at least,
// and a tenth of the range) covers the range; else 11 bands of window / 11
// rows spread evenly, the last ending at bottom. Pairs (start, end), end
// exclusive.
Twk::CArray<std::pair<int, int>> GetRegionColorRowPlan( int top, int bottom, int verticalResolution, bool allRows );

// The ink level (0 white, 255 black) of a gray histogram of 256 bins: the
// rounded mean of its largest cluster, the first of equal ones.
int FindInkLevel( const Twk::CArray<int>& histogram );

// The image must not be null (internal error). The region (null: the whole
// image) is clipped to the image; an empty clip gives the neutral colour.
CBlankImageColor GetRegionColor( IImage* image, bool allRows, const IRegion* region );

} // namespace Image
