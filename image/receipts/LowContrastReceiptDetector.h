// "Image.LowContrastReceiptDetector": whether a gray or colour image is a
// low-contrast receipt, by its brightness histogram: the brightest fifth
// nearly white, the darkest percent not far below it and a long dark tail.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class ILowContrastReceiptDetector : public virtual Twk::IObject {
public:
	// False for a black-white image. Internal error for a null one.
	virtual bool Detect( IImage* image ) = 0;
};

class CLowContrastReceiptDetector : public ILowContrastReceiptDetector {
public:
	bool Detect( IImage* image ) override;

	// The decision on a brightness histogram (0 black, 255 white), with its
	// measures: the dark bound D, the bright bound B and the skew K.
	struct CMeasures {
		int Dark = 0;
		int Bright = 0;
		double Skew = 0;
		double Variance = 0;
		bool Detected = false;
	};
	static CMeasures Measure( const uint32_t ( &histogram )[256] );
};

} // namespace Image
