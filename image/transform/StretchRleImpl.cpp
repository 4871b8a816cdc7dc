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

// Adds the black columns [start, end) to the runs written so far, which end
// at or before start.
inline CRleStroke* AddRun( CRleStroke* line, CRleStroke* out, int start, int end )
{
	if( out != line && out[-1].End >= start ) {
		out[-1].End = static_cast<int16_t>( std::max<int>( out[-1].End, end ) );
		return out;
	}
	*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
	return out;
}

// The black-row sets of a row entry of at most 64 rows along the source
// columns: segment i covers columns Starts[i] to Starts[i + 1] - 1 (the last
// start is the width), bit j of Masks[i] set where the entry's row j is
// black. Neighbouring segments have different sets.
class CEntrySegments {
public:
	static constexpr int MaxRows = 64;

	std::vector<int> Starts;
	std::vector<uint64_t> Masks;

	// The count lines, each checked to lie within the width.
	void Build( const CRleStroke* const* lines, int count, int width );

private:
	// x << 8 | the entry's row, one per run start and end, in increasing x.
	std::vector<uint32_t> events;
	std::vector<uint32_t> merged;
};

void CEntrySegments::Build( const CRleStroke* const* lines, int count, int width )
{
	TWK_ASSERT( count >= 1 && count <= MaxRows );
	size_t total = 0;
	for( int j = 0; j < count; j++ ) {
		total += static_cast<size_t>( RleStrokeCount( lines[j] ) );
	}
	// Two events a run and a sentinel above every event.
	constexpr uint32_t Sentinel = ~uint32_t{ 0 };
	events.resize( 2 * total + 1 );
	merged.resize( 2 * total + 1 );
	size_t size = 0;
	for( int j = 0; j < count; j++ ) {
		const size_t before = size;
		int previousEnd = -1;
		for( const CRleStroke* run = lines[j]; !IsTerminator( *run ); run++ ) {
			TWK_ASSERT( run->Start > previousEnd && run->Start < run->End && run->End <= width );
			previousEnd = run->End;
			events[size++] = static_cast<uint32_t>( run->Start ) << 8 | static_cast<uint32_t>( j );
			events[size++] = static_cast<uint32_t>( run->End ) << 8 | static_cast<uint32_t>( j );
		}
		// Each row's events are in order: merged with the rows before.
		if( before > 0 && before < size ) {
			const uint32_t* a = events.data();
			const uint32_t* const aEnd = a + before;
			const uint32_t* b = aEnd;
			const uint32_t* const bEnd = events.data() + size;
			uint32_t* m = merged.data();
			while( a != aEnd && b != bEnd ) {
				const bool first = *a < *b;
				*m++ = first ? *a : *b;
				a += first ? 1 : 0;
				b += first ? 0 : 1;
			}
			m = std::copy( a, aEnd, m );
			std::copy( b, bEnd, m );
			events.swap( merged );
		}
	}
	events[size] = Sentinel;
	// Slot k is written at every event and kept where a column's last event
	// changes the set.
	Starts.resize( size + 2 );
	Masks.resize( size + 2 );
	Starts[0] = 0;
	Masks[0] = 0;
	size_t k = 1;
	uint64_t active = 0;
	for( size_t e = 0; e < size; e++ ) {
		const uint32_t x = events[e] >> 8;
		active ^= uint64_t{ 1 } << ( events[e] & 63 );
		const bool last = ( events[e + 1] >> 8 ) != x;
		if( x == 0 ) {
			Masks[0] = active;
			continue;
		}
		Starts[k] = static_cast<int>( x );
		Masks[k] = active;
		k += last && active != Masks[k - 1] ? 1 : 0;
	}
	// The ends at the width close no segment.
	if( k > 1 && Starts[k - 1] >= width ) {
		k--;
	}
	Starts[k] = width;
	Starts.resize( k + 1 );
	Masks.resize( k );
}

// Entries of more rows: the shares summed per source column, then cut into
// segments of one share.
void PixelShares( const CRleStroke* const* lines, const float* weights, int count, int width, std::vector<float>& columnShares,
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
	starts.assign( 1, 0 );
	shares.assign( 1, columnShares[0] );
	for( int x = 1; x < width; x++ ) {
		if( columnShares[static_cast<size_t>( x )] != shares.back() ) {
			starts.push_back( x );
			shares.push_back( columnShares[static_cast<size_t>( x )] );
		}
	}
	starts.push_back( width );
}

} // namespace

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
	}
}

float CStretchRleImpl::ColumnSum( int c, size_t i, const std::vector<int>& starts, const std::vector<float>& shares ) const
{
	const CStretchTable::CEntry& column = columns[c];
	const float* w = columns.WeightsOf( column );
	while( starts[i] > column.First ) {
		i--;
	}
	float sum = 0;
	for( int x = column.First; x <= column.Last; x++ ) {
		while( starts[i + 1] <= x ) {
			i++;
		}
		sum += shares[i] * w[x - column.First];
	}
	return sum;
}

