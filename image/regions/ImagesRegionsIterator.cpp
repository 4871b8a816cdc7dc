// The images-regions walk: the rows that the regions' bands cover, cut into
// intervals at every band edge so that the covering regions change only where
// an interval starts, and a three-row window of lines that slides down inside
// an interval and is read afresh after a gap.
#include "image/regions/ImagesRegionsIterator.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include <algorithm>

namespace Image {

namespace {

// The line of a row outside the image: no stroke, only the terminator.
constexpr CRleStroke EmptyLine[1] = { RleTerminator };

} // namespace

// Destructors are noexcept by default, so an exception leaving this one would end the program;
// hence the catch around the release.
CImagesRegionsIterator::~CImagesRegionsIterator()
{
	try {
		ReleaseWindow();
	} catch( ... ) {
		// A reader that refuses to give a row back has no one to tell.
	}
}

// Checks the input and builds the sorted regions, bounds and row intervals in locals, so a failed
// check leaves an earlier walk as it was. Members change from the ReleaseWindow call on.
void CImagesRegionsIterator::Init( const Twk::CArray<Twk::CPtr<IRegion>>& newRegions, IImage* newBlackWhiteImage, IImage* newGrayImage,
	bool activeOnly )
{
	if( newRegions.empty() ) {
		TWK_INTERNAL_ERROR( "no regions to iterate" );
	}
	if( newBlackWhiteImage == nullptr && newGrayImage == nullptr ) {
		TWK_INTERNAL_ERROR( "no image to iterate" );
	}
	if( newBlackWhiteImage != nullptr && newBlackWhiteImage->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "the black-white image is not black-white" );
	}
	if( newGrayImage != nullptr && newGrayImage->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the gray image is not gray" );
	}
	const Twk::CSize size = ImageSizeOf( newBlackWhiteImage != nullptr ? newBlackWhiteImage : newGrayImage );
	if( newBlackWhiteImage != nullptr && newGrayImage != nullptr && !( ImageSizeOf( newGrayImage ) == size ) ) {
		TWK_INTERNAL_ERROR( "the images differ in size" );
	}
	if( size.cx < 1 || size.cy < 1 ) {
		TWK_INTERNAL_ERROR( "an image side below 1" );
	}
	Twk::CPtr<IRLEImageReader> newBlackWhiteReader;
	if( newBlackWhiteImage != nullptr ) {
		newBlackWhiteReader = GetTypedImageReader<CRleStroke>( newBlackWhiteImage );
	}
	Twk::CPtr<IGrayImageReader> newGrayReader;
	if( newGrayImage != nullptr ) {
		newGrayReader = GetTypedImageReader<CGrayColor>( newGrayImage );
	}

	// One region object given twice is walked once; then by top edges.
	Twk::CArray<Twk::CPtr<IRegion>> sorted( newRegions );
	for( const Twk::CPtr<IRegion>& region : sorted ) {
		if( region == nullptr ) {
			TWK_INTERNAL_ERROR( "a null region" );
		}
	}
	// Sorting by address puts equal pointers side by side, which std::unique needs to drop
	// repeats. Two distinct objects with the same shape both stay.
	std::sort( sorted.begin(), sorted.end(), []( const auto& a, const auto& b ) { return a.Ptr() < b.Ptr(); } );
	sorted.erase( std::unique( sorted.begin(), sorted.end(), []( const auto& a, const auto& b ) { return a.Ptr() == b.Ptr(); } ),
		sorted.end() );
	Twk::CArray<Twk::CRect> newBounds;
	newBounds.reserve( sorted.size() );
	for( const Twk::CPtr<IRegion>& region : sorted ) {
		newBounds.push_back( region->GetBoundingRect() );
	}
	Twk::CArray<size_t> order( sorted.size() );
	for( size_t i = 0; i < order.size(); i++ ) {
		order[i] = i;
	}
	// Indices are sorted rather than regions, so that each region and its rectangle move together.
	// AddCandidates relies on this ascending order of tops.
	std::stable_sort( order.begin(), order.end(), [&newBounds]( size_t a, size_t b ) { return newBounds[a].top < newBounds[b].top; } );
	Twk::CArray<Twk::CPtr<IRegion>> byTop;
	Twk::CArray<Twk::CRect> boundsByTop;
	byTop.reserve( order.size() );
	boundsByTop.reserve( order.size() );
	for( const size_t i : order ) {
		const Twk::CRect& rect = newBounds[i];
		if( sorted[i]->IsEmpty() ) {
			TWK_INTERNAL_ERROR( "an empty region" );
		}
		if( rect.left < 0 || rect.top < 0 || rect.right > size.cx || rect.bottom > size.cy ) {
			TWK_INTERNAL_ERROR( "a region outside the image" );
		}
		byTop.push_back( sorted[i] );
		boundsByTop.push_back( rect );
	}

