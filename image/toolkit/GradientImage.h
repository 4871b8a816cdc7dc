// The gradient image of a gray page with the histograms of its levels inside
// and outside a central rectangle, and the gradient threshold chosen from such
// a histogram. The main and the recognition-line binarizers start from them.
//
// The level of a pixel is (|Gx| + |Gy|) / 8 of its Sobel responses (Gx left
// minus right, Gy top minus bottom), the rows and columns outside the page
// repeating the nearest ones.
#pragma once

#include "image/toolkit/LevelCounts.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class CGradientCalculator {
public:
	// The source must be gray and at least 3 x 3; a zero rect is the central
	// rectangle without margins of a tenth of each side (at least 1), any
	// other must lie within the page (internal errors otherwise).
	CGradientCalculator( IImage* image, const Twk::CRect& rect );

	// A new gray image of the levels: a memory image, or with the heap flag an
	// image in the image heap with rows aligned to 16 bytes. Row 0 is counted
	// in neither histogram; of the other rows, the pixels inside the rect and
	// above the last row go to the inside histogram, all others outside.
	Twk::CPtr<IImage> Calculate( THistogram& inside, THistogram& outside, bool heap ) const;

	const Twk::CRect& Rect() const { return rect; }

private:
	Twk::CPtr<IImage> image;
	int width = 0;
	int height = 0;
	Twk::CRect rect;
	// Rows of at least 32 pixels are computed 16 pixels at a time.
	bool fastRows = false;
};

namespace GradientHelper {

Twk::CPtr<IImage> CalculateGradientImage( IImage* image, const Twk::CRect& rect, THistogram& inside, THistogram& outside, bool heap );

// The level factor / 255 of the way up the occupied range of the histogram's
// levels (its rare top levels, at most one pixel in 87500 of the page size,
// left out): 1 to 255, and 1 for an empty histogram. The raise flag moves it
// 10 / 255 of the range up; the clip flag first caps the counts of the lowest
// levels in place. Internal error unless the image is gray (it is not read).
int CalculateGradientThreshold( IImage* image, THistogram& histogram, Twk::CSize size, bool raise, bool clip );

} // namespace GradientHelper

} // namespace Image
