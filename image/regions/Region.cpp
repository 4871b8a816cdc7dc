// The region store: builders from rectangles, run-length lines and bit rows,
// the read-only queries, the rectangle decompositions, the row cache,
// translation, transposition and the stretch table.
#include "image/regions/Region.h"

#include "image/regions/RegionBuilder.h"
#include "image/model/RleLine.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace Rgn {

namespace {

// Runs of a row asked as a run-length line must lie within pixels 0 to 32765.
constexpr int MaxRleEnd = Image::MaxRleWidth;

// The number of intervals of a row, terminator excluded.
int RowLength( const CInterval* row )
{
	// Relies on the terminator to stop. Code that knows the band takes the count from two
	// neighbouring FirstInterval values instead, without a walk.
	int count = 0;
	while( row[count].End != TerminatorEnd ) {
		count++;
	}
	return count;
}

// The first interval of a row of count intervals whose End is above x.
const CInterval* FirstEndingAfter( const CInterval* row, int count, int x )
{
	// Binary search over ascending End values. The terminator stays out of the range because its
	// End is a marker, not a coordinate. End is exclusive, so in [2,5) [8,10) a search for 5 gives
	// the second run, and one for 10 gives row + count, which callers must test for before reading
	// the run.
	return std::upper_bound( row, row + count, x, []( int value, const CInterval& interval ) { return value < interval.End; } );
}

// Walks both sorted rows together and steps past the run that ends first, since it cannot reach
// any later run of the other row. Ends are exclusive: [0,5) and [5,9) touch but do not intersect.
bool RowsIntersect( const CInterval* a, const CInterval* b )
{
	while( a->End != TerminatorEnd && b->End != TerminatorEnd ) {
		if( a->Start < b->End && b->Start < a->End ) {
			return true;
		}
		if( a->End <= b->End ) {
			a++;
		} else {
			b++;
		}
	}
	return false;
}

// True when every interval of inner lies inside one interval of outer.
bool RowContains( const CInterval* outer, const CInterval* inner )
{
	for( ; inner->End != TerminatorEnd; inner++ ) {
		// Inner ends ascend, so an outer run passed over here cannot hold a later inner run
		// either, and outer never has to step back.
		while( outer->End != TerminatorEnd && outer->End < inner->End ) {
			outer++;
		}
		// Only one outer run is tried, which needs touching runs to be merged: outer [0,5) [5,9)
		// would be reported as not containing [3,7).
		if( outer->End == TerminatorEnd || outer->Start > inner->Start ) {
			return false;
		}
	}
	return true;
}

// An area in pixels as the queries answer it: at most INT_MAX.
int SaturatedArea( __int128 area )
{
	return area > INT_MAX ? INT_MAX : static_cast<int>( area );
}

// The paired walk of RowsIntersect, adding up the overlaps: [0,10) against [2,4) [8,12) gives 2 +
// 2 = 4. The sum is 64-bit because a run can span more columns than an int can count.
int64_t RowIntersectionLength( const CInterval* a, const CInterval* b )
{
	int64_t length = 0;
	while( a->End != TerminatorEnd && b->End != TerminatorEnd ) {
		const int start = std::max( a->Start, b->Start );
		const int end = std::min( a->End, b->End );
		if( start < end ) {
			length += static_cast<int64_t>( end ) - start;
		}
		if( a->End <= b->End ) {
			a++;
		} else {
			b++;
		}
	}
	return length;
}

// The length of the row inside [left, right).
int64_t RowLengthInside( const CInterval* row, int left, int right )
{
	int64_t length = 0;
	// Runs are sorted, so the first one starting at or beyond right ends the loop; runs wholly
	// before left give start >= end and add nothing.
	for( ; row->End != TerminatorEnd && row->Start < right; row++ ) {
		const int start = std::max( row->Start, left );
		const int end = std::min( row->End, right );
		if( start < end ) {
			length += static_cast<int64_t>( end ) - start;
		}
	}
	return length;
}

// Among equal tops this order agrees with ByLeft, so the sweep can merge the rectangles starting
// at one row into the active list without sorting them again.
bool ByTop( const Twk::CRect& a, const Twk::CRect& b )
{
	return std::tie( a.top, a.left, a.right, a.bottom ) < std::tie( b.top, b.left, b.right, b.bottom );
}

// Among equal bottoms this order agrees with ByLeft, so the sweep can take the rectangles ending
// at one row out of the active list in a single pass.
bool ByBottom( const Twk::CRect& a, const Twk::CRect& b )
{
	return std::tie( a.bottom, a.left, a.right, a.top ) < std::tie( b.bottom, b.left, b.right, b.top );
}

// The order of the active rectangles of the sweep.
bool ByLeft( const Twk::CRect& a, const Twk::CRect& b )
{
	return std::tie( a.left, a.right, a.top, a.bottom ) < std::tie( b.left, b.right, b.top, b.bottom );
}

} // namespace

