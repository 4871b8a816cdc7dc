// "Image.TextColorInversionDetector": tells dark ink on a light ground from
// light ink on a dark ground by splitting the gray levels at the Otsu
// threshold; the larger class is the ground. Created by the host by name.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class ITextColorInversionDetector : public virtual Twk::IObject {
public:
	// 1 when the light class is the larger (dark ink on a light ground), 0
	// when the dark class is at least as large, 2 when the smaller class
	// holds more than ratio times the larger. Internal error for a missing
	// or black-white image, or a ratio outside (0, 1].
	virtual int32_t Detect( IImage* image, double ratio ) = 0;
};

class CTextColorInversionDetector : public ITextColorInversionDetector {
public:
	int32_t Detect( IImage* image, double ratio ) override;
};

} // namespace Image
