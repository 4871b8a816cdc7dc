// The dynamic range of an image area: the levels of the text or drawing and
// of the background on which it lies, from the level histograms of a mask
// region and of the areas of interest inside it. Levels are brightness,
// those the histogram calculator counts (0 black); low is the dark bound,
// high the light one.
#pragma once

#include "image/toolkit/LevelCounts.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class CHistogramCalculator;
class IImage;
class IRegion;

// What the calculation reads: a gray or RGB image, the mask, the areas of
// interest and the histogram calculator over the image. The mask and the
// areas must lie inside the image.
struct CDynamicRangeRecord {
	IImage* Image = nullptr;
	const IRegion* Mask = nullptr;
	const Twk::CArray<Twk::CPtr<IRegion>>* Regions = nullptr;
	const CHistogramCalculator* Histograms = nullptr;
};

// The histogram of the pixels of every area intersected with the mask, a
// pixel counted once per area that holds it.
void CalculateRegionHistogram( const CDynamicRangeRecord& record, THistogram& histogram );

// The range from the mask's histogram, improved by the areas' one; low and
// high are written only when the mask histogram has clusters. Internal error
// for an image neither gray nor RGB.
void CalculateDynamicRangeFromHistogram( const CDynamicRangeRecord& record, const THistogram& maskHistogram,
	const THistogram& areaHistogram, int& low, int& high );

} // namespace Image