///////////////////////////////////////////////////////////////////////////////
// Construction and builders

CRegion::CRegion()
{
	AssignEmpty();
}

CRegion::CRegion( const Twk::CRect& rect )
{
	AssignRect( rect );
}

CRegion::CRegion( const Twk::CArray<Twk::CRect>& rects )
{
	AssignRects( rects );
}

CRegion::CRegion( const Image::CRleStroke* lines, int lineCount, const Twk::CPoint& offset )
{
	AssignRLELines( lines, lineCount, offset );
}

CRegion::CRegion( const Twk::CArray<Twk::CDynamicBitSet>& rows, const Twk::CPoint& offset )
{
	AssignBitRows( rows, offset );
}

// The cached row can come along because its band index refers to the same band in the copied
// table.
CRegion::CRegion( const CRegion& other ) :
	bands( other.bands ),
	intervals( other.intervals ),
	cachedLineBand( other.cachedLineBand ),
	cachedLine( other.cachedLine )
{
}

CRegion::CRegion( CRegion&& other ) noexcept :
	isBoundingRectValid( other.isBoundingRectValid ),
	isAreaValid( other.isAreaValid ),
	boundingRect( other.boundingRect ),
	area( other.area ),
	bands( std::move( other.bands ) ),
	intervals( std::move( other.intervals ) ),
	cachedLineBand( other.cachedLineBand ),
	cachedLine( std::move( other.cachedLine ) )
{
	// Queries read the first band and the sentinel without checking that they exist, so the
	// moved-from region must get them back. AssignEmpty cannot fail, which noexcept depends on.
	other.AssignEmpty();
}

CRegion& CRegion::operator=( const CRegion& other )
{
	if( this != &other ) {
		// Copies first, so that a failed allocation leaves this region as it was.
		CRegion copy( other );
		*this = std::move( copy );
		isBoundingRectValid = false;
		isAreaValid = false;
	}
	return *this;
}

CRegion& CRegion::operator=( CRegion&& other ) noexcept
{
	// Without this test a self-move would end in AssignEmpty and lose the region.
	if( this != &other ) {
		bands = std::move( other.bands );
		intervals = std::move( other.intervals );
		cachedLine = std::move( other.cachedLine );
		cachedLineBand = other.cachedLineBand;
		isBoundingRectValid = other.isBoundingRectValid;
		isAreaValid = other.isAreaValid;
		// These two results are not taken from the other region, and the ones held here describe
		// the old contents.
		isMinAreaRectValid = false;
		isConvexHullValid = false;
		boundingRect = other.boundingRect;
		area = other.area;
		other.AssignEmpty();
	}
	return *this;
}

// Has to follow every change to bands or intervals. cachedLineBand may keep an old index, since
// GetRLELine reads it only while cachedLine holds something.
void CRegion::OnChanged()
{
	isBoundingRectValid = false;
	isAreaValid = false;
	isMinAreaRectValid = false;
	isConvexHullValid = false;
	cachedLine.Clear();
}

// The arrays must be complete, sentinel entry included, because nothing is checked or added here.
void CRegion::MoveArraysIn( CBandArray& newBands, CIntervalArray& newIntervals )
{
	bands = std::move( newBands );
	intervals = std::move( newIntervals );
	OnChanged();
}

void CRegion::AssignEmpty()
{
	// Fits the inline items: allocates nothing and cannot fail.
	bands.Clear();
	// One band covers the plane and its row is just the terminator. The sentinel's FirstInterval
	// is one past the last interval, so the difference of two neighbouring entries gives a row's
	// length, terminator included, for the last band too.
	bands.Add( CBandEntry{ FirstBandY, 0 } );
	bands.Add( CBandEntry{ SentinelY, 1 } );
	intervals.Clear();
	intervals.Add( TerminatorInterval );
	OnChanged();
}

