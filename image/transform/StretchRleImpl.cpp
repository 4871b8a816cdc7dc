// Per result row: the row entry's source rows add their weight over their
// runs into a float share per source column, then each result column that
// reaches a black source column sums its column entry's weighted shares and
// the black ones become runs. The other columns sum only zeros: white.
#include "image/transform/StretchRleImpl.h"

#include "image/model/ImageInfo.h"
#include "image/transform/LazyResult.h"
#include "image/transform/LockedLineWindow.h"

#include <algorithm>
#include <cmath>
#include <bit>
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

// Sets bits [start, end) of a row of words.
void SetBits( uint64_t* bits, int start, int end )
{
	const int first = start >> 6;
	const int last = ( end - 1 ) >> 6;
	const uint64_t head = ~uint64_t{ 0 } << ( start & 63 );
	const uint64_t tail = ~uint64_t{ 0 } >> ( 63 - ( ( end - 1 ) & 63 ) );
	if( first == last ) {
		bits[first] |= head & tail;
		return;
	}
	bits[first] |= head;
	std::fill( bits + first + 1, bits + last, ~uint64_t{ 0 } );
	bits[last] |= tail;
}

void SetRunBits( const CRleStroke* runs, uint64_t* bits )
{
	for( ; !IsTerminator( *runs ); runs++ ) {
		SetBits( bits, runs->Start, runs->End );
	}
}

// The even bits of a word packed into its low half.
uint64_t EvenBits( uint64_t x )
{
	x &= 0x5555555555555555u;
	x = ( x | x >> 1 ) & 0x3333333333333333u;
	x = ( x | x >> 2 ) & 0x0F0F0F0F0F0F0F0Fu;
	x = ( x | x >> 4 ) & 0x00FF00FF00FF00FFu;
	x = ( x | x >> 8 ) & 0x0000FFFF0000FFFFu;
	return ( x | x >> 16 ) & 0x00000000FFFFFFFFu;
}

// The runs of a row of bits, then the terminator; returns the word after it.
CRleStroke* BitsToRuns( const uint64_t* bits, int words, CRleStroke* out )
{
	bool inRun = false;
	int start = 0;
	for( int i = 0; i < words; i++ ) {
		uint64_t wanted = inRun ? ~bits[i] : bits[i];
		int b = 0;
		while( b < 64 && ( wanted >> b ) != 0 ) {
			b += std::countr_zero( wanted >> b );
			if( inRun ) {
				*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( 64 * i + b ) };
			} else {
				start = 64 * i + b;
			}
			inRun = !inRun;
			wanted = ~wanted;
		}
	}
	if( inRun ) {
		*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( 64 * words ) };
	}
	*out++ = RleTerminator;
	return out;
}

} // namespace

