// Per result row on runs: the run boundaries of the row entry's source rows
// cut the source columns into segments over which the set of black rows,
// and so the float share of black (the rows' weights added in increasing
// row order), is constant. A result column whose taps lie in one segment
// sums that share times its weights, which differs from the share by a few
// units in the last place: away from the threshold the share decides it,
// a whole range of columns at once. The columns whose taps cross a segment
// boundary, and those of a share near the threshold, sum their taps' shares
// times their weights in increasing column order, as the plain passes do.
#include "image/transform/StretchRleImpl.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/transform/LazyResult.h"
#include "image/transform/LockedLineWindow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Image {

namespace {

TImageColorType CheckedBlackWhite( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	const TImageColorType type = source->GetColorType();
	TWK_ASSERT( type == ICT_BlackWhite );
	return type;
}

// The black-row sets of a row entry of at most 64 rows along the source
// columns: segment i covers columns Starts[i] to Starts[i + 1] - 1 (start
// Count is the width), bit j of Masks[i] set where the entry's row j is
// black. Neighbouring segments have different sets.
class CEntrySegments {
public:
	static constexpr int MaxRows = 64;

	// The count lines, each checked to lie within the width.
	void Build( const CRleStroke* const* lines, int count, int width );

	const int* Starts() const { return starts.data(); }
	const uint64_t* Masks() const { return masks.data(); }
	size_t Count() const { return count; }

private:
	std::vector<int> starts;
	std::vector<uint64_t> masks;
	size_t count = 0;
	// x << 8 | the entry's row, one per run start and end, in increasing x.
	std::vector<uint32_t> events;
	std::vector<uint32_t> merged;
};

// Grows v to at least size elements; never shrinks it.
template<class T>
T* Room( std::vector<T>& v, size_t size )
{
	if( v.size() < size ) {
		v.resize( std::max( size, 2 * v.size() ) );
	}
	return v.data();
}

void CEntrySegments::Build( const CRleStroke* const* lines, int rowCount, int width )
{
	TWK_ASSERT( rowCount >= 1 && rowCount <= MaxRows );
	size_t total = 0;
	for( int j = 0; j < rowCount; j++ ) {
		total += static_cast<size_t>( RleStrokeCount( lines[j] ) );
	}
	// Two events a run and a sentinel above every event.
	uint32_t* event = Room( events, 2 * total + 1 );
	uint32_t* other = Room( merged, 2 * total + 1 );
	size_t size = 0;
	for( int j = 0; j < rowCount; j++ ) {
		const size_t before = size;
		int previousEnd = -1;
		for( const CRleStroke* run = lines[j]; !IsTerminator( *run ); run++ ) {
			TWK_ASSERT( run->Start > previousEnd && run->Start < run->End && run->End <= width );
			previousEnd = run->End;
			event[size++] = static_cast<uint32_t>( run->Start ) << 8 | static_cast<uint32_t>( j );
			event[size++] = static_cast<uint32_t>( run->End ) << 8 | static_cast<uint32_t>( j );
		}
		// Each row's events are in order: merged with the rows before.
		if( before > 0 && before < size ) {
			const uint32_t* a = event;
			const uint32_t* const aEnd = event + before;
			const uint32_t* b = aEnd;
			const uint32_t* const bEnd = event + size;
			uint32_t* m = other;
			while( a != aEnd && b != bEnd ) {
				const bool first = *a < *b;
				*m++ = first ? *a : *b;
				a += first ? 1 : 0;
				b += first ? 0 : 1;
			}
			m = std::copy( a, aEnd, m );
			std::copy( b, bEnd, m );
			std::swap( event, other );
		}
	}
	event[size] = ~uint32_t{ 0 };
	// Slot k is written at every event and kept where a column's last event
	// changes the set.
	int* const start = Room( starts, size + 2 );
	uint64_t* const mask = Room( masks, size + 2 );
	start[0] = 0;
	mask[0] = 0;
	size_t k = 1;
	uint64_t active = 0;
	uint64_t kept = 0;
	for( size_t e = 0; e < size; e++ ) {
		const uint32_t x = event[e] >> 8;
		active ^= uint64_t{ 1 } << ( event[e] & 63 );
		if( x == 0 ) {
			mask[0] = kept = active;
			continue;
		}
		start[k] = static_cast<int>( x );
		mask[k] = active;
		const bool changes = ( ( event[e + 1] >> 8 ) != x ) & ( active != kept );
		kept = changes ? active : kept;
		k += changes ? 1 : 0;
	}
	// The ends at the width close no segment.
	if( k > 1 && start[k - 1] >= width ) {
		k--;
	}
	start[k] = width;
	count = k;
}

// Entries of more rows: the shares summed per source column, then cut into
// segments of one share; returns their count.
size_t PixelShares( const CRleStroke* const* lines, const float* weights, int count, int width, std::vector<float>& columnShares,
	std::vector<int>& starts, std::vector<float>& shares )
{
	columnShares.assign( static_cast<size_t>( width ), 0.0f );
	for( int j = 0; j < count; j++ ) {
		int previousEnd = -1;
		for( const CRleStroke* run = lines[j]; !IsTerminator( *run ); run++ ) {
			TWK_ASSERT( run->Start > previousEnd && run->Start < run->End && run->End <= width );
			previousEnd = run->End;
			for( int x = run->Start; x < run->End; x++ ) {
				columnShares[static_cast<size_t>( x )] += weights[j];
			}
		}
	}
	int* const start = Room( starts, static_cast<size_t>( width ) + 1 );
	float* const share = Room( shares, static_cast<size_t>( width ) + 1 );
	start[0] = 0;
	share[0] = columnShares[0];
	size_t k = 1;
	for( int x = 1; x < width; x++ ) {
		if( columnShares[static_cast<size_t>( x )] != share[k - 1] ) {
			start[k] = x;
			share[k++] = columnShares[static_cast<size_t>( x )];
		}
	}
	start[k] = width;
	share[k] = 0;
	return k;
}

} // namespace

