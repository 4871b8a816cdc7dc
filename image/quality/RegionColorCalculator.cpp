/*
 * Finds the median level of a region by counting its pixels' levels in rows held since SetImage.
 * SetImage must succeed before a region is measured. The row pointers stay valid for later calls
 * because the reader keeps the lines until the destructor releases them.
 */
#include "image/quality/RegionColorCalculator.h"

#include "image/model/ImageInfo.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <array>
#include <cstdint>

namespace Image {

CRegionColorCalculator::~CRegionColorCalculator()
{
	releaseRows();
}

void CRegionColorCalculator::releaseRows() noexcept
{
	for( size_t y = 0; y < rows.size(); y++ ) {
		// Caught row by row, so that one failure does not keep the others from being released, and
		// nothing escapes a noexcept function that the destructor calls.
		try {
			reader->ReleaseLine( static_cast<int>( y ) );
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
		}
	}
	rows.clear();
}

void CRegionColorCalculator::SetImage( IImage* newImage )
{
	TWK_ASSERT( !isSet && newImage != nullptr );
	const Twk::CPtr<IImageInfo> info = newImage->GetImageInfo();
	const Twk::CRect rect( 0, 0, info->GetWidth(), info->GetHeight() );
	reader = GetTypedImageReader<CGrayColor>( newImage );
	image = newImage;
	try {
		// Reserved before a line is taken: a push_back that failed to allocate would leave a line
		// held but missing from rows, and so never released.
		rows.reserve( static_cast<size_t>( rect.bottom ) );
		for( int y = 0; y < rect.bottom; y++ ) {
			rows.push_back( reader->GetLine( y ) );
		}
	} catch( ... ) {
		releaseRows();
		reader.Release();
		image.Release();
		throw;
	}
	imageRect = rect;
	isSet = true;
}

int CRegionColorCalculator::GetRegionColor( const IRegion* region ) const
{
	TWK_ASSERT( region != nullptr && isSet );
	const Twk::CPtr<IRegion> inside = region->Clone();
	// Clipping keeps y and x within the held rows.
	inside->Intersect( imageRect );
	if( inside->IsEmpty() ) {
		return -1;
	}
	// The median from a count of every level: the level at index count / 2
	// of the sorted levels.
	std::array<int64_t, 256> counts{};
	int64_t total = 0;
	const Twk::CRect bounds = inside->GetBoundingRect();
	for( int y = bounds.top; y < bounds.bottom; y++ ) {
		const CGrayColor* row = rows[static_cast<size_t>( y )];
		for( const CRleStroke* run = inside->GetRLELine( y ); !IsTerminator( *run ); run++ ) {
			for( int x = run->Start; x < run->End; x++ ) {
				counts[row[x]]++;
			}
			total += run->End - run->Start;
		}
	}
	TWK_ASSERT( total > 0 );
	// Levels 10, 20, 30 and 40 give index 2, and the running count first exceeds 2 at level 30.
	const int64_t index = total / 2;
	int64_t seen = 0;
	for( int level = 0; level < 256; level++ ) {
		seen += counts[static_cast<size_t>( level )];
		if( seen > index ) {
			return level;
		}
	}
	TWK_INTERNAL_ERROR( "the median lies beyond the counts" );
}

} // namespace Image