void CRegion::AssignRect( const Twk::CRect& rect )
{
	CRegionBuilder builder;
	// A rectangle over rows 10 to 19 gives three bands: empty from FirstBandY, one run from 10,
	// empty from 20.
	builder.AppendRect( FirstBandY, rect );
	builder.Finish( *this );
}

void CRegion::AssignRects( const Twk::CArray<Twk::CRect>& rects )
{
	// A sweep over the horizontal edges: start events sorted by top, end
	// events by bottom, the active rectangles ordered by left.
	Twk::CArray<Twk::CRect> starts;
	starts.reserve( rects.size() );
	for( const Twk::CRect& rect : rects ) {
		// An empty rectangle would break the sweep, which counts on each rectangle starting at an
		// earlier row than it ends.
		if( !rect.IsEmpty() ) {
			starts.push_back( rect );
		}
	}
	if( starts.empty() ) {
		AssignEmpty();
		return;
	}
	if( !std::is_sorted( starts.begin(), starts.end(), ByTop ) ) {
		std::sort( starts.begin(), starts.end(), ByTop );
	}
	Twk::CArray<Twk::CRect> ends( starts );
	if( !std::is_sorted( ends.begin(), ends.end(), ByBottom ) ) {
		std::sort( ends.begin(), ends.end(), ByBottom );
	}

	CRegionBuilder builder;
	if( starts.front().top != FirstBandY ) {
		builder.AppendEmptyBand( FirstBandY );
	}
	const size_t count = starts.size();
	Twk::CArray<Twk::CRect> active;
	Twk::CArray<Twk::CRect> nextActive;
	Twk::CArray<CInterval> row;
	size_t nextStart = 0;
	size_t nextEnd = 0;
	while( nextEnd < count ) {
		// The next row where something starts or ends. For columns [0,10) in rows 0 to 9 and
		// [5,15) in rows 5 to 14, the stops are 0, 5, 10 and 15, with rows [0,10), [0,15), [5,15)
		// and the empty end.
		const int y = nextStart < count ? std::min( starts[nextStart].top, ends[nextEnd].bottom ) : ends[nextEnd].bottom;
		const size_t addFirst = nextStart;
		while( nextStart < count && starts[nextStart].top == y ) {
			nextStart++;
		}
		const size_t removeFirst = nextEnd;
		while( nextEnd < count && ends[nextEnd].bottom == y ) {
			nextEnd++;
		}
		// The active list less the ended rectangles, merged with the started
		// ones; both lists are in the active order.
		nextActive.clear();
		size_t remove = removeFirst;
		for( const Twk::CRect& rect : active ) {
			// Each ended rectangle cancels one active entry, so duplicates in the input leave one
			// by one. All of them must be met in this one pass, or the orders of the two lists
			// disagree.
			if( remove < nextEnd && rect == ends[remove] ) {
				remove++;
			} else {
				nextActive.push_back( rect );
			}
		}
		if( remove != nextEnd ) {
			TWK_INTERNAL_ERROR( "an ended rectangle is not active" );
		}
		const size_t kept = nextActive.size();
		nextActive.insert( nextActive.end(), starts.begin() + addFirst, starts.begin() + nextStart );
		// Both halves are already in ByLeft order: the kept ones from the earlier active list, the
		// started ones because they share their top.
		std::inplace_merge( nextActive.begin(), nextActive.begin() + kept, nextActive.end(), ByLeft );
		active.swap( nextActive );

		if( nextEnd == count ) {
			// The last edge: below it the region is empty.
			if( y != SentinelY ) {
				builder.AppendEmptyBand( y );
			}
			break;
		}
		row.clear();
		for( const Twk::CRect& rect : active ) {
			// Overlapping and touching runs are joined, as ordering by left allows: [0,5) [5,8)
			// [10,12) becomes [0,8) [10,12). The larger End is kept because a later rectangle may
			// end inside the run.
			if( !row.empty() && rect.left <= row.back().End ) {
				row.back().End = std::max( row.back().End, rect.right );
			} else {
				row.push_back( CInterval{ rect.left, rect.right } );
			}
		}
		// The row is empty where a gap separates rectangles vertically, which makes an empty band
		// between them.
		builder.AppendBand( y, row.data(), static_cast<int>( row.size() ) );
	}
	builder.Finish( *this );
}