	// Rows covered by the regions' bands, cut at every band's top and bottom.
	struct CEvent {
		int Row;
		bool IsStart;
	};
	Twk::CArray<CEvent> events;
	Twk::CArray<Twk::CRect> spans;
	for( const Twk::CPtr<IRegion>& region : byTop ) {
		region->GetRowSpans( spans );
		for( const Twk::CRect& span : spans ) {
			events.push_back( CEvent{ span.top, true } );
			events.push_back( CEvent{ span.bottom, false } );
		}
	}
	// Events of one row may come in any order: an interval is stored only when the row advances,
	// so the count may dip or rise between them without effect.
	std::sort( events.begin(), events.end(), []( const CEvent& a, const CEvent& b ) { return a.Row < b.Row; } );
	Twk::CArray<CRowInterval> newIntervals;
	int open = 0;
	int openStart = 0;
	// Each event closes the interval since the previous edge if some band was open over it. Bands
	// [10, 20) and [15, 30) give [10, 15), [15, 20) and [20, 30). Rows where the count is 0 give
	// no interval and become gaps that Next jumps.
	for( const CEvent& event : events ) {
		if( open > 0 && event.Row > openStart ) {
			newIntervals.push_back( CRowInterval{ openStart, event.Row } );
		}
		open += event.IsStart ? 1 : -1;
		openStart = event.Row;
	}
	if( newIntervals.empty() ) {
		TWK_INTERNAL_ERROR( "the regions cover no row" );
	}

	// The held rows must go back to the readers they came from, so this precedes the replacement
	// of the readers below.
	ReleaseWindow();
	regions.swap( byTop );
	bounds.swap( boundsByTop );
	blackWhiteImage = newBlackWhiteImage;
	blackWhiteReader = newBlackWhiteReader;
	grayImage = newGrayImage;
	grayReader = newGrayReader;
	width = size.cx;
	height = size.cy;
	isActiveOnly = activeOnly;
	intervals.swap( newIntervals );
	currentInterval = 0;
	startedRegions.clear();
	endedRegions.clear();
	// UpdateActiveRegions compares the bounds with currentRow, so the row must be set before it
	// runs.
	currentRow = intervals.front().Start;
	SetRow( currentRow );
	UpdateActiveRegions();
}

// Copies the line pointers, not the pixels, so the record depends on the window slots staying
// held. Once Next has answered false the slots are empty and the lines are null.
void CImagesRegionsIterator::GetCurrentRow( CImagesRegionsRow& row ) const
{
	row.Row = currentRow;
	row.LineAbove = window[0].Line;
	row.Line = window[1].Line;
	row.LineBelow = window[2].Line;
	row.GrayRowAbove = window[0].GrayRow;
	row.GrayRow = window[1].GrayRow;
	row.GrayRowBelow = window[2].GrayRow;
	row.ActiveRegions.resize( activeIndices.size() );
	for( size_t k = 0; k < activeIndices.size(); k++ ) {
		row.ActiveRegions[k] = regions[activeIndices[k]].Ptr();
	}
	if( !isActiveOnly ) {
		row.StartedRegions = startedRegions;
		row.EndedRegions = endedRegions;
	}
}

