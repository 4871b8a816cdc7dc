// The background colour of every region of a list: the dominant colour of
// the region's pixels that are not ink in the page's black-white image (its
// black pixels for an inverted region), over a document page (Y plane and
// Cb, Cr planes, possibly halved) or an image (gray, and RGB when it has
// colour). One walk over the page's rows serves all regions; each region's
// histograms live from its first row until it is decided. A work object of
// one request of the image-services facade.
#pragma once

#include "image/color/BackgroundColorStatistics.h"
#include "image/color/ColorFinderPages.h"
#include "image/color/NeighbouringLinesProcessor.h"
#include "image/module/ColorRegions.h"
#include "image/regions/ImagesRegionsIterator.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class CImageDocumentImpl;

namespace BackgroundColorFinder {

struct CRegionEntry {
	Twk::CPtr<IRegion> Region;
	// BRF_Inverted, replaced by the inversion pre-pass when DetectInversion.
	uint8_t IsInverted = 0;
	uint8_t DetectInversion = 0;
	CColorStatistics Statistics;
	// The inversion pre-pass: the region's pixels and its black ones.
	uint64_t TotalPixels = 0;
	uint64_t BlackPixels = 0;
};

} // namespace BackgroundColorFinder

class CBackgroundColorFinder : private CColorFinderPage {
public:
	// At least one region (internal error otherwise); strict refuses
	// backgrounds spread over several colour cells.
	CBackgroundColorFinder( const Twk::CArray<CBackgroundColorRegion>& regions, bool strict );

	// The open document's Y, Cb and Cr planes with their layout and its
	// black-white page; internal error for a document not open or without a
	// Y plane.
	void SetDocumentImages( CImageDocumentImpl* document );
	// The same from the planes themselves.
	void SetDocumentPlanes( const CDocumentPlanes& planes );
	// The gray page (required), the black-white page and the RGB page or null.
	void SetImages( IImage* gray, IImage* blackWhite, IImage* rgb );

	// One pass over the page set last; the images are released afterwards,
	// also when the pass raises.
	void FindForDocument();
	void FindForImage();
	// One colour per region in input order; internal error before a pass.
	void GetResults( Twk::CArray<CBlankImageColor>& colors ) const;

	const Twk::CArray<BackgroundColorFinder::CRegionEntry>& GetEntries() const { return entries; }

private:
	Twk::CArray<BackgroundColorFinder::CRegionEntry> entries;
	Twk::CArray<CBlankImageColor> results;
	bool isStrict = false;
	// The region line inside the black pixels, the ink runs and the
	// background runs of one stroke.
	Twk::CArray<CRleStroke> intersection;
	Twk::CArray<CRleStroke> inkRuns;
	Twk::CArray<CRleStroke> backgroundRuns;
	CNeighbouringLinesProcessor processor;
	// The document pass: the colours of the current row's pixels, converted
	// where the row (by its number) says so.
	Twk::CArray<CRGBColor> rowColors;
	Twk::CArray<int32_t> rowConverted;

	void DetectInversion();
	void ProcessDocumentRows();
	void ProcessImageRows();
	// The walk of both passes: visitRow(y, forEachStroke) takes the row's
	// other planes and hands forEachStroke the counting of the background
	// runs of a stroke [s, e) of an active region.
	template<class TVisitRow>
	void ProcessRows( TVisitRow&& visitRow );
	// The background runs of stroke [s, e) of the current row.
	void FindBackgroundRuns( const BackgroundColorFinder::CRegionEntry& entry, int s, int e );
	void AccumulateDocumentPixels( BackgroundColorFinder::CColorStatistics& statistics, int s, int e, const CGrayColor* yRow,
		const CGrayColor* cbRow, const CGrayColor* crRow );
	void BuildResults();
};

} // namespace Image