CStretchRleImpl::CStretchRleImpl( IImage* source, int resultWidth, int resultHeight ) :
	CStretchImplBase( source, resultWidth, resultHeight ),
	bandHeight( RowBandHeight( CheckedBlackWhite( source ), resultWidth ) ),
	reach( static_cast<size_t>( sourceWidth ) + 1, resultWidth )
{
	// The least column whose last tap is x, then the least whose last tap is
	// x or later.
	for( int c = resultWidth - 1; c >= 0; c-- ) {
		reach[static_cast<size_t>( columns[c].Last )] = c;
	}
	for( int x = sourceWidth - 1; x >= 0; x-- ) {
		reach[static_cast<size_t>( x )] = std::min( reach[static_cast<size_t>( x )], reach[static_cast<size_t>( x ) + 1] );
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
	std::vector<float> shares( static_cast<size_t>( sourceWidth ), 0.0f );
	// The entry's black source columns as sorted disjoint spans, and the
	// run ends of its rows, sorted: between two of them the share is one.
	std::vector<CRleStroke> spans;
	std::vector<int16_t> bounds;
	// A column within one share decides by that share where it is this far
	// from the threshold: its float sum is the share times weights summing
	// to 1, off by a few units in the last place per tap.
	constexpr float Margin = 1e-4f;
	const bool shortcuts = columns.MaxTaps() <= 64;
	CLockedLineWindow<IRLEImageReader, const CRleStroke*> window( *reader, rows[band.First].First );

	for( int r = band.First; r < band.Last; r++ ) {
		const CStretchTable::CEntry& entry = rows[r];
		window.Cover( entry.First, entry.Last );
		// The shares, in increasing source rows.
		spans.clear();
		bounds.clear();
		const float* rowWeights = rows.WeightsOf( entry );
		const auto byStart = []( const CRleStroke& a, const CRleStroke& b ) { return a.Start < b.Start; };
		for( int s = entry.First; s <= entry.Last; s++ ) {
			const float w = rowWeights[s - entry.First];
			const auto before = static_cast<ptrdiff_t>( spans.size() );
			const auto boundsBefore = static_cast<ptrdiff_t>( bounds.size() );
			for( const CRleStroke* run = window[s]; !IsTerminator( *run ); run++ ) {
				TWK_ASSERT( run->Start < run->End && run->End <= sourceWidth );
				spans.push_back( *run );
				bounds.push_back( run->Start );
				bounds.push_back( run->End );
				for( int x = run->Start; x < run->End; x++ ) {
					shares[static_cast<size_t>( x )] += w;
				}
			}
			// Each row's runs are in order: merged with the rows before.
			std::inplace_merge( spans.begin(), spans.begin() + before, spans.end(), byStart );
			std::inplace_merge( bounds.begin(), bounds.begin() + boundsBefore, bounds.end() );
		}
		bounds.erase( std::unique( bounds.begin(), bounds.end() ), bounds.end() );
		if( entry.Last > entry.First ) {
			size_t merged = 0;
			for( const CRleStroke& span : spans ) {
				if( merged > 0 && span.Start <= spans[merged - 1].End ) {
					spans[merged - 1].End = std::max( spans[merged - 1].End, span.End );
				} else {
					spans[merged++] = span;
				}
			}
			spans.resize( merged );
		}
		// The result columns that reach the spans, in increasing order; those
		// skipped are white.
		CRleStroke* const line = writer->GetLineBuffer( r );
		CRleStroke* out = line;
		int runStart = -1;
		int next = 0;
		const auto endRun = [&]( int end ) {
			if( runStart >= 0 ) {
				*out++ = CRleStroke{ static_cast<int16_t>( runStart ), static_cast<int16_t>( end ) };
				runStart = -1;
			}
		};
		// bounds[segment]: the first bound past the current column's first tap.
		size_t segment = 0;
		for( const CRleStroke& span : spans ) {
			int c = std::max( next, reach[static_cast<size_t>( span.Start )] );
			if( c > next ) {
				endRun( next );
			}
			while( c < targetWidth && columns[c].First < span.End ) {
				const CStretchTable::CEntry& column = columns[c];
				while( segment < bounds.size() && bounds[segment] <= column.First ) {
					segment++;
				}
				const int segmentEnd = segment < bounds.size() ? bounds[segment] : sourceWidth;
				const float share = shares[static_cast<size_t>( column.First )];
				if( shortcuts && column.Last < segmentEnd && std::abs( share - BlackShare ) > Margin ) {
					// This column and the next ones up to the segment's end.
					if( share > BlackShare ) {
						if( runStart < 0 ) {
							runStart = c;
						}
					} else {
						endRun( c );
					}
					c = reach[static_cast<size_t>( segmentEnd )];
					continue;
				}
				const float* w = columns.WeightsOf( column );
				float sum = 0;
				for( int x = column.First; x <= column.Last; x++ ) {
					sum += shares[static_cast<size_t>( x )] * w[x - column.First];
				}
				if( sum >= BlackShare ) {
					if( runStart < 0 ) {
						runStart = c;
					}
				} else {
					endRun( c );
				}
				c++;
			}
			next = std::max( next, c );
		}
		endRun( next );
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
		writer->ReleaseLine( r );
		for( const CRleStroke& span : spans ) {
			std::fill( shares.begin() + span.Start, shares.begin() + span.End, 0.0f );
		}
	}
}

// Halving: every weight is 1/2, so each share is an exact 0, 1/2 or 1 and
// each result sum an exact quarter of the black pixels of its 2 x 2 block,
// black from 1/2: from two black pixels. With the rows as bits, a block has
// two when a column of it is black in both rows or both columns are black
// in either.
void CStretchRleImpl::FetchHalves( int first, int last, IRLEImageReader& reader, IRLEImageWriter* writer )
{
	const int words = ( sourceWidth + 63 ) / 64;
	std::vector<uint64_t> top( static_cast<size_t>( words ) );
	std::vector<uint64_t> bottom( static_cast<size_t>( words ) );
	// A word of result bits per source word, only its low half used.
	std::vector<uint64_t> result( static_cast<size_t>( words ) / 2 + 1 );
	CLockedLineWindow<IRLEImageReader, const CRleStroke*> window( reader, 2 * first );
	for( int r = first; r < last; r++ ) {
		window.Cover( 2 * r, 2 * r + 1 );
		std::fill( top.begin(), top.end(), 0 );
		std::fill( bottom.begin(), bottom.end(), 0 );
		SetRunBits( window[2 * r], top.data() );
		SetRunBits( window[2 * r + 1], bottom.data() );
		std::fill( result.begin(), result.end(), 0 );
		for( int i = 0; i < words; i++ ) {
			const uint64_t both = top[static_cast<size_t>( i )] & bottom[static_cast<size_t>( i )];
			const uint64_t either = top[static_cast<size_t>( i )] | bottom[static_cast<size_t>( i )];
			const uint64_t black = EvenBits( both | both >> 1 | ( either & either >> 1 ) );
			result[static_cast<size_t>( i ) / 2] |= black << ( 32 * ( i & 1 ) );
		}
		CRleStroke* const line = writer->GetLineBuffer( r );
		writer->CommitLine( r, BitsToRuns( result.data(), ( targetWidth + 63 ) / 64, line ) );
		writer->ReleaseLine( r );
	}
}

} // namespace Image
