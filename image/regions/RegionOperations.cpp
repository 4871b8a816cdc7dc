// Set operations and reshaping of the region store: band-by-band combination
// with the row operators, the append fast path of a rectangle below a
// region, scaling and halving, growing and shrinking, and the row-span fills.
#include "image/regions/RegionOperations.h"

#include "image/regions/RegionBuilder.h"

#include "framework/Rational.h"

#include <algorithm>
#include <cstdint>

namespace Rgn {

namespace {

constexpr int HalfSentinelY = 0x3FFFFFFF;

int FloorHalf( int v )
{
	return v >> 1;
}

int CeilHalf( int v )
{
	return ( v >> 1 ) + ( v & 1 );
}

// Appends [start, end) to the row of count intervals, joining it to the
// last interval when they touch.
int Emit( CInterval* out, int count, int start, int end )
{
	if( count > 0 && out[count - 1].End == start ) {
		out[count - 1].End = end;
		return count;
	}
	out[count] = CInterval{ start, end };
	return count + 1;
}

// The merge walks below pick the next run with selects rather than branches
// where they can: the order of runs of two text rows is not predictable.
inline int AndRows( const CInterval* a, const CInterval* b, CInterval* out )
{
	int count = 0;
	while( a->End != TerminatorEnd && b->End != TerminatorEnd ) {
		const int start = std::max( a->Start, b->Start );
		const int end = std::min( a->End, b->End );
		// Written in any case, kept when not empty; out has room for it.
		out[count] = CInterval{ start, end };
		count += start < end ? 1 : 0;
		const bool advanceA = a->End <= b->End;
		const bool advanceB = b->End <= a->End;
		a += advanceA ? 1 : 0;
		b += advanceB ? 1 : 0;
	}
	out[count++] = TerminatorInterval;
	return count;
}

inline int OrRows( const CInterval* a, const CInterval* b, CInterval* out )
{
	// Runs of both rows in order of start, each joined to the open run when
	// it starts at or before its end. A terminator starts at INT_MAX, after
	// every real run.
	if( a->End == TerminatorEnd && b->End == TerminatorEnd ) {
		out[0] = TerminatorInterval;
		return 1;
	}
	int count = 0;
	const bool firstA = a->Start < b->Start;
	const CInterval* run = firstA ? a : b;
	a += firstA ? 1 : 0;
	b += firstA ? 0 : 1;
	int start = run->Start;
	int end = run->End;
	for( ;; ) {
		const bool takeA = a->Start < b->Start;
		run = takeA ? a : b;
		if( run->End == TerminatorEnd ) {
			break;
		}
		a += takeA ? 1 : 0;
		b += takeA ? 0 : 1;
		// The open run is written in any case and kept when the next one
		// does not join it; out has room for it.
		const bool joins = run->Start <= end;
		out[count] = CInterval{ start, end };
		count += joins ? 0 : 1;
		start = joins ? start : run->Start;
		end = joins ? std::max( end, run->End ) : run->End;
	}
	out[count++] = CInterval{ start, end };
	out[count++] = TerminatorInterval;
	return count;
}

inline int XorRows( const CInterval* a, const CInterval* b, CInterval* out )
{
	int count = 0;
	// The parts of the current runs not yet handled.
	int aStart = a->Start;
	int aEnd = a->End;
	int bStart = b->Start;
	int bEnd = b->End;
	bool aLive = aEnd != TerminatorEnd;
	bool bLive = bEnd != TerminatorEnd;
	const auto nextA = [&] {
		a++;
		aStart = a->Start;
		aEnd = a->End;
		aLive = aEnd != TerminatorEnd;
	};
	const auto nextB = [&] {
		b++;
		bStart = b->Start;
		bEnd = b->End;
		bLive = bEnd != TerminatorEnd;
	};
	while( aLive || bLive ) {
		if( !bLive || ( aLive && aEnd <= bStart ) ) {
			count = Emit( out, count, aStart, aEnd );
			nextA();
		} else if( !aLive || bEnd <= aStart ) {
			count = Emit( out, count, bStart, bEnd );
			nextB();
		} else {
			// Overlapping: the part before the later start is kept, the
			// common part cancels.
			if( aStart < bStart ) {
				count = Emit( out, count, aStart, bStart );
			} else if( bStart < aStart ) {
				count = Emit( out, count, bStart, aStart );
			}
			if( aEnd < bEnd ) {
				bStart = aEnd;
				nextA();
			} else if( bEnd < aEnd ) {
				aStart = bEnd;
				nextB();
			} else {
				nextA();
				nextB();
			}
		}
	}
	out[count++] = TerminatorInterval;
	return count;
}

inline int SubtractRows( const CInterval* a, const CInterval* b, CInterval* out )
{
	// a within the gaps of b: gap k runs from the End of b's interval k - 1
	// (the lowest value for the first) to the Start of interval k (the
	// terminator's INT_MAX for the last), walked as intersection.
	int count = 0;
	int gapStart = INT_MIN;
	bool gapsLeft = true;
	while( a->End != TerminatorEnd && gapsLeft ) {
		const int gapEnd = b->Start;
		const int start = std::max( a->Start, gapStart );
		const int end = std::min( a->End, gapEnd );
		// Written in any case, kept when not empty; out has room for it.
		out[count] = CInterval{ start, end };
		count += start < end ? 1 : 0;
		const bool advanceA = a->End <= gapEnd;
		const bool advanceGap = gapEnd <= a->End;
		a += advanceA ? 1 : 0;
		gapsLeft = !advanceGap || b->End != TerminatorEnd;
		gapStart = advanceGap ? b->End : gapStart;
		b += advanceGap && gapsLeft ? 1 : 0;
	}
	out[count++] = TerminatorInterval;
	return count;
}

template<bool Expanding>
int HalveRow( const CInterval* row, CInterval* out )
{
	int count = 0;
	for( ; row->End != TerminatorEnd; row++ ) {
		const int start = Expanding ? FloorHalf( row->Start ) : CeilHalf( row->Start );
		const int end = Expanding ? CeilHalf( row->End ) : FloorHalf( row->End );
		if( start < end ) {
			count = CRegionBuilder::AddRun( out, count, start, end );
		}
	}
	out[count++] = TerminatorInterval;
	return count;
}

int RowSize( const CRegion& region, int band )
{
	return region.Bands()[band + 1].FirstInterval - region.Bands()[band].FirstInterval;
}

// The band-by-band combination of a and b, moved into target (which may be
// a or b). The output is allocated once, for the bound of every band pair.
template<class TOperator>
void CombineInto( const CRegion& a, const CRegion& b, TOperator rowOperator, CRegion& target )
{
	int pairCount = 0;
	int64_t intervalBound = 0;
	WalkBandPairs( a, b, [&]( int i, int j, int, int ) {
		pairCount++;
		intervalBound += RowSize( a, i ) + RowSize( b, j ) - 1;
		return true;
	} );
	if( intervalBound > INT_MAX / 2 ) {
		Twk::GenerateMemoryException();
	}
	CRegionBuilder builder;
	builder.Reserve( pairCount + 1, static_cast<int>( intervalBound ) );
	WalkBandPairs( a, b, [&]( int i, int j, int top, int ) {
		const int sizeA = RowSize( a, i );
		const int sizeB = RowSize( b, j );
		CInterval* out = builder.BeginRow( sizeA + sizeB - 1 );
		if( sizeA == 1 && sizeB == 1 ) {
			*out = TerminatorInterval;
			builder.EndBand( top, 1 );
		} else {
			builder.EndBand( top, rowOperator( a.Row( i ), b.Row( j ), out ) );
		}
		return true;
	} );
	builder.Finish( target );
}

const auto AndOperator = []( const CInterval* a, const CInterval* b, CInterval* out ) { return AndRows( a, b, out ); };
const auto OrOperator = []( const CInterval* a, const CInterval* b, CInterval* out ) { return OrRows( a, b, out ); };
const auto XorOperator = []( const CInterval* a, const CInterval* b, CInterval* out ) { return XorRows( a, b, out ); };
const auto SubtractOperator = []( const CInterval* a, const CInterval* b, CInterval* out ) { return SubtractRows( a, b, out ); };

// floor(value * factor) with an exact 64-bit product.
int ScaleFloor( int value, const Twk::rational& factor )
{
	const int64_t product = static_cast<int64_t>( value ) * factor.Numerator();
	const int64_t denominator = factor.Denominator();
	int64_t quotient = product / denominator;
	if( product % denominator != 0 && ( product < 0 ) != ( denominator < 0 ) ) {
		quotient--;
	}
	return static_cast<int>( quotient );
}

// value + delta kept inside the 32-bit range.
int ClampedAdd( int value, int delta )
{
	return static_cast<int>( std::clamp<int64_t>( static_cast<int64_t>( value ) + delta, INT_MIN, INT_MAX ) );
}

} // namespace

int RowAnd( const CInterval* a, const CInterval* b, CInterval* out )
{
	return AndRows( a, b, out );
}

int RowOr( const CInterval* a, const CInterval* b, CInterval* out )
{
	return OrRows( a, b, out );
}

int RowXor( const CInterval* a, const CInterval* b, CInterval* out )
{
	return XorRows( a, b, out );
}

int RowSubtract( const CInterval* a, const CInterval* b, CInterval* out )
{
	return SubtractRows( a, b, out );
}

int HalveRowExpanding( const CInterval* row, CInterval* out )
{
	return HalveRow<true>( row, out );
}

int HalveRowShrinking( const CInterval* row, CInterval* out )
{
	return HalveRow<false>( row, out );
}

///////////////////////////////////////////////////////////////////////////////
// Set operations

void CRegion::CombineBands( const CRegion& other, TRowOperator rowOperator )
{
	TWK_ASSERT( rowOperator != nullptr );
	CombineInto( *this, other, rowOperator, *this );
}

CRegion CRegion::CombineBands( const CRegion& a, const CRegion& b, TRowOperator rowOperator )
{
	TWK_ASSERT( rowOperator != nullptr );
	CRegion result;
	CombineInto( a, b, rowOperator, result );
	return result;
}

void CRegion::Intersect( const CRegion& other )
{
	CombineInto( *this, other, AndOperator, *this );
}

void CRegion::Intersect( const Twk::CRect& rect )
{
	CombineInto( *this, CRegion( rect ), AndOperator, *this );
}

void CRegion::Unite( const CRegion& other )
{
	CombineInto( *this, other, OrOperator, *this );
}

void CRegion::Unite( const Twk::CRect& rect )
{
	if( rect.IsEmpty() ) {
		return;
	}
	const int last = BandCount() - 1;
	if( rect.top >= bands[last].Y && IsRowEmpty( last ) ) {
		// Below the region: append without a sweep. The room is made first,
		// so that no allocation can fail once the arrays are taken apart.
		bands.ReserveMore( 4 );
		intervals.ReserveMore( 4 );
		CRegionBuilder builder;
		const int y0 = builder.TakeOpenBottom( *this );
		builder.AppendRect( y0, rect );
		builder.Finish( *this );
		return;
	}
	CombineInto( *this, CRegion( rect ), OrOperator, *this );
}

void CRegion::Xor( const CRegion& other )
{
	CombineInto( *this, other, XorOperator, *this );
}

void CRegion::Xor( const Twk::CRect& rect )
{
	CombineInto( *this, CRegion( rect ), XorOperator, *this );
}

void CRegion::Subtract( const CRegion& other )
{
	CombineInto( *this, other, SubtractOperator, *this );
}

void CRegion::Subtract( const Twk::CRect& rect )
{
	CombineInto( *this, CRegion( rect ), SubtractOperator, *this );
}

///////////////////////////////////////////////////////////////////////////////
// Scaling

void CRegion::ScaleTwice()
{
	for( int band = 1; band < BandCount(); band++ ) {
		bands[band].Y *= 2;
	}
	for( int k = 0; k < intervals.Size(); k++ ) {
		CInterval& interval = intervals[k];
		if( interval.End != TerminatorEnd ) {
			interval.Start *= 2;
			interval.End *= 2;
		}
	}
	OnChanged();
}

void CRegion::Scale( const Twk::rational& sx, const Twk::rational& sy )
{
	Twk::CArray<Twk::CRect> rects;
	GetRects( rects );
	const Twk::CRect bounds = GetBoundingRect();
	const int rightLimit = ScaleFloor( bounds.right, sx );
	const int bottomLimit = ScaleFloor( bounds.bottom, sy );
	size_t kept = 0;
	for( const Twk::CRect& rect : rects ) {
		Twk::CRect scaled( ScaleFloor( rect.left, sx ), ScaleFloor( rect.top, sy ), ScaleFloor( rect.right, sx ), ScaleFloor( rect.bottom, sy ) );
		// A run that shrinks below one pixel keeps one, unless that pixel
		// lies outside the scaled bounding rectangle.
		if( scaled.left == scaled.right ) {
			scaled.right = std::min( scaled.left + 1, rightLimit );
		}
		if( scaled.top == scaled.bottom ) {
			scaled.bottom = std::min( scaled.top + 1, bottomLimit );
		}
		if( !scaled.IsEmpty() ) {
			rects[kept++] = scaled;
		}
	}
	rects.resize( kept );
	AssignRects( rects );
}

void CRegion::ScaleDownTwice()
{
	Scale( Twk::rational( 1, 2 ), Twk::rational( 1, 2 ) );
}

namespace {

// Halves both axes: result row h takes source rows 2h and 2h + 1 combined by
// the row operator, then halves x.
template<bool Expanding, class TOperator>
void HalveRegion( const CRegion& region, TOperator rowOperator, CRegion& target )
{
	CRegionBuilder builder;
	builder.AppendEmptyBand( FirstBandY );
	Twk::CArray<CInterval> pair;
	const int lastBand = region.BandCount() - 1;
	for( int band = 0; band <= lastBand; band++ ) {
		const int top = region.Bands()[band].Y;
		const int bottom = region.Bands()[band + 1].Y;
		if( CeilHalf( top ) < FloorHalf( bottom ) ) {
			CInterval* out = builder.BeginRow( RowSize( region, band ) );
			builder.EndBand( CeilHalf( top ), HalveRow<Expanding>( region.Row( band ), out ) );
		}
		if( band != lastBand && ( bottom & 1 ) != 0 ) {
			// Half-row bottom / 2 takes its last source row from this band
			// and its first from the next.
			pair.resize( RowSize( region, band ) + RowSize( region, band + 1 ) - 1 );
			const int pairSize = rowOperator( region.Row( band ), region.Row( band + 1 ), pair.data() );
			CInterval* out = builder.BeginRow( pairSize );
			builder.EndBand( FloorHalf( bottom ), HalveRow<Expanding>( pair.data(), out ) );
		}
	}
	builder.AppendEmptyBand( HalfSentinelY );
	builder.Finish( target );
}

} // namespace

void CRegion::ScaleDownTwiceByUnion()
{
	HalveRegion<true>( *this, OrOperator, *this );
}

void CRegion::ScaleDownTwiceByIntersection()
{
	HalveRegion<false>( *this, AndOperator, *this );
}

///////////////////////////////////////////////////////////////////////////////
// Growing and shrinking

void CRegion::InflateHorizontally( int n )
{
	if( n == 0 ) {
		return;
	}
	CRegionBuilder builder;
	builder.Reserve( bands.Size(), intervals.Size() );
	for( int band = 0; band < BandCount(); band++ ) {
		CInterval* out = builder.BeginRow( RowSize( *this, band ) );
		int count = 0;
		for( const CInterval* run = Row( band ); run->End != TerminatorEnd; run++ ) {
			const int start = ClampedAdd( run->Start, -n );
			const int end = ClampedAdd( run->End, n );
			if( start < end ) {
				count = CRegionBuilder::AddRun( out, count, start, end );
			}
		}
		out[count++] = TerminatorInterval;
		builder.EndBand( bands[band].Y, count );
	}
	builder.Finish( *this );
}

namespace {

// The region's band rectangles grown by (dx, dy) on each side, less those
// that became empty, become the region.
void InflateRects( CRegion& region, int dx, int dy )
{
	Twk::CArray<Twk::CRect> rects;
	region.GetRects( rects );
	size_t kept = 0;
	for( Twk::CRect rect : rects ) {
		rect = Twk::CRect( ClampedAdd( rect.left, -dx ), ClampedAdd( rect.top, -dy ), ClampedAdd( rect.right, dx ), ClampedAdd( rect.bottom, dy ) );
		if( !rect.IsEmpty() ) {
			rects[kept++] = rect;
		}
	}
	rects.resize( kept );
	region.AssignRects( rects );
}

} // namespace

void CRegion::InflateVertically( int n )
{
	if( n < 0 ) {
		Transpose();
		InflateHorizontally( n );
		Transpose();
	} else if( n > 0 ) {
		InflateRects( *this, 0, n );
	}
}

void CRegion::Inflate( int dx, int dy )
{
	if( dy == 0 ) {
		InflateHorizontally( dx );
	} else if( dy < 0 ) {
		InflateHorizontally( dx );
		Transpose();
		InflateHorizontally( dy );
		Transpose();
	} else {
		InflateRects( *this, dx, dy );
	}
}

///////////////////////////////////////////////////////////////////////////////
// Row spans

void CRegion::FillRowSpans()
{
	Twk::CArray<Twk::CRect> spans;
	GetRowSpans( spans );
	AssignRects( spans );
}

void CRegion::FillRowSpansBridged()
{
	Twk::CArray<Twk::CRect> spans;
	GetRowSpans( spans );
	BridgeRowGaps( spans );
	AssignRects( spans );
}

void CRegion::FillRowSpansConnected()
{
	Twk::CArray<Twk::CRect> spans;
	GetRowSpans( spans );
	ConnectRowSpans( spans );
	AssignRects( spans );
}

void CRegion::GetConnectedRowSpans( Twk::CArray<Twk::CRect>& spans ) const
{
	GetRowSpans( spans );
	BridgeRowGaps( spans );
	ConnectRowSpans( spans );
}

void CRegion::BridgeRowGaps( Twk::CArray<Twk::CRect>& spans )
{
	// A bridge depends only on the two spans around it, so the list is
	// rebuilt from the top.
	Twk::CArray<Twk::CRect> result;
	result.reserve( spans.size() * 2 );
	for( size_t k = 0; k < spans.size(); k++ ) {
		if( k > 0 && spans[k].top > spans[k - 1].bottom ) {
			const Twk::CRect& above = spans[k - 1];
			const Twk::CRect& below = spans[k];
			const int maxLeft = std::max( above.left, below.left );
			const int minRight = std::min( above.right, below.right );
			int left = maxLeft;
			int right = minRight;
			if( minRight < maxLeft ) {
				// Apart: the bridge fills the gap between them.
				left = minRight;
				right = maxLeft;
			} else if( minRight == maxLeft ) {
				// Touching at x: the bridge is the column left of x.
				left = maxLeft - 1;
			}
			result.emplace_back( left, above.bottom, right, below.top );
		}
		result.push_back( spans[k] );
	}
	spans.swap( result );
}

void CRegion::ConnectRowSpans( Twk::CArray<Twk::CRect>& spans )
{
	Twk::CArray<Twk::CRect> result;
	result.reserve( spans.size() * 2 );
	for( size_t k = 0; k < spans.size(); k++ ) {
		Twk::CRect span = spans[k];
		if( k + 1 == spans.size() ) {
			result.push_back( span );
			break;
		}
		const Twk::CRect& next = spans[k + 1];
		if( next.top != span.bottom ) {
			TWK_INTERNAL_ERROR( "row spans with empty rows between them" );
		}
		const bool isRight = span.right <= next.left;
		const bool isLeft = span.left >= next.right;
		if( !isRight && !isLeft ) {
			result.push_back( span );
			continue;
		}
		// The last row of the span reaches the far edge of the next span.
		Twk::CRect lastRow( span.left, span.bottom - 1, span.right, span.bottom );
		if( isRight ) {
			lastRow.right = next.right;
		} else {
			lastRow.left = next.left;
		}
		if( span.Height() > 1 ) {
			span.bottom--;
			result.push_back( span );
			result.push_back( lastRow );
		} else {
			result.push_back( lastRow );
		}
	}
	spans.swap( result );
}

bool CRegion::IsVerticalRunChain() const
{
	Twk::CArray<Twk::CRect> rects;
	GetRects( rects );
	for( size_t k = 1; k < rects.size(); k++ ) {
		const Twk::CRect& a = rects[k - 1];
		const Twk::CRect& b = rects[k];
		if( a.bottom != b.top || b.right <= a.left || b.left >= a.right ) {
			return false;
		}
	}
	return true;
}

} // namespace Rgn
