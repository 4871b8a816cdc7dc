// The strict local maxima of a gray response image (a gradient magnitude, an
// accumulator) within a window of (2 nx + 1) x (2 ny + 1) pixels, for the
// straight-line finder, by the block method: each block of (nx + 1) x
// (ny + 1) pixels proposes its own maximum, which survives when no pixel of
// its window outside the block is larger.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class CNonMaximumSuppression {
public:
	struct CPeak {
		int32_t X;
		int32_t Y;
		uint8_t Value;
		friend bool operator==( const CPeak&, const CPeak& ) = default;
	};

	// The window's half-widths, 0 or more; the owner sets them before use.
	int32_t Nx = 0;
	int32_t Ny = 0;

	// Appends one peak per surviving block maximum, block rows top to bottom
	// and blocks left to right. A block's maximum is its largest value, of
	// equal ones the one with the larger x + y, then the larger x; a maximum
	// of 0 proposes nothing, and equal values outside the block do not
	// suppress. Internal errors, nothing appended: a null or non-gray image,
	// a non-empty array, a negative half-width.
	void FindMaxima( IImage* image, Twk::CArray<CPeak>& peaks );

private:
	// The image's rows locked at the moment, null for the others.
	Twk::CArray<const uint8_t*> rows;
	int32_t height = 0;
	int32_t width = 0;
};

} // namespace Image