void CRegion::AssignRLELines( const Image::CRleStroke* lines, int lineCount, const Twk::CPoint& offset )
{
	TWK_ASSERT( lines != nullptr && lineCount >= 1 );
	CRegionBuilder builder;
	builder.AppendEmptyBand( FirstBandY );
	const Image::CRleStroke* previous = nullptr;
	int previousCount = 0;
	const Image::CRleStroke* line = lines;
	for( int i = 0; i < lineCount; i++ ) {
		const int count = Image::RleStrokeCount( line );
		// Equal neighbouring rows share one band. The starting count of 0 stands for the empty
		// band above, so leading blank rows add nothing and the null previous is never read.
		const bool isSame = count == previousCount && std::equal( line, line + count, previous );
		if( !isSame ) {
			CInterval* row = builder.BeginRow( count + 1 );
			for( int k = 0; k < count; k++ ) {
				row[k] = CInterval{ line[k].Start + offset.x, line[k].End + offset.x };
			}
			row[count] = TerminatorInterval;
			builder.EndBand( offset.y + i, count + 1 );
			previous = line;
			previousCount = count;
		}
		// The lines lie back to back, each followed by one terminator.
		line += count + 1;
	}
	// Closes the last row's band, which would otherwise run down to the sentinel. With lines
	// [2,5), [2,5) and blank at offset (10, 100), row 100 gets [12,15), row 102 starts an empty
	// band, and nothing is added here.
	if( previousCount != 0 ) {
		builder.AppendEmptyBand( offset.y + lineCount );
	}
	builder.Finish( *this );
}

void CRegion::AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>& rows, const Twk::CPoint& offset )
{
	CRegionBuilder builder;
	builder.AppendEmptyBand( FirstBandY );
	const Twk::CDynamicBitSet empty;
	const Twk::CDynamicBitSet* previous = &empty;
	Twk::CArray<CInterval> row;
	for( size_t i = 0; i < rows.size(); i++ ) {
		const Twk::CDynamicBitSet& bits = rows[i];
		// Skipped rows leave previous at an earlier row with the same bits, so the next comparison
		// gives the same answer.
		if( bits.HasSameBits( *previous ) ) {
			continue;
		}
		row.clear();
		// Bits 0 1 1 0 1 give [1,3) and then [4,5): the body moves first to the end of the run,
		// and the loop step searches on from there.
		for( size_t first = bits.FindNextSet( 0 ); first < bits.Size(); first = bits.FindNextSet( first ) ) {
			const size_t end = bits.FindNextClear( first );
			row.push_back( CInterval{ offset.x + static_cast<int>( first ), offset.x + static_cast<int>( end ) } );
			first = end;
		}
		builder.AppendBand( offset.y + static_cast<int>( i ), row.data(), static_cast<int>( row.size() ) );
		previous = &bits;
	}
	if( !rows.empty() && !rows.back().IsEmpty() ) {
		builder.AppendEmptyBand( offset.y + static_cast<int>( rows.size() ) );
	}
	builder.Finish( *this );
}

///////////////////////////////////////////////////////////////////////////////
// Builder

void CRegionBuilder::AppendRect( int y0, const Twk::CRect& rect )
{
	const bool isEmpty = rect.IsEmpty();
	// y0 is the first row not yet covered, so the rectangle must not start above it. When it
	// starts exactly there, no empty band is needed in front.
	if( isEmpty || rect.top > y0 ) {
		AppendEmptyBand( y0 );
	}
	if( isEmpty ) {
		return;
	}
	const CInterval run{ rect.left, rect.right };
	AppendBand( rect.top, &run, 1 );
	if( rect.bottom != SentinelY ) {
		AppendEmptyBand( rect.bottom );
	}
}

int CRegionBuilder::TakeOpenBottom( CRegion& region )
{
	bands = std::move( region.bands );
	intervals = std::move( region.intervals );
	region.AssignEmpty();
	// Drops the sentinel, then the last band with its runs, so that more bands can be appended.
	// From a region of one rectangle over rows 10 to 19, the bands at FirstBandY and 10 remain,
	// lastRowCount is 2 with the terminator, and 20 is returned as the row to go on from.
	bands.Truncate( bands.Size() - 1 );
	const CBandEntry last = bands.Last();
	bands.Truncate( bands.Size() - 1 );
	intervals.Truncate( last.FirstInterval );
	if( !bands.IsEmpty() ) {
		lastRowStart = bands.Last().FirstInterval;
		lastRowCount = last.FirstInterval - lastRowStart;
	}
	return last.Y;
}

