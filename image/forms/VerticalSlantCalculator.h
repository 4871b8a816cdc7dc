// The vertical slant of a black-white form field: the shift per column, k /
// 1024 with |k| <= 31, whose shear gives the row projection of the most
// variance, and the typical stroke width. Used by the line-marking
// processor before the finders run.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Twk {
class rational;
}

namespace Image {

class IImage;

class CVerticalSlantCalculator {
public:
	// Internal error for a null or non-black-white image or one whose
	// horizontal and vertical resolutions differ.
	explicit CVerticalSlantCalculator( IImage* image );

	// The run length under which 30 % of the black lies, less one, at least
	// the resolution / 100; 0 without black.
	int EstimateStrokeWidth( IImage* image ) const;
	// k / 1024: moving column x down by x k / 1024 lines the content up with
	// the rows (content rising to the right has k > 0).
	Twk::rational CalculateSlant( IImage* image ) const;

	Twk::CPtr<IImage> Image;
	int32_t Resolution = 0;
};

} // namespace Image
