// Colour garbage removal, the bodies of two transformation-services
// operations. RemoveColorGarbage straightens a colour photograph by its skew,
// maps how close every pixel is to one target colour, finds horizontal bands
// of rows in that map and, per band, the column where its content starts,
// measuring only the turned page (not the fill around it).
// RemoveGarbageByColor removes specks from a black-white image, or from a
// gray or colour image's black-white companion, painting the removed pixels
// over by inpainting.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Image {

class IImage;
class IRegion;

// The straightened colour image, one rectangle appended per band (from the
// left edge to the band's content start); any other image comes back itself,
// the array untouched.
Twk::CPtr<IImage> RemoveColorGarbage( IImage* image, Twk::CArray<Twk::CRect>& rects );
// params must be IGarbageRemovalParams (its region and garbage size); a gray
// or colour image needs its black-white companion.
Twk::CPtr<IImage> RemoveGarbageByColor( IImage* image, IImage* blackWhiteImage, Twk::IObject* params );

namespace ColorGarbage {

// A row (or column) of the colour map: the mean of its ten smallest values
// and the black pixels of the same row of the black-white image (0 for columns).
struct CRowLevel {
	int32_t Level = 0;
	int32_t BlackCount = 0;
};

struct CBand {
	int32_t Top = -1;
	int32_t Bottom = -1;  // exclusive
	int32_t RowCount = 0;
	int32_t LevelSum = 0;
	int32_t BlackSum = 0;
};

struct CBandRows {
	int16_t Top = 0;
	int16_t Bottom = 0;
	friend bool operator==( const CBandRows&, const CBandRows& ) = default;
};

// Free row intervals [first, second), sorted.
using TFreeRows = std::vector<std::pair<int, int>>;

// The mean (rounded down) of the min( n, 10 ) smallest values; 0 for none.
int MeanOfTenSmallest( std::vector<int> values );
// One record per map row; bw of the map's size. With a page (the region of
// the map that the page covers) a row's level takes only the page's pixels,
// each run less one pixel at an end inside the map; a row without any is 0.
std::vector<CRowLevel> MeasureRows( IImage* map, IImage* blackWhite, const IRegion* page = nullptr );
// One record per map column, over all its rows; with a page, the map's row
// y is the page's row top + y, as for the rows.
std::vector<CRowLevel> MeasureColumns( IImage* map, const IRegion* page = nullptr, int top = 0 );
// The Level at index count / 2 of the levels sorted.
int MedianRowLevel( const std::vector<CRowLevel>& rows );
// One search: the band around the highest free row added to current (its
// sums continue those of the bands before); false when no band is left.
bool FindNextBand( const std::vector<CRowLevel>& rows, int median, const TFreeRows& freeRows, const std::vector<CBand>& bands,
	CBand& current );
// The bands of the rows, merged and filtered; records, when given, receives
// the band records as found.
std::vector<CBandRows> FindBands( const std::vector<CRowLevel>& rows, Twk::CSize mapSize, std::vector<CBand>* records = nullptr );
// Sorted by Top; a band less than 10 rows below the current one joins it.
void MergeBands( std::vector<CBandRows>& bands );
// Among two or more, bands of more than 10 rows off the map's top and bottom stay.
void FilterBands( Twk::CSize mapSize, std::vector<CBandRows>& bands );
// The column left of the band's content.
int FindContentStart( const std::vector<CRowLevel>& columns );
// The rectangles of the bands of a colour map, with the black-white image of
// the straightened page (of the map's size), appended to rects; rows and
// columns measured on the page (or the whole map without one).
void AppendBandRectangles( IImage* map, IImage* blackWhite, Twk::CArray<Twk::CRect>& rects, const IRegion* page = nullptr );
// Black where a and b (black-white, one size) differ; both resolutions a's horizontal one.
Twk::CPtr<IImage> BuildRemovedPixelsMask( IImage* a, IImage* b );

} // namespace ColorGarbage

} // namespace Image
