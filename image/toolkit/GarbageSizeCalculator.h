// The garbage size of a black-white page: the size in pixels up to which an
// eight-connected black area counts as a speck (dust, dithering, noise), read
// off the histogram of the areas' sizes, where specks make a peak at the
// smallest sizes and a valley comes before the sizes of letters. The garbage
// removal takes a page's own size from it.
#pragma once

#include <cstdint>
#include <vector>

namespace Image {

class CGarbageSizeHistogram {
public:
	// Resolutions in dpi; 0 or less is read as 200, more than 10000 as 10000.
	CGarbageSizeHistogram( int horizontalResolution, int verticalResolution );

	// Counts one area of that many pixels.
	void AddArea( int64_t pixelCount );
	// The garbage size in pixels, -1 when the page has none.
	int32_t EstimateGarbageSize() const;

	int BinCount() const { return static_cast<int>( bins.size() ); }
	int32_t AreaCount() const { return areaCount; }

private:
	// Horizontal times vertical resolution, where a square pixel squares one.
	int64_t resolutionSquare;
	// Reduced resolutions (dpi / 200) whose product groups sizes to 200-dpi units.
	int64_t resolutionUnits;
	// Areas by size; the last bin holds every area of its size or more.
	std::vector<int32_t> bins;
	int32_t areaCount = 0;
};

} // namespace Image