// The runs of one result row, added without branches (a range not added
// is written past the last run and left there), then copied into the
// writer's line.
class CStretchRleImpl::CRowRunsOut {
public:
	// Room for the runs of the width and one more written ahead.
	explicit CRowRunsOut( int width ) : runs( static_cast<size_t>( width ) / 2 + 2 ) {}

	void Clear()
	{
		out = runs.data();
		lastStart = -3;
		lastEnd = -2;
	}
	// Black columns [start, end) when black, start at or after the end of
	// those added: a range that touches the last run extends it.
	void AddIf( bool black, int start, int end )
	{
		const bool touches = black && lastEnd >= start;
		CRleStroke* const run = out - ( touches ? 1 : 0 );
		const int runStart = touches ? lastStart : start;
		run->Start = static_cast<int16_t>( runStart );
		run->End = static_cast<int16_t>( end );
		lastStart = black ? runStart : lastStart;
		lastEnd = black ? end : lastEnd;
		out = run + ( black ? 1 : 0 );
	}
	void Add( int start, int end ) { AddIf( true, start, end ); }
	// Column c after those added, black or not.
	void AddColumn( int c, bool black ) { AddIf( black, c, c + 1 ); }
	// The runs and the terminator; returns the word after it.
	CRleStroke* CopyTo( CRleStroke* line ) const
	{
		line = std::copy( static_cast<const CRleStroke*>( runs.data() ), static_cast<const CRleStroke*>( out ), line );
		*line++ = RleTerminator;
		return line;
	}

private:
	std::vector<CRleStroke> runs;
	CRleStroke* out = nullptr;
	// The last run added.
	int lastStart = -3;
	int lastEnd = -2;
};

CStretchRleImpl::CStretchRleImpl( IImage* source, int resultWidth, int resultHeight ) :
	CStretchImplBase( source, resultWidth, resultHeight ),
	bandHeight( RowBandHeight( CheckedBlackWhite( source ), resultWidth ) ),
	reach( static_cast<size_t>( sourceWidth ) + 1, resultWidth ),
	firstAt( static_cast<size_t>( sourceWidth ) + 1, resultWidth )
{
	// The least column whose last (first) tap is x, then the least whose
	// last (first) tap is x or later.
	for( int c = resultWidth - 1; c >= 0; c-- ) {
		reach[static_cast<size_t>( columns[c].Last )] = c;
		firstAt[static_cast<size_t>( columns[c].First )] = c;
	}
	for( size_t x = static_cast<size_t>( sourceWidth ); x-- > 0; ) {
		reach[x] = std::min( reach[x], reach[x + 1] );
		firstAt[x] = std::min( firstAt[x], firstAt[x + 1] );
		crossings = std::max( crossings, firstAt[x] - reach[x] );
	}
	if( columns.MaxTaps() <= 2 ) {
		firstWeights.resize( static_cast<size_t>( resultWidth ) );
		secondWeights.resize( static_cast<size_t>( resultWidth ) );
		for( int c = 0; c < resultWidth; c++ ) {
			const float* w = columns.WeightsOf( columns[c] );
			firstWeights[static_cast<size_t>( c )] = w[0];
			secondWeights[static_cast<size_t>( c )] = columns[c].Last > columns[c].First ? w[1] : 0.0f;
		}
	}
}