CRleStroke* CStretchRleImpl::RowRuns( const std::vector<int>& starts, const std::vector<float>& shares, CRleStroke* const line ) const
{
	// A column whose taps lie in segments of shares this far from the
	// threshold, all on one side, is decided by them: its float sum is a
	// mean of those shares by weights summing to 1, off by a few units in
	// the last place per tap. Sums of zeros are white at any tap count.
	constexpr float Margin = 1e-4f;
	const bool shortcuts = columns.MaxTaps() <= 64;
	const float whiteBelow = shortcuts ? BlackShare - Margin : 0.0f;
	const float blackAbove = shortcuts ? BlackShare + Margin : 2.0f;
	enum TSide { S_White, S_Black, S_Near };
	const auto sideOf = [&]( float share ) {
		return share == 0 || share < whiteBelow ? S_White : share > blackAbove ? S_Black : S_Near;
	};
	CRleStroke* out = line;
	const size_t count = shares.size();
	// The columns before c are decided.
	int c = 0;
	for( size_t i = 0; i < count; ) {
		// Segments i to j - 1 on one side, or one near segment.
		const TSide side = sideOf( shares[i] );
		size_t j = i + 1;
		if( side != S_Near ) {
			while( j < count && sideOf( shares[j] ) == side ) {
				j++;
			}
		}
		const auto start = static_cast<size_t>( starts[i] );
		const auto end = static_cast<size_t>( starts[j] );
		// The columns whose taps all lie in the segments.
		const int insideEnd = reach[end];
		if( c < insideEnd ) {
			c = std::max( c, firstAt[start] );
			if( side == S_Black && c < insideEnd ) {
				out = AddRun( line, out, c, insideEnd );
			} else if( side == S_Near ) {
				for( int k = c; k < insideEnd; k++ ) {
					if( ColumnSum( k, i, starts, shares ) >= BlackShare ) {
						out = AddRun( line, out, k, k + 1 );
					}
				}
			}
			c = std::max( c, insideEnd );
		}
		// The columns whose taps cross the last segment's end.
		if( j < count ) {
			const int crossingEnd = firstAt[end];
			for( c = std::max( c, reach[end] ); c < crossingEnd; c++ ) {
				const CStretchTable::CEntry& column = columns[c];
				float sum;
				if( column.Last == column.First + 1 ) {
					// One tap on each side.
					const float* w = columns.WeightsOf( column );
					sum = shares[j - 1] * w[0];
					sum += shares[j] * w[1];
				} else {
					sum = ColumnSum( c, j - 1, starts, shares );
				}
				if( sum >= BlackShare ) {
					out = AddRun( line, out, c, c + 1 );
				}
			}
		}
		i = j;
	}
	return out;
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
	CEntrySegments segments;
	std::vector<const CRleStroke*> lines;
	std::vector<float> columnShares;
	std::vector<int> starts;
	std::vector<float> shares;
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
		if( count > CEntrySegments::MaxRows ) {
			PixelShares( lines.data(), rowWeights, count, sourceWidth, columnShares, starts, shares );
		} else {
			// Each segment's share: its rows' weights in increasing row order.
			const size_t segmentCount = segments.Masks.size();
			shares.resize( segmentCount );
			if( count <= TabledRows ) {
				table[0] = 0;
				for( int set = 1; set < 1 << count; set++ ) {
					const int top = std::bit_width( static_cast<unsigned>( set ) ) - 1;
					table[set] = table[set & ~( 1 << top )] + rowWeights[top];
				}
				for( size_t i = 0; i < segmentCount; i++ ) {
					shares[i] = table[segments.Masks[i]];
				}
			} else {
				for( size_t i = 0; i < segmentCount; i++ ) {
					float share = 0;
					for( uint64_t bits = segments.Masks[i]; bits != 0; bits &= bits - 1 ) {
						share += rowWeights[std::countr_zero( bits )];
					}
					shares[i] = share;
				}
			}
		}
		const std::vector<int>& cuts = count > CEntrySegments::MaxRows ? starts : segments.Starts;
		CRleStroke* const line = writer->GetLineBuffer( r );
		CRleStroke* out = RowRuns( cuts, shares, line );
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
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
	CLockedLineWindow<IRLEImageReader, const CRleStroke*> window( reader, 2 * first );
	for( int r = first; r < last; r++ ) {
		window.Cover( 2 * r, 2 * r + 1 );
		const CRleStroke* top = window[2 * r];
		const CRleStroke* bottom = window[2 * r + 1];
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
				out = AddRun( line, out, blocksStart, blocksEnd );
			}
		}
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
		writer->ReleaseLine( r );
	}
}

} // namespace Image
