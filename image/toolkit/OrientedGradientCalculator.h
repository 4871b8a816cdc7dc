// Per-pixel edge strength and direction for the straight-line finder and the
// crop line scaler: a gray or RGB image turned into three gray images of its
// size, the signed horizontal and vertical Sobel responses stored around 127
// and the gradient magnitude.
#pragma once

#include "framework/Geometry.h"

namespace Image {

class IImage;

class COrientedGradientCalculator {
public:
	// Writes every pixel of the three existing gray images, each of the
	// source's size: the signed levels 127 + 127 g / 1020 (rounded half away
	// from zero, 0 to 254) of Gx (left minus right) and Gy (top minus bottom),
	// and the magnitude: (min( |Gx / 4|, 255 ) + min( |Gy / 4|, 255 )) / 2 for a
	// gray source; for an RGB one, of the channel with the largest Gx² + Gy²
	// (blue, then green, on ties), sqrt( Gx² + Gy² ) / 8 rounded, and the
	// signed levels of that channel. Rows outside repeat the first and last;
	// columns 0 and width - 1 copy their neighbours. Internal errors, nothing
	// written: a source neither gray nor RGB or below 3 x 3, a missing or
	// non-gray output, an output of another size.
	void Calculate( IImage* source, IImage* horizontal, IImage* vertical, IImage* magnitude );

	// The size of the last source.
	const Twk::CSize& Size() const { return size; }

private:
	Twk::CSize size;
};

} // namespace Image