void CRegionBuilder::Finish( CRegion& region )
{
	// Gives the last band its end row and its row length. The arrays move into the region, so the
	// builder is spent afterwards.
	bands.Add( CBandEntry{ SentinelY, intervals.Size() } );
	bands.ShrinkIfLoose();
	intervals.ShrinkIfLoose();
	region.MoveArraysIn( bands, intervals );
}

///////////////////////////////////////////////////////////////////////////////
// Queries

bool CRegion::IsEmpty() const
{
	// Tests for a single empty band, so neighbouring empty bands must have been merged when the
	// region was built.
	return bands.Size() == 2 && IsRowEmpty( 0 );
}

bool CRegion::IsRectangle() const
{
	// Counts entries instead of looking at runs: there is one terminator per band, so 4 entries
	// and 4 intervals mean three bands and one run, which must be in the middle. An empty region
	// counts as a rectangle.
	switch( bands.Size() ) {
		case 2:
			return intervals.Size() <= 2;
		case 3:
			return intervals.Size() == 3 && ( IsRowEmpty( 0 ) || IsRowEmpty( 1 ) );
		case 4:
			return intervals.Size() == 4 && IsRowEmpty( 0 ) && IsRowEmpty( 2 );
		default:
			return false;
	}
}

bool CRegion::IsEqual( const CRegion& other ) const
{
	// Comparing arrays compares pixels only while each set of pixels has one form: no two
	// neighbouring bands with the same row, and no touching runs.
	return bands == other.bands && intervals == other.intervals;
}

int CRegion::FindBand( int y ) const
{
	const CBandEntry* first = bands.Ptr();
	const CBandEntry* last = first + bands.Size();
	// Finds the first entry starting below y; the band before it holds y. With entries at
	// FirstBandY, 10, 20 and SentinelY, row 9 gives band 0 and row 10 gives band 1.
	const CBandEntry* above = std::upper_bound( first, last, y, []( int value, const CBandEntry& entry ) { return value < entry.Y; } );
	// Row INT_MAX lies past the last band; it reads as that band.
	return std::min( static_cast<int>( above - first ) - 1, BandCount() - 1 );
}

Twk::CRect CRegion::GetBoundingRect() const
{
	if( isBoundingRectValid ) {
		return boundingRect;
	}
	Twk::CRect result;
	if( !IsEmpty() ) {
		const int last = BandCount() - 1;
		// Only the outermost bands can be empty margins, since two empty bands never stand
		// together in a merged region. A first or last band with runs makes the rectangle reach
		// FirstBandY or SentinelY.
		result.top = IsRowEmpty( 0 ) ? bands[1].Y : FirstBandY;
		result.bottom = IsRowEmpty( last ) ? bands[last].Y : SentinelY;
		result.left = INT_MAX;
		result.right = INT_MIN;
		for( const CInterval& interval : intervals ) {
			if( interval.End != TerminatorEnd ) {
				result.left = std::min( result.left, interval.Start );
				result.right = std::max( result.right, interval.End );
			}
		}
	}
	boundingRect = result;
	isBoundingRectValid = true;
	return result;
}

int CRegion::GetArea() const
{
	if( isAreaValid ) {
		return area;
	}
	__int128 total = 0;
	for( int band = 0; band < BandCount(); band++ ) {
		if( IsRowEmpty( band ) ) {
			continue;
		}
		// Only bands with runs get this far, so the empty margins of an ordinary region are not
		// refused.
		if( bands[band].Y == FirstBandY || bands[band + 1].Y == SentinelY ) {
			TWK_INTERNAL_ERROR( "the area of an unbounded region" );
		}
		int64_t length = 0;
		for( const CInterval* run = Row( band ); run->End != TerminatorEnd; run++ ) {
			length += static_cast<int64_t>( run->End ) - run->Start;
		}
		// The height is widened before the subtraction and the product is 128-bit: height and
		// length can each need about 32 bits, and the sum over bands more still.
		total += static_cast<__int128>( static_cast<int64_t>( bands[band + 1].Y ) - bands[band].Y ) * length;
	}
	area = SaturatedArea( total );
	isAreaValid = true;
	return area;
}

