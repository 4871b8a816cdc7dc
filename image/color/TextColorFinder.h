// The ink colour of every region of a list: the mean colour of the region's
// ink pixels (black in the black-white page, or gray levels at or above the
// region's threshold), each weighed by the ink around it so that stroke
// interiors count and anti-aliased edges little or not at all, with a flag
// telling whether the evidence was ample. Over a document page (Y plane and
// Cb, Cr planes; halved chroma is split between the pixels sharing it) or an
// image (gray, and RGB when it has colour). One walk over the page's rows
// serves all regions. A work object of one request of the image-services
// facade.
#pragma once

#include "image/color/ColorFinderPages.h"
#include "image/color/NeighbouringLinesProcessor.h"
#include "image/module/ColorRegions.h"
#include "image/regions/ImagesRegionsIterator.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class CImageDocumentImpl;

namespace TextColorFinder {

// Weights in Q15 (32768 = 1) by the ink among a pixel's 8 neighbours, and by
// the ink of its 2 x 2 chroma block; the edge tables keep a little of the
// pixels with few ink neighbours.
extern const uint32_t DefaultNeighbourWeights[9];
extern const uint32_t EdgeNeighbourWeights[9];
extern const uint32_t DefaultBlockWeights[5];
extern const uint32_t EdgeBlockWeights[5];

struct CColorSums {
	const uint32_t* NeighbourWeights = DefaultNeighbourWeights;
	const uint32_t* BlockWeights = DefaultBlockWeights;
	uint8_t UseEdgePixels = 0;
	int64_t WeightTotal = 0;
	int64_t RedSum = 0;
	int64_t GreenSum = 0;
	int64_t BlueSum = 0;
	uint32_t PixelCount = 0;

	void Add( const CRGBColor& color, int32_t weight )
	{
		WeightTotal += weight;
		PixelCount++;
		RedSum += color.Red * weight;
		GreenSum += color.Green * weight;
		BlueSum += color.Blue * weight;
	}
	// The ink pixels of [s, e) (ink runs in image columns, counts from s)
	// with their full-size chroma, or gray without chroma rows.
	void AccumulateFullResolution( int s, int e, const CRleStroke* inkRuns, const int32_t* neighbourCounts, const CGrayColor* yRow,
		const CGrayColor* cbRow, const CGrayColor* crRow );
	// The same with halved chroma (sample column of x: 0 for x = 0, else
	// ox + (x - ox) / 2): pixels sharing a sample are coloured together with
	// their partner row (rows above, current and below; null outside the page).
	void AccumulateHalvedChroma( int s, int e, int y, const CRleStroke* inkRuns, int oy, int width, const int32_t* neighbourCounts,
		const int32_t* blockCounts, int ox, const CGrayColor* const yRows[3], const CGrayColor* cbRow, const CGrayColor* crRow );
	void GetResult( CTextColorResult& result ) const;
};

struct CRegionEntry {
	Twk::CPtr<IRegion> Region;
	int32_t Threshold = -1;
	uint8_t IsInverted = 0;
	CColorSums Sums;
};

} // namespace TextColorFinder

class CTextColorFinder : private CColorFinderPage {
public:
	// The open document's page; internal error for a missing document, an
	// empty list or a document that is not open.
	CTextColorFinder( CImageDocumentImpl* document, const Twk::CArray<CTextColorRegion>& regions );
	// The same from the planes themselves.
	CTextColorFinder( const CDocumentPlanes& planes, const Twk::CArray<CTextColorRegion>& regions );
	// An image page: RGB or null, gray (required), black-white (required
	// when some region's threshold is -1, and kept only then).
	CTextColorFinder( IImage* rgb, IImage* gray, IImage* blackWhite, const Twk::CArray<CTextColorRegion>& regions );

	// One pass; the images are released afterwards, also when it raises.
	void FindForDocument();
	void FindForGrayImage();
	// One result per region in input order; internal error before a pass.
	void GetResults( Twk::CArray<CTextColorResult>& colors ) const;

	const Twk::CArray<TextColorFinder::CRegionEntry>& GetEntries() const { return entries; }

private:
	Twk::CArray<TextColorFinder::CRegionEntry> entries;
	Twk::CArray<CTextColorResult> results;
	bool isDocument = false;
	// The ink of a window: its runs in image columns, and per pixel the ink
	// among its 8 neighbours and (halved chroma) in its 2 x 2 block.
	struct CInkBuffers {
		Twk::CArray<CRleStroke> Runs;
		Twk::CArray<int32_t> NeighbourCounts;
		Twk::CArray<int32_t> BlockCounts;
	};
	// One kind of ink (threshold and inversion) of the current row: the span
	// of the strokes that take it and, when they overlap, its window.
	struct CSharedInk {
		int32_t Threshold = -1;
		uint8_t IsInverted = 0;
		int Start = 0;
		int End = 0;
		int64_t Covered = 0;
		bool IsFound = false;
		CInkBuffers Ink;
	};
	// What a stroke [s, e) reads: its ink runs and the counts from pixel s on.
	struct CStrokeInk {
		const CRleStroke* Runs;
		const int32_t* NeighbourCounts;
		const int32_t* BlockCounts;
	};
	CInkBuffers strokeInk;
	Twk::CArray<CSharedInk> sharedInk;
	size_t sharedCount = 0;
	CNeighbouringLinesProcessor processor;

	void BuildRegionIndex( const Twk::CArray<CTextColorRegion>& regions );
	bool NeedsBlackWhite() const;
	void ProcessDocumentRows();
	void ProcessGrayImageRows();
	// The walk of both passes: visitRow(y, forEachStroke) takes the row's
	// other planes and hands forEachStroke the counting of the ink of a
	// stroke [s, e) of an active region, found just before.
	template<class TVisitRow>
	void ProcessRows( TVisitRow&& visitRow );
	// The kinds of ink of the current row's strokes and their spans.
	void PlanSharedInk();
	void ComputeInk( int32_t threshold, bool inverted, int s, int e, CInkBuffers& ink );
	CStrokeInk FindInk( const TextColorFinder::CRegionEntry& entry, int s, int e );
	void BuildResults();
};

} // namespace Image