// Moves one row down inside an interval, where the active set stays as it is. On entering another
// interval it drops the finished regions first and then adds the new ones.
bool CImagesRegionsIterator::Next()
{
	// Both lists describe the latest step only, so they are empty on a row that does not start an
	// interval.
	startedRegions.clear();
	endedRegions.clear();
	if( IsAtEnd() ) {
		return false;
	}
	currentRow++;
	if( currentRow < intervals[currentInterval].End ) {
		MoveWindowDown();
		return true;
	}
	currentInterval++;
	// The walk stops before the removal loop, so regions still active on the last row are not put
	// in the ended list.
	if( IsAtEnd() ) {
		ReleaseWindow();
		return false;
	}
	const CRowInterval& next = intervals[currentInterval];
	if( currentRow < next.Start ) {
		// A gap of untouched rows.
		currentRow = next.Start;
		SetRow( currentRow );
	} else if( currentRow == next.Start ) {
		MoveWindowDown();
	} else {
		TWK_INTERNAL_ERROR( "the row intervals overlap" );
	}
	// Going backwards, an erase shifts only entries already visited. Ended regions are therefore
	// listed in reverse: if indices 0 and 2 finish together, 2 comes first.
	for( size_t k = activeIndices.size(); k-- > 0; ) {
		// The test uses the bounding rectangle, so a region with an empty band in its middle stays
		// active across it.
		if( bounds[activeIndices[k]].bottom <= currentRow ) {
			if( !isActiveOnly ) {
				endedRegions.push_back( regions[activeIndices[k]].Ptr() );
			}
			activeIndices.erase( activeIndices.begin() + static_cast<ptrdiff_t>( k ) );
		}
	}
	AddCandidates();
	return true;
}

void CImagesRegionsIterator::SetRow( int row )
{
	// FillSlot overwrites its slot without releasing it, so the old rows must be given back first.
	ReleaseWindow();
	FillSlot( window[0], row - 1 );
	FillSlot( window[1], row );
	FillSlot( window[2], row + 1 );
}

// Expects currentRow to be advanced already. Going from row 10 to 11 releases row 9, keeps 10 and
// 11 and reads 12.
void CImagesRegionsIterator::MoveWindowDown()
{
	ReleaseSlot( window[0] );
	window[0] = window[1];
	window[1] = window[2];
	// The copies above hand each row on to the next slot; clearing this one leaves every held row
	// with a single owner, so none is released twice.
	window[2] = CWindowSlot();
	FillSlot( window[2], currentRow + 1 );
}

void CImagesRegionsIterator::FillSlot( CWindowSlot& slot, int row )
{
	slot = CWindowSlot();
	// Row stays -1 here, so ReleaseSlot will not give the readers a row they never lent.
	if( row < 0 || row >= height ) {
		slot.Line = EmptyLine;
		return;
	}
	if( blackWhiteReader != nullptr ) {
		slot.Line = blackWhiteReader->GetLine( row );
	}
	if( grayReader != nullptr ) {
		try {
			slot.GrayRow = grayReader->GetLine( row );
		} catch( ... ) {
			// Row is not set yet, so ReleaseSlot would skip this slot; the black-white line
			// already taken has to be given back here.
			if( blackWhiteReader != nullptr ) {
				blackWhiteReader->ReleaseLine( row );
			}
			slot = CWindowSlot();
			throw;
		}
	}
	slot.Row = row;
}

void CImagesRegionsIterator::ReleaseSlot( CWindowSlot& slot )
{
	if( slot.Row != -1 ) {
		const int row = slot.Row;
		// Cleared before the readers are called, so a release that throws is not repeated for the
		// same row later.
		slot = CWindowSlot();
		if( blackWhiteReader != nullptr ) {
			blackWhiteReader->ReleaseLine( row );
		}
		if( grayReader != nullptr ) {
			grayReader->ReleaseLine( row );
		}
	}
}

void CImagesRegionsIterator::ReleaseWindow()
{
	for( CWindowSlot& slot : window ) {
		ReleaseSlot( slot );
	}
}

void CImagesRegionsIterator::UpdateActiveRegions()
{
	activeIndices.clear();
	if( !isActiveOnly ) {
		startedRegions.clear();
	}
	nextCandidate = 0;
	AddCandidates();
}

// Resumes where the last call stopped. This works because regions are sorted by top and currentRow
// only grows during a walk; indices are appended in ascending order, which keeps the active list
// ordered by top edge.
void CImagesRegionsIterator::AddCandidates()
{
	size_t i = nextCandidate;
	for( ; i < regions.size() && bounds[i].top <= currentRow; i++ ) {
		if( currentRow < bounds[i].bottom ) {
			activeIndices.push_back( i );
			if( !isActiveOnly ) {
				startedRegions.push_back( regions[i].Ptr() );
			}
		}
	}
	nextCandidate = i;
}

} // namespace Image
