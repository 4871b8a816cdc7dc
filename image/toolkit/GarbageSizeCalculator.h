// The garbage size of a black-white page: the size in pixels up to which an
// eight-connected black area counts as a speck (dust, dithering, noise), read
// off the histogram of the areas' sizes, where specks make a peak at the
// smallest sizes and a valley comes before the sizes of letters. The garbage
// removal takes a page's own size from it, and the facade's garbage-size
// operation from the calculator, which builds the histogram of a page.
#pragma once

#include "image/toolkit/ConnectedAreas.h"

#include "framework/Object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Image {

class IImage;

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

// The areas of the calculator's builder: no fields and no work per run of
// their own. They are allocated from the block manager of the calling
// thread, which lives while a calculator lives on the thread.
class CGarbageConnectedArea : public CConnectedArea {
public:
	static void* operator new( size_t size );
	static void operator delete( void* block ) noexcept;
};

// The garbage size of a black-white page from the sizes of its
// eight-connected areas. Constructed, calculated and destroyed on one thread.
class CGarbageSizeCalculator {
public:
	// Internal error for a null or non-black-white image. Resolutions of 0
	// count as 200 dpi; unequal ones (fax pages) weigh sizes by their product.
	explicit CGarbageSizeCalculator( IImage* image );
	~CGarbageSizeCalculator();
	CGarbageSizeCalculator( const CGarbageSizeCalculator& ) = delete;
	CGarbageSizeCalculator& operator=( const CGarbageSizeCalculator& ) = delete;

	// Computes the result.
	void Calculate();
	// The garbage size in pixels; -1 before Calculate and when the page has none.
	int32_t GetResult() const { return result; }
	// The number of connected areas of the page after Calculate.
	int32_t GetAreaCount() const { return areaCount; }

private:
	Twk::CPtr<IImage> image;
	int32_t result = -1;
	int32_t areaCount = 0;
};

} // namespace Image
