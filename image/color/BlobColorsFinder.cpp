/*
 * Decides for each region whether black or white pixels prevail and, on request, which gray level
 * stands out among them. The constructor checks the images and prepares one record per region.
 * Both public calls go through collect, which runs one sweep down the page to fill the records and
 * then turns each record into a colour. The sweep keeps a set of active regions by start and end
 * events, and its two line buffers are reused from row to row.
 */
#include "image/color/BlobColorsFinder.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/SweepLine.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// Adds the pixels under the runs to the count and, with levels, to the histogram.
void Count( const CRleStroke* runs, const CGrayColor* levels, int32_t& count, uint32_t* histogram )
{
	for( ; !IsTerminator( *runs ); runs++ ) {
		count += runs->End - runs->Start;
		if( levels != nullptr ) {
			for( int x = runs->Start; x < runs->End; x++ ) {
				// Four neighbouring levels share a bin: 200 to 203 all go to bin 50.
				histogram[levels[x] >> 2]++;
			}
		}
	}
}

} // namespace

CBlobColorsFinder::CBlobColorsFinder( IImage* gray, IImage* blackWhite, const Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	TWK_ASSERT( blackWhite != nullptr && blackWhite->GetColorType() == ICT_BlackWhite );
	size = ImageSizeOf( blackWhite );
	TWK_ASSERT( gray == nullptr || ( gray->GetColorType() == ICT_Gray && ImageSizeOf( gray ) == size ) );
	records.resize( regions.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		TWK_ASSERT( regions[i] != nullptr );
		records[i].Region = regions[i].Ptr();
		records[i].Rect = regions[i]->GetBoundingRect();
	}
	// Both buffers are written through raw pointers during the sweep, so they are sized once here
	// from the page width.
	const size_t lineWords = static_cast<size_t>( MaxRleLineWords( size.cx ) );
	intersection.resize( lineWords );
	complement.resize( lineWords );
	grayImage = gray;
	blackWhiteImage = blackWhite;
}

void CBlobColorsFinder::sweep( bool withLevels )
{
	// A region starts at its first line on the page (line 0 for one that
	// begins above it) and ends at its bounding bottom; one without a line
	// on the page never starts.
	SweepLine::CState<CBlobRecord> state;
	for( CBlobRecord& record : records ) {
		const int top = std::max( record.Rect.top, 0 );
		if( record.Rect.bottom > top && top < size.cy ) {
			state.Events.push_back( SweepLine::CEvent<CBlobRecord>{ &record, SweepLine::ET_Start, top } );
			state.Events.push_back( SweepLine::CEvent<CBlobRecord>{ &record, SweepLine::ET_End, record.Rect.bottom } );
		}
	}
	if( state.Events.empty() ) {
		return;
	}
	state.SortEvents();
	const auto blackWhiteReader = GetTypedImageReader<CRleStroke>( blackWhiteImage.Ptr() );
	Twk::CPtr<IGrayImageReader> grayReader;
	if( withLevels ) {
		grayReader = GetTypedImageReader<CGrayColor>( grayImage.Ptr() );
	}
	for( int y = 0; y < size.cy; y++ ) {
		// Runs on each line, before the test for active regions, because this is what makes
		// regions start and end.
		SweepLine::Step( state, y );
		if( state.Active.empty() ) {
			continue;
		}
		UseRow( *blackWhiteReader, y, [&]( const CRleStroke* black ) {
			// The white runs depend on the page line alone, so they are computed once and shared
			// by all active regions.
			ComplementRleLine( black, size.cx, complement.data() );
			const auto countRecords = [&]( const CGrayColor* levels ) {
				for( CBlobRecord* record : state.Active ) {
					const CRleStroke* const line = record->Region->GetRLELine( y );
					IntersectRleLines( line, black, intersection.data() );
					// The black runs must be counted before the next intersection overwrites the
					// same buffer with the white ones.
					Count( intersection.data(), levels, record->BlackCount, record->BlackHistogram );
					IntersectRleLines( line, complement.data(), intersection.data() );
					Count( intersection.data(), levels, record->WhiteCount, record->WhiteHistogram );
				}
			};
			if( withLevels ) {
				// The counting is nested inside both row callbacks, as it needs the black-white
				// line and the gray line together.
				UseRow( *grayReader, y, countRecords );
			} else {
				countRecords( nullptr );
			}
		} );
	}
}

void CBlobColorsFinder::FindBlobs( Twk::CArray<CBlankImageColor>& colors )
{
	collect( colors, false );
}

void CBlobColorsFinder::FindBlobLevels( Twk::CArray<CBlankImageColor>& colors )
{
	TWK_ASSERT( grayImage != nullptr );
	collect( colors, true );
}

void CBlobColorsFinder::collect( Twk::CArray<CBlankImageColor>& colors, bool withLevels )
{
	colors.clear();
	if( records.empty() ) {
		return;
	}
	sweep( withLevels );
	colors.reserve( records.size() );
	for( const CBlobRecord& record : records ) {
		// A tie counts as black, and so does a region without pixels. With levels, the latter has
		// an empty histogram and ends as undecided.
		const bool white = record.WhiteCount > record.BlackCount;
		if( withLevels ) {
			colors.push_back( GetLevelColor( white ? record.WhiteHistogram : record.BlackHistogram ) );
		} else {
			colors.push_back( white ? WhiteBlankImageColor : BlackBlankImageColor );
		}
	}
}

CBlankImageColor CBlobColorsFinder::GetLevelColor( const uint32_t histogram[LevelBins] )
{
	const int peak = static_cast<int>( std::max_element( histogram, histogram + LevelBins ) - histogram );
	// The product is taken in 64 bits so that a large count cannot overflow. The result is
	// truncated: a peak of 11 gives 9 and is refused, 12 gives 10 and passes.
	const uint32_t share = histogram[peak] * uint64_t{ 9 } / 10;
	if( share < 10 ) {
		return UndecidedColor;
	}
	for( int bin = 0; bin < LevelBins; bin++ ) {
		// With a peak of 100 the share is 90, so a bin two or more away may hold 90 but not 91.
		// The bins directly beside the peak may hold any count.
		if( ( bin <= peak - 2 || bin >= peak + 2 ) && histogram[bin] > share ) {
			return UndecidedColor;
		}
	}
	// Bin 50 gives 12750 / 64 = 199, and the top bin 63 gives 251 rather than 255.
	return BlankImageColorFromGray( static_cast<CGrayColor>( peak * 255 / LevelBins ) );
}

} // namespace Image