int CRegion::GetAreaInRect( const Twk::CRect& rect ) const
{
	if( rect.IsEmpty() ) {
		return 0;
	}
	__int128 total = 0;
	for( int band = FindBand( rect.top ); band < BandCount() && bands[band].Y < rect.bottom; band++ ) {
		// Each band is cut to the rectangle's rows, so unbounded regions can be measured too. A
		// run [0,5) in rows 10 to 19 against columns 3 to 9 and rows 15 to 29 gives 5 rows times 2
		// columns, 10.
		const int64_t rows = static_cast<int64_t>( std::min( bands[band + 1].Y, rect.bottom ) ) - std::max( bands[band].Y, rect.top );
		total += static_cast<__int128>( rows ) * RowLengthInside( Row( band ), rect.left, rect.right );
	}
	return SaturatedArea( total );
}

int CRegion::GetIntersectionArea( const CRegion& other ) const
{
	__int128 total = 0;
	WalkBandPairs( *this, other, [&]( int i, int j, int top, int bottom ) {
		if( !IsRowEmpty( i ) && !other.IsRowEmpty( j ) ) {
			total += static_cast<__int128>( static_cast<int64_t>( bottom ) - top ) * RowIntersectionLength( Row( i ), other.Row( j ) );
		}
		return true;
	} );
	return SaturatedArea( total );
}

bool CRegion::IntersectsRect( const Twk::CRect& rect ) const
{
	if( rect.IsEmpty() ) {
		return false;
	}
	for( int band = FindBand( rect.top ); band < BandCount() && bands[band].Y < rect.bottom; band++ ) {
		const CInterval* row = Row( band );
		const int count = bands[band + 1].FirstInterval - bands[band].FirstInterval - 1;
		// Runs before this one end at or left of the rectangle, and later runs start further
		// right, so this is the only run worth testing.
		const CInterval* run = FirstEndingAfter( row, count, rect.left );
		if( run != row + count && run->Start < rect.right ) {
			return true;
		}
	}
	return false;
}

bool CRegion::Intersects( const CRegion& other ) const
{
	bool result = false;
	WalkBandPairs( *this, other, [&]( int i, int j, int, int ) {
		result = RowsIntersect( Row( i ), other.Row( j ) );
		// result is overwritten for each pair of bands, so the walk has to end at the first hit.
		return !result;
	} );
	return result;
}

bool CRegion::Contains( const CRegion& other ) const
{
	bool result = true;
	WalkBandPairs( *this, other, [&]( int i, int j, int, int ) {
		result = RowContains( Row( i ), other.Row( j ) );
		return result;
	} );
	return result;
}

bool CRegion::ContainsRect( const Twk::CRect& rect ) const
{
	// An empty rectangle holds no pixel, so every region contains it.
	if( rect.IsEmpty() ) {
		return true;
	}
	for( int band = FindBand( rect.top ); band < BandCount(); band++ ) {
		const CInterval* row = Row( band );
		const int count = bands[band + 1].FirstInterval - bands[band].FirstInterval - 1;
		const CInterval* run = FirstEndingAfter( row, count, rect.left );
		// One run must cover the full width in each band reached, and the first run ending beyond
		// left is the only candidate because runs do not touch.
		if( run == row + count || run->Start > rect.left || run->End < rect.right ) {
			return false;
		}
		// This band reaches the rectangle's last row and the bands above have passed, so nothing
		// is left to check.
		if( bands[band + 1].Y >= rect.bottom ) {
			return true;
		}
	}
	return false;
}

bool CRegion::ContainsPoint( const Twk::CPoint& point ) const
{
	const int band = FindBand( point.y );
	const CInterval* row = Row( band );
	const int count = bands[band + 1].FirstInterval - bands[band].FirstInterval - 1;
	const CInterval* run = FirstEndingAfter( row, count, point.x );
	return run != row + count && run->Start <= point.x;
}

void CRegion::GetRects( Twk::CArray<Twk::CRect>& rects ) const
{
	rects.clear();
	// The exact number of runs: all intervals less one terminator per band, where the band count
	// is Size() - 1.
	rects.reserve( intervals.Size() - bands.Size() + 1 );
	for( int band = 0; band < BandCount(); band++ ) {
		const int top = bands[band].Y;
		const int bottom = bands[band + 1].Y;
		for( const CInterval* run = Row( band ); run->End != TerminatorEnd; run++ ) {
			rects.emplace_back( run->Start, top, run->End, bottom );
		}
	}
}