float CStretchRleImpl::ColumnSum( int c, size_t i, const CRowShares& row ) const
{
	const CStretchTable::CEntry& column = columns[c];
	const float* w = columns.WeightsOf( column );
	while( row.Starts[i] > column.First ) {
		i--;
	}
	float sum = 0;
	for( int x = column.First; x <= column.Last; x++ ) {
		while( row.Starts[i + 1] <= x ) {
			i++;
		}
		sum += row.Shares[i] * w[x - column.First];
	}
	return sum;
}

void CStretchRleImpl::RowRuns( const CRowShares& row, CRowRunsOut& out ) const
{
	out.Clear();
	const bool twoTaps = !firstWeights.empty();
	// The columns before c are decided.
	int c = 0;
	for( size_t g = 0; g < row.GroupCount; g++ ) {
		const size_t i = row.Groups[g];
		const size_t j = row.Groups[g + 1];
		const auto start = static_cast<size_t>( row.Starts[i] );
		const auto end = static_cast<size_t>( row.Starts[j] );
		// The columns whose taps all lie in the group.
		const int insideEnd = reach[end];
		const int from = std::max( c, firstAt[start] );
		if( row.Sides[i] == S_Near ) {
			for( int k = from; k < insideEnd; k++ ) {
				out.AddColumn( k, ColumnSum( k, i, row ) >= BlackShare );
			}
		} else {
			out.AddIf( row.Sides[i] == S_Black && from < insideEnd, from, insideEnd );
		}
		c = std::max( c, insideEnd );
		// The columns whose taps cross the group's end (none past the last).
		const int crossingEnd = firstAt[end];
		c = std::max( c, reach[end] );
		if( twoTaps ) {
			// One tap on each side.
			const float left = row.Shares[j - 1];
			const float right = row.Shares[j];
			for( int t = 0; t < crossings; t++ ) {
				const auto k = static_cast<size_t>( std::min( c + t, targetWidth - 1 ) );
				float sum = left * firstWeights[k];
				sum += right * secondWeights[k];
				out.AddColumn( c + t, c + t < crossingEnd && sum >= BlackShare );
			}
			c = std::max( c, crossingEnd );
		} else {
			for( ; c < crossingEnd; c++ ) {
				out.AddColumn( c, ColumnSum( c, j - 1, row ) >= BlackShare );
			}
		}
	}
}

void CStretchRleImpl::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, targetHeight );
	if( sourceWidth == 2 * targetWidth && sourceHeight == 2 * targetHeight ) {
		FetchHalves( band.First, band.Last, *reader, writer );
		return;
	}
	CRowRunsOut out( targetWidth );
	// A column whose taps lie in segments of shares this far from the
	// threshold, all on one side, is decided by them: its float sum is a
	// mean of those shares by weights summing to 1, off by a few units in
	// the last place per tap. Sums of zeros are white at any tap count.
	constexpr float Margin = 1e-4f;
	const bool shortcuts = columns.MaxTaps() <= 64;
	// Shares are 0 or above the least weight.
	const float whiteBelow = shortcuts ? BlackShare - Margin : 1e-30f;
	const float blackAbove = shortcuts ? BlackShare + Margin : 2.0f;
	CEntrySegments segments;
	std::vector<const CRleStroke*> lines;
	std::vector<float> columnShares;
	std::vector<int> starts;
	std::vector<float> shares;
	std::vector<uint8_t> sides;
	std::vector<uint32_t> groups;
	// The shares of the black-row sets of an entry of few rows.
	constexpr int TabledRows = 6;
	float table[1 << TabledRows];
	// The entry whose segments are built.
	int builtFirst = -1;
	int builtLast = -1;
	CLockedLineWindow<IRLEImageReader, const CRleStroke*> window( *reader, rows[band.First].First );
	for( int r = band.First; r < band.Last; r++ ) {
		const CStretchTable::CEntry& entry = rows[r];
		window.Cover( entry.First, entry.Last );
		const int count = entry.Last - entry.First + 1;
		const float* rowWeights = rows.WeightsOf( entry );
		if( entry.First != builtFirst || entry.Last != builtLast ) {
			lines.clear();
			for( int s = entry.First; s <= entry.Last; s++ ) {
				lines.push_back( window[s] );
			}
			if( count <= CEntrySegments::MaxRows ) {
				segments.Build( lines.data(), count, sourceWidth );
				builtFirst = entry.First;
				builtLast = entry.Last;
			}
		}
		CRowShares row;
		if( count > CEntrySegments::MaxRows ) {
			row.Count = PixelShares( lines.data(), rowWeights, count, sourceWidth, columnShares, starts, shares );
			row.Starts = starts.data();
		} else {
			// Each segment's share: its rows' weights in increasing row order.
			row.Count = segments.Count();
			row.Starts = segments.Starts();
			float* const share = Room( shares, row.Count + 1 );
			share[row.Count] = 0;
			const uint64_t* const mask = segments.Masks();
			if( count <= TabledRows ) {
				table[0] = 0;
				for( int set = 1; set < 1 << count; set++ ) {
					const int top = std::bit_width( static_cast<unsigned>( set ) ) - 1;
					table[set] = table[set & ~( 1 << top )] + rowWeights[top];
				}
				for( size_t i = 0; i < row.Count; i++ ) {
					share[i] = table[mask[i]];
				}
			} else {
				for( size_t i = 0; i < row.Count; i++ ) {
					float sum = 0;
					for( uint64_t bits = mask[i]; bits != 0; bits &= bits - 1 ) {
						sum += rowWeights[std::countr_zero( bits )];
					}
					share[i] = sum;
				}
			}
		}
		row.Shares = shares.data();
		// The groups: neighbouring segments on one side of the threshold, or
		// one near it.
		uint8_t* const side = Room( sides, row.Count );
		uint32_t* const group = Room( groups, row.Count + 1 );
		size_t g = 0;
		int previous = -1;
		for( size_t i = 0; i < row.Count; i++ ) {
			const float share = row.Shares[i];
			const int white = share < whiteBelow ? 1 : 0;
			const int black = share > blackAbove ? 1 : 0;
			const int here = S_Near - S_Near * white - ( S_Near - S_Black ) * black;
			side[i] = static_cast<uint8_t>( here );
			group[g] = static_cast<uint32_t>( i );
			g += static_cast<size_t>( ( here != previous ) | ( here == S_Near ) );
			previous = here;
		}
		group[g] = static_cast<uint32_t>( row.Count );
		row.Sides = side;
		row.Groups = group;
		row.GroupCount = g;
		RowRuns( row, out );
		CRleStroke* const line = writer->GetLineBuffer( r );
		writer->CommitLine( r, out.CopyTo( line ) );
		writer->ReleaseLine( r );
	}
}

