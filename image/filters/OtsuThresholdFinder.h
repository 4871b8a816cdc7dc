// "Image.OtsuThresholdFinder": the gray level that splits an 8-bit gray
// image into two classes of maximal between-class variance.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

struct COtsuThresholdResult {
	// The last gray value of the lower class.
	int32_t Threshold = 0;
	// Pixels below and above the threshold; those of the threshold itself are in neither.
	int64_t PixelsBelow = 0;
	int64_t PixelsAbove = 0;
};

class IOtsuThresholdFinder : public virtual Twk::IObject {
public:
	// A null or non-gray image is the internal error.
	virtual void Find( COtsuThresholdResult& result, IImage* image ) = 0;
};

// The threshold of a 256-bin histogram: the first t in 1..255 whose variance
// beats every earlier one (0 when none is above 0).
COtsuThresholdResult FindOtsuThreshold( const int64_t histogram[256] );

} // namespace Image
