// Builds the arrays of a region band by band: each appended band is merged
// into the band above when their rows are equal, so that the result is
// canonical; the arrays are moved into the region only at the end. Used by
// every builder and set operation of the region store.
#pragma once

#include "image/regions/Region.h"

#include <algorithm>
#include <cstring>

namespace Rgn {

class CRegionBuilder {
public:
	CRegionBuilder() = default;
	CRegionBuilder( const CRegionBuilder& ) = delete;
	CRegionBuilder& operator=( const CRegionBuilder& ) = delete;

	// Room for bandCount more entries and intervalCount more intervals.
	void Reserve( int bandCount, int intervalCount )
	{
		bands.ReserveMore( bandCount );
		intervals.ReserveMore( intervalCount );
	}
	int BandCount() const { return bands.Size(); }
	int LastBandY() const { return bands.Last().Y; }

	// Room for a row of up to maxCount intervals (terminator included) at
	// the end of the intervals; EndBand appends it as the band starting at y.
	CInterval* BeginRow( int maxCount )
	{
		intervals.ReserveMore( maxCount );
		return intervals.Ptr() + intervals.Size();
	}
	void EndBand( int y, int count )
	{
		const int start = intervals.Size();
		intervals.Truncate( start + count );
		CloseBand( y, start, count );
	}

	// Appends the band (y, row) where row is count intervals without the
	// terminator.
	void AppendBand( int y, const CInterval* row, int count )
	{
		CInterval* out = BeginRow( count + 1 );
		std::memcpy( static_cast<void*>( out ), row, sizeof( CInterval ) * count );
		out[count] = TerminatorInterval;
		EndBand( y, count + 1 );
	}
	void AppendEmptyBand( int y )
	{
		*BeginRow( 1 ) = TerminatorInterval;
		EndBand( y, 1 );
	}
	// Appends the run [start, end) to a row of count intervals being written
	// by hand and answers the new count; a run that touches or overlaps the
	// row's last run extends it.
	static int AddRun( CInterval* row, int count, int start, int end )
	{
		if( count > 0 && start <= row[count - 1].End ) {
			if( end > row[count - 1].End ) {
				row[count - 1].End = end;
			}
			return count;
		}
		row[count] = CInterval{ start, end };
		return count + 1;
	}

	// Appends the region of a rectangle below the bands appended so far,
	// whose last band ends at y0 (FirstBandY when there is none).
	void AppendRect( int y0, const Twk::CRect& rect );

	// Takes the arrays of a region whose last band is empty, without its
	// sentinel and without its last band, whose Y is answered; appends then
	// continue below the region.
	int TakeOpenBottom( CRegion& region );

	// Appends the sentinel and moves the arrays into the region.
	void Finish( CRegion& region );

private:
	CBandArray bands;
	CIntervalArray intervals;
	int lastRowStart = 0;
	int lastRowCount = 0;

	void CloseBand( int y, int start, int count )
	{
		if( !bands.IsEmpty() && count == lastRowCount
			&& std::memcmp( intervals.Ptr() + start, intervals.Ptr() + lastRowStart, sizeof( CInterval ) * count ) == 0 )
		{
			intervals.Truncate( start );
			return;
		}
		bands.Add( CBandEntry{ y, start } );
		lastRowStart = start;
		lastRowCount = count;
	}
};

// Walks the pairs of overlapping bands of two regions from the top; visit
// (band of a, band of b, first row, end row) answers false to stop.
template<class TVisit>
void WalkBandPairs( const CRegion& a, const CRegion& b, TVisit visit )
{
	const CBandEntry* bandsA = a.Bands().Ptr();
	const CBandEntry* bandsB = b.Bands().Ptr();
	const int lastA = a.BandCount();
	int i = 0;
	int j = 0;
	while( i < lastA ) {
		const int endA = bandsA[i + 1].Y;
		const int endB = bandsB[j + 1].Y;
		if( !visit( i, j, std::max( bandsA[i].Y, bandsB[j].Y ), std::min( endA, endB ) ) ) {
			return;
		}
		if( endA <= endB ) {
			i++;
		}
		if( endB <= endA ) {
			j++;
		}
	}
}

} // namespace Rgn