// Halving: every weight is 1/2, so each share is an exact 0, 1/2 or 1 and
// each result sum an exact quarter of the black pixels of its 2 x 2 block,
// black from 1/2: from two black pixels. Within a run [a, b) of the two rows'
// union every block of two union columns has two; of the blocks it cuts, the
// one of column a (a odd) has two when both rows start there, the one of
// column b - 1 (b odd) when both rows end there.
void CStretchRleImpl::FetchHalves( int first, int last, IRLEImageReader& reader, IRLEImageWriter* writer )
{
	for( int r = first; r < last; r++ ) {
		const CLockedLine<IRLEImageReader> topLine( reader, 2 * r );
		const CLockedLine<IRLEImageReader> bottomLine( reader, 2 * r + 1 );
		const CRleStroke* top = topLine.Line();
		const CRleStroke* bottom = bottomLine.Line();
		CRleStroke* const line = writer->GetLineBuffer( r );
		CRleStroke* out = line;
		// A terminator starts after every run.
		while( !IsTerminator( *top ) || !IsTerminator( *bottom ) ) {
			const int start = std::min( top->Start, bottom->Start );
			const bool bothStart = top->Start == bottom->Start;
			int end = start;
			int topEnd = -1;
			int bottomEnd = -1;
			for( ;; ) {
				if( top->Start <= end ) {
					TWK_ASSERT( top->Start < top->End && top->Start > topEnd );
					topEnd = top->End;
					end = std::max( end, topEnd );
					top++;
				} else if( bottom->Start <= end ) {
					TWK_ASSERT( bottom->Start < bottom->End && bottom->Start > bottomEnd );
					bottomEnd = bottom->End;
					end = std::max( end, bottomEnd );
					bottom++;
				} else {
					break;
				}
			}
			TWK_ASSERT( end <= sourceWidth );
			const int blocksStart = ( ( start + 1 ) >> 1 ) - ( start & static_cast<int>( bothStart ) );
			const int blocksEnd = ( end >> 1 ) + ( end & static_cast<int>( topEnd == bottomEnd ) );
			if( blocksStart < blocksEnd ) {
				// Blocks of neighbouring union runs may touch.
				if( out != line && out[-1].End >= blocksStart ) {
					out[-1].End = static_cast<int16_t>( blocksEnd );
				} else {
					*out++ = CRleStroke{ static_cast<int16_t>( blocksStart ), static_cast<int16_t>( blocksEnd ) };
				}
			}
		}
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
		writer->ReleaseLine( r );
	}
}

} // namespace Image