void CRegion::GetRowSpans( Twk::CArray<Twk::CRect>& spans ) const
{
	spans.clear();
	for( int band = 0; band < BandCount(); band++ ) {
		if( IsRowEmpty( band ) ) {
			continue;
		}
		const CInterval* row = Row( band );
		// A row of n runs takes n + 1 intervals, so its last run is at the difference minus 2. The
		// empty rows skipped above would give -1.
		const int last = bands[band + 1].FirstInterval - bands[band].FirstInterval - 2;
		spans.emplace_back( row[0].Start, bands[band].Y, row[last].End, bands[band + 1].Y );
	}
}

const Image::CRleStroke* CRegion::GetRLELine( int y ) const
{
	// A blank row is cached as a lone terminator, so an empty cachedLine means only that nothing
	// is cached.
	if( !cachedLine.IsEmpty() && bands[cachedLineBand].Y <= y && y < bands[cachedLineBand + 1].Y ) {
		return cachedLine.Ptr();
	}
	const int band = FindBand( y );
	const CInterval* row = Row( band );
	const int count = RowLength( row );
	for( int k = 0; k < count; k++ ) {
		if( row[k].Start < 0 || row[k].End > MaxRleEnd ) {
			TWK_INTERNAL_ERROR( "a region row outside the run-length range" );
		}
	}
	// The range check comes first, so a refused row leaves the earlier cached line usable. The
	// pointer returned holds until a row of another band is asked for or the region changes.
	cachedLine.Clear();
	cachedLine.SetSize( count + 1 );
	Image::CRleStroke* line = cachedLine.Ptr();
	for( int k = 0; k < count; k++ ) {
		line[k].Start = static_cast<int16_t>( row[k].Start );
		line[k].End = static_cast<int16_t>( row[k].End );
	}
	line[count] = Image::RleTerminator;
	cachedLineBand = band;
	return line;
}

///////////////////////////////////////////////////////////////////////////////
// Translation and transposition

void CRegion::Offset( int dx, int dy )
{
	if( dx == 0 && dy == 0 ) {
		return;
	}
	// The first entry and the sentinel stay fixed, because the bands must go on covering the whole
	// plane.
	for( int band = 1; band < BandCount(); band++ ) {
		bands[band].Y += dy;
	}
	for( int k = 0; k < intervals.Size(); k++ ) {
		CInterval& interval = intervals[k];
		// Terminators must not move, or scans that look for TerminatorEnd would run past the row.
		if( interval.End != TerminatorEnd ) {
			interval.Start += dx;
			interval.End += dx;
		}
	}
	OnChanged();
}

void CRegion::Transpose()
{
	Twk::CArray<Twk::CRect> rects;
	GetRects( rects );
	for( Twk::CRect& rect : rects ) {
		// Swaps the axes of each rectangle: columns 2 to 4 of row 0 become rows 2 to 4 of column
		// 0. The results come in no useful band order, so the sweep in AssignRects rebuilds the
		// region from them.
		rect = Twk::CRect( rect.top, rect.left, rect.bottom, rect.right );
	}
	AssignRects( rects );
}

///////////////////////////////////////////////////////////////////////////////

void CalculateStretchTable( int sourceSize, int targetSize, int* table, int phase )
{
	TWK_ASSERT( table != nullptr );
	TWK_ASSERT( targetSize >= 1 || sourceSize <= targetSize );
	table[0] = 0;
	// An empty target has just the first entry, and the return keeps the division below away from
	// zero.
	if( targetSize < 1 ) {
		return;
	}
	// The table needs targetSize + 1 entries. Each step advances by the quotient, and the
	// remainder is spread over the steps by carries: 10 to 4 with phase 0 gives 0, 2, 5, 7, 10,
	// and 2 to 4 gives 0, 0, 1, 1, 2.
	const int quotient = sourceSize <= targetSize ? 0 : sourceSize / targetSize;
	const int remainder = sourceSize <= targetSize ? sourceSize : sourceSize % targetSize;
	int64_t accumulator = phase;
	for( int i = 1; i <= targetSize; i++ ) {
		accumulator += remainder;
		const bool carry = accumulator >= targetSize;
		table[i] = table[i - 1] + quotient + ( carry ? 1 : 0 );
		// One subtraction is enough for a phase from 0 to targetSize - 1, since the remainder is
		// at most targetSize. Such a phase moves the carries but not the last entry: 10 to 4 with
		// phase 2 gives 0, 3, 5, 8, 10.
		if( carry ) {
			accumulator -= targetSize;
		}
	}
}

} // namespace Rgn
