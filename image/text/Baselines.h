// The core band of a level text-line image: the first row from the top and
// the last from the bottom whose black count is above the row average less
// the spread.
#pragma once

#include "framework/Containers.h"

#include <utility>

namespace Image {

class IImage;

// The black pixels of each row (internal error for a missing or other image).
Twk::CArray<int> CalculateRowProfile( IImage* image );

// top: the first row below height / 2 above the threshold, else 0; bottom:
// the first from the last row up to height / 2 + 1 above it, else height - 1.
void FindBaselines( IImage* image, std::pair<int, int>& baselines );
// The same over a profile.
std::pair<int, int> FindProfileBaselines( const Twk::CArray<int>& profile );

} // namespace Image
