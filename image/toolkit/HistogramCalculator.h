// 256-bin histograms of gray and colour pages for the level analyses (the
// dynamic range of the transformation services and of the binarizers, the
// Otsu threshold): levels over a region, mean levels of 4 x 4 blocks, and the
// colour saturation of the darkest and brightest pixels of small blocks.
#pragma once

#include "image/toolkit/LevelCounts.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IRegion;

// Holds a gray or RGB page and the gray image whose levels it counts: a gray
// page inverted, an RGB page's brightness (the mode-1 colority conversion).
// Every histogram is set to zero first.
class CHistogramCalculator {
public:
	// Internal error for a null or black-white page.
	explicit CHistogramCalculator( IImage* image );

	// The levels of the region's pixels. The region must lie inside the page
	// (internal error otherwise).
	void CalculateRegionHistogram( const IRegion* region, THistogram& histogram ) const;
	// The mean levels of the blocks of 4 rows from the region's top and 4
	// columns from x = 0 (the last ones may be smaller), counted once per
	// pixel of the region in the block. The region must lie inside the page;
	// the int is not read.
	void CalculateBlockHistogram( const IRegion* region, int, THistogram& histogram ) const;
	// The saturations of the darkest and brightest pixels of the n x n blocks
	// (n = 2 max( 3, resolution / 72 ) + 1) whose centre luma and own luma
	// lie in [low, high], weighted by the block's pixels; the lines left below
	// the last full band make a band of their own. Internal error unless the
	// page is RGB with equal resolutions.
	void CalculateSaturationHistogram( int low, int high, THistogram& histogram ) const;

private:
	Twk::CPtr<IImage> image;
	int width = 0;
	int height = 0;
	Twk::CPtr<IImage> gray;

	// Checks that the region lies inside the page, clears the histogram and
	// answers the region's bounding rectangle.
	Twk::CRect StartHistogram( const IRegion* region, THistogram& histogram ) const;
};

// The region histogram of the whole page.
void CalculateWholeImageHistogram( IImage* image, THistogram& histogram );

// Every bin the mean of the bins i - 3 to i + 4 that exist, all from the input.
void SmoothHistogram( THistogram& histogram );

} // namespace Image
