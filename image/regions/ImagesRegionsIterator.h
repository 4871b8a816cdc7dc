// A row-by-row walk over regions lying on a black-white image, a gray image of
// the same size, or both: each row that a region touches comes with the
// regions whose bounding rectangles cover it and a window of three lines of
// each image. The background and text colour finders keep one as a member.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IRegion;
class IRLEImageReader;
class IGrayImageReader;

// One row of the walk; lines stay valid until the next Next, regions as long
// as the iterator lives. Above the first and below the last image row the
// black-white line is the empty run line and the gray row is null; without an
// image its rows inside the image are null.
struct CImagesRegionsRow {
	int Row = 0;
	const CRleStroke* LineAbove = nullptr;
	const CRleStroke* Line = nullptr;
	const CRleStroke* LineBelow = nullptr;
	const CGrayColor* GrayRowAbove = nullptr;
	const CGrayColor* GrayRow = nullptr;
	const CGrayColor* GrayRowBelow = nullptr;
	// By their top edges.
	Twk::CArray<IRegion*> ActiveRegions;
	Twk::CArray<IRegion*> StartedRegions;
	Twk::CArray<IRegion*> EndedRegions;
};

class CImagesRegionsIterator {
public:
	CImagesRegionsIterator() = default;
	// Gives back the rows still held.
	~CImagesRegionsIterator();
	CImagesRegionsIterator( const CImagesRegionsIterator& ) = delete;
	CImagesRegionsIterator& operator=( const CImagesRegionsIterator& ) = delete;

	// Stands on the first row that a region touches. At least one region,
	// each non-empty and inside the images; at least one image, a black-white
	// one of colour type 0 and a gray one of colour type 1, of equal sizes.
	// With activeOnly the started and ended lists are not kept.
	void Init( const Twk::CArray<Twk::CPtr<IRegion>>& regions, IImage* blackWhiteImage, IImage* grayImage, bool activeOnly );
	// The record of the current row; with activeOnly its started and ended
	// lists are left as they are.
	void GetCurrentRow( CImagesRegionsRow& row ) const;
	// To the next touched row; false at the end, all rows then released.
	bool Next();

private:
	// Rows [Start, End) over which the covering regions do not change.
	struct CRowInterval {
		int Start;
		int End;
	};
	struct CWindowSlot {
		const CRleStroke* Line = nullptr;
		const CGrayColor* GrayRow = nullptr;
		// -1 when the slot holds no row taken from the readers.
		int Row = -1;
	};

	Twk::CArray<Twk::CPtr<IRegion>> regions;
	Twk::CArray<Twk::CRect> bounds;
	Twk::CPtr<IImage> blackWhiteImage;
	Twk::CPtr<IRLEImageReader> blackWhiteReader;
	Twk::CPtr<IImage> grayImage;
	Twk::CPtr<IGrayImageReader> grayReader;
	int width = 0;
	int height = 0;
	bool isActiveOnly = false;
	Twk::CArray<CRowInterval> intervals;
	size_t currentInterval = 0;
	// Indices of the active regions in the sorted regions.
	Twk::CArray<size_t> activeIndices;
	Twk::CArray<IRegion*> startedRegions;
	Twk::CArray<IRegion*> endedRegions;
	// The first sorted region not yet active, or none (regions.size()).
	size_t nextCandidate = 0;
	int currentRow = 0;
	// Above, current, below.
	CWindowSlot window[3];

	bool IsAtEnd() const { return currentInterval >= intervals.size(); }
	void SetRow( int row );
	void MoveWindowDown();
	void FillSlot( CWindowSlot& slot, int row );
	void ReleaseSlot( CWindowSlot& slot );
	void ReleaseWindow();
	void UpdateActiveRegions();
	void AddCandidates();
};

} // namespace Image
