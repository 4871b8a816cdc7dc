// Index tables of the nearest-neighbour stretches, the row fetchers that
// copy through them, and the cell counts of the black-white to gray reduction.
#include "image/transform/NeighbourStretchers.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/regions/Region.h"
#include "image/transform/LazyResult.h"
#include "image/transform/PackedRows.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Image {

namespace {

// Bands of the black-white fetchers: 256 KiB of their longest result lines.
constexpr int RleBandBytes = 262144;

Twk::CSize SourceSize( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

void CheckSide( int side )
{
	if( side > MaxImageSide ) {
		RaiseImageTooBig();
	}
}

// The source size, once the source and the result sides are checked.
Twk::CSize CheckedSourceSize( IImage* source, int resultWidth, int resultHeight )
{
	const Twk::CSize size = SourceSize( source );
	CheckSide( size.cx );
	CheckSide( size.cy );
	TWK_ASSERT( resultWidth >= 1 && resultHeight >= 1 );
	CheckSide( resultWidth );
	CheckSide( resultHeight );
	return size;
}

// The source size of the black-white fetchers, once the source is present
// and the result sides are checked (too big first, then below 1).
Twk::CSize CheckedResultSides( IImage* source, int resultWidth, int resultHeight )
{
	TWK_ASSERT( source != nullptr );
	CheckSide( resultWidth );
	CheckSide( resultHeight );
	TWK_ASSERT( resultWidth >= 1 && resultHeight >= 1 );
	const Twk::CSize size = SourceSize( source );
	TWK_ASSERT( size.cx >= 1 && size.cy >= 1 );
	return size;
}

// table(a, b, phase): b + 1 entries floor((k a + phase) / b).
std::vector<int32_t> StretchTable( int a, int b, int phase )
{
	std::vector<int32_t> table( static_cast<size_t>( b ) + 1 );
	Rgn::CalculateStretchTable( a, b, table.data(), phase );
	return table;
}

// Cell boundaries of a side of sourceLength reduced to resultLength: every
// cell at least one source index.
std::vector<int32_t> CellBoundaries( int sourceLength, int resultLength )
{
	TWK_ASSERT( resultLength >= 1 && resultLength <= sourceLength );
	std::vector<int32_t> table = StretchTable( sourceLength, resultLength, resultLength / 2 );
	for( int i = 0; i < resultLength; i++ ) {
		TWK_ASSERT( table[static_cast<size_t>( i )] < table[static_cast<size_t>( i ) + 1] );
	}
	return table;
}

// Black pixels in each of the four 2-pixel cells of a byte of 8 packed
// pixels, one count a byte, the first cell lowest.
constexpr std::array<uint32_t, 256> CellPairCounts = [] {
	std::array<uint32_t, 256> counts{};
	for( uint32_t b = 0; b < 256; b++ ) {
		for( uint32_t cell = 0; cell < 4; cell++ ) {
			const uint32_t pair = ( b >> ( 6 - 2 * cell ) ) & 3;
			counts[b] |= ( ( pair & 1 ) + ( pair >> 1 ) ) << ( 8 * cell );
		}
	}
	return counts;
}();

// The level of a 2 x 2 cell with n black pixels: (2 + 255 n) / 4.
constexpr uint8_t QuarterLevels[5] = { 0, 64, 128, 191, 255 };

// A row of 2 x 2 cells from two packed rows, four cells a byte pair.
void ReduceTwoByTwo( const uint64_t* upper, const uint64_t* lower, int width, CGrayColor* out )
{
	for( int c = 0; c < width; c += 4 ) {
		const int word = c / 32;
		const int shift = 56 - 8 * ( ( c / 4 ) % 8 );
		const uint32_t counts = CellPairCounts[( upper[word] >> shift ) & 0xFF] + CellPairCounts[( lower[word] >> shift ) & 0xFF];
		if( c + 4 <= width ) {
			const uint32_t levels = QuarterLevels[counts & 0xFF] | QuarterLevels[( counts >> 8 ) & 0xFF] << 8 |
				QuarterLevels[( counts >> 16 ) & 0xFF] << 16 | static_cast<uint32_t>( QuarterLevels[counts >> 24] ) << 24;
			std::memcpy( out + c, &levels, 4 );
			continue;
		}
		for( int i = 0; i < width - c; i++ ) {
			out[c + i] = QuarterLevels[( counts >> ( 8 * i ) ) & 0xFF];
		}
	}
}

} // namespace

CStretchByNeighbourImplBase::CStretchByNeighbourImplBase( IImage* source, int resultWidth, int resultHeight ) :
	source( source ),
	sourceWidth( CheckedSourceSize( source, resultWidth, resultHeight ).cx ),
	sourceHeight( SourceSize( source ).cy ),
	resultWidth( resultWidth ),
	resultHeight( resultHeight ),
	columnTable( CalculateNeighbourTable( sourceWidth, resultWidth ) ),
	rowTable( CalculateNeighbourTable( sourceHeight, resultHeight ) )
{
}

CStretchByNeighbourImplBase::~CStretchByNeighbourImplBase() = default;

std::vector<int32_t> CStretchByNeighbourImplBase::CalculateNeighbourTable( int sourceLength, int resultLength )
{
	TWK_ASSERT( sourceLength >= 1 && resultLength >= 1 );
	std::vector<int32_t> table( static_cast<size_t>( resultLength ) );
	if( resultLength == 1 ) {
		table[0] = ( sourceLength - 1 ) / 2;
		return table;
	}
	const int64_t step = ( int64_t{ sourceLength - 1 } * 32768 ) / ( resultLength - 1 );
	for( int i = 0; i < resultLength; i++ ) {
		const int64_t index = ( i * step + 16384 ) >> 15;
		TWK_ASSERT( index >= 0 && index < sourceLength );
		table[static_cast<size_t>( i )] = static_cast<int32_t>( index );
	}
	return table;
}

template<class T>
CStretchByNeighbourImpl<T>::CStretchByNeighbourImpl( IImage* source, int resultWidth, int resultHeight ) :
	CStretchByNeighbourImplBase( source, resultWidth, resultHeight ),
	bandHeight( RowBandHeight( CLineTraits<T>::ColorType, resultWidth ) )
{
}

template<class T>
void CStretchByNeighbourImpl<T>::Fetch( int y, TWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<T>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	// The locked source row, reused by consecutive result rows that show it.
	int locked = -1;
	const T* line = nullptr;
	struct CRelease {
		typename CLineTraits<T>::TReader& Reader;
		int& Locked;
		~CRelease()
		{
			if( Locked >= 0 ) {
				Reader.ReleaseLine( Locked );
			}
		}
	} release{ *reader, locked };
	const int32_t* columns = columnTable.data();
	const int width = resultWidth;
	for( int r = band.First; r < band.Last; r++ ) {
		const int s = rowTable[static_cast<size_t>( r )];
		if( s != locked ) {
			if( locked >= 0 ) {
				reader->ReleaseLine( locked );
				locked = -1;
			}
			line = reader->GetLine( s );
			TWK_ASSERT( line != nullptr );
			locked = s;
		}
		T* out = writer->GetLineBuffer( r );
		for( int c = 0; c < width; c++ ) {
			out[c] = line[columns[c]];
		}
		writer->ReleaseLine( r );
	}
}

template class CStretchByNeighbourImpl<CGrayColor>;
template class CStretchByNeighbourImpl<CRGBColor>;

CRleByNeighbourStretcher::CRleByNeighbourStretcher( IImage* source, int resultWidth, int resultHeight ) :
	source( source ), resultWidth( resultWidth ), resultHeight( resultHeight ), bandHeight( 1 )
{
	const Twk::CSize size = CheckedResultSides( source, resultWidth, resultHeight );
	bandHeight = std::max( 1, RleBandBytes / ( 4 * MaxRleLineWords( resultWidth ) ) );
	columnTable = StretchTable( resultWidth, size.cx, size.cx / 2 );
	rowTable = StretchTable( size.cy, resultHeight, 0 );
	TWK_ASSERT( rowTable[static_cast<size_t>( resultHeight ) - 1] <= size.cy - 1 );
}

void CRleByNeighbourStretcher::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < resultHeight && writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	const int sourceWidth = static_cast<int>( columnTable.size() ) - 1;
	for( int r = band.First; r < band.Last; r++ ) {
		const int s = rowTable[static_cast<size_t>( r )];
		const CRleStroke* run = reader->GetLine( s );
		CRleStroke* const line = writer->GetLineBuffer( r );
		CRleStroke* out = line;
		for( ; !IsTerminator( *run ); run++ ) {
			TWK_ASSERT( run->Start < run->End && run->Start >= 0 && run->End <= sourceWidth );
			const int16_t start = static_cast<int16_t>( columnTable[static_cast<size_t>( run->Start )] );
			const int16_t end = static_cast<int16_t>( columnTable[static_cast<size_t>( run->End )] );
			if( start == end ) {
				continue;
			}
			if( out != line && out[-1].End == start ) {
				out[-1].End = end;
			} else {
				*out++ = CRleStroke{ start, end };
			}
		}
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
		writer->ReleaseLine( r );
		reader->ReleaseLine( s );
	}
}

CRleGrayscaleStretcher::CRleGrayscaleStretcher( IImage* source, int resultWidth, int resultHeight ) :
	source( source ), resultWidth( resultWidth ), resultHeight( resultHeight ), bandHeight( 1 )
{
	const Twk::CSize size = CheckedResultSides( source, resultWidth, resultHeight );
	// The class only reduces.
	TWK_ASSERT( resultWidth <= size.cx && resultHeight <= size.cy );
	bandHeight = std::max( 1, RleBandBytes / resultWidth );
	columnBoundaries = CellBoundaries( size.cx, resultWidth );
	rowBoundaries = CellBoundaries( size.cy, resultHeight );
	cellOfColumn.resize( static_cast<size_t>( size.cx ) );
	for( int c = 0; c < resultWidth; c++ ) {
		std::fill( cellOfColumn.begin() + columnBoundaries[static_cast<size_t>( c )],
			cellOfColumn.begin() + columnBoundaries[static_cast<size_t>( c ) + 1], c );
	}
	// At most the cell's area, 32512 x 32512 pixels.
	blackCounts.assign( static_cast<size_t>( resultWidth ), 0 );
	// Halving both sides: every cell 2 x 2, counted on packed rows.
	if( size.cx == 2 * resultWidth && size.cy == 2 * resultHeight ) {
		upperBits.assign( ( static_cast<size_t>( size.cx ) + 63 ) / 64, 0 );
		lowerBits.assign( upperBits.size(), 0 );
	}
}

void CRleGrayscaleStretcher::Fetch( int y, IGrayImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < resultHeight && writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	const int sourceWidth = static_cast<int>( cellOfColumn.size() );
	if( !upperBits.empty() ) {
		const int words = static_cast<int>( upperBits.size() );
		for( int r = band.First; r < band.Last; r++ ) {
			PackRowPair( *reader, 2 * r, sourceWidth, upperBits.data(), lowerBits.data(), words );
			ReduceTwoByTwo( upperBits.data(), lowerBits.data(), resultWidth, writer->GetLineBuffer( r ) );
			writer->ReleaseLine( r );
		}
		return;
	}
	for( int r = band.First; r < band.Last; r++ ) {
		const int firstRow = rowBoundaries[static_cast<size_t>( r )];
		const int endRow = rowBoundaries[static_cast<size_t>( r ) + 1];
		// Black per cell from the overlaps of the runs with the cells they reach.
		for( int s = firstRow; s < endRow; s++ ) {
			for( const CRleStroke* run = reader->GetLine( s ); !IsTerminator( *run ); run++ ) {
				TWK_ASSERT( run->Start >= 0 && run->Start < run->End && run->End <= sourceWidth );
				const int last = cellOfColumn[static_cast<size_t>( run->End ) - 1];
				for( int c = cellOfColumn[static_cast<size_t>( run->Start )]; c <= last; c++ ) {
					const int from = std::max<int>( run->Start, columnBoundaries[static_cast<size_t>( c )] );
					const int to = std::min<int>( run->End, columnBoundaries[static_cast<size_t>( c ) + 1] );
					if( blackCounts[static_cast<size_t>( c )] == 0 ) {
						touchedCells.push_back( c );
					}
					blackCounts[static_cast<size_t>( c )] += to - from;
				}
			}
			reader->ReleaseLine( s );
		}
		// Cells without black are (area / 2) / area = 0.
		CGrayColor* out = writer->GetLineBuffer( r );
		std::fill( out, out + resultWidth, CGrayColor{ 0 } );
		const int64_t rows = endRow - firstRow;
		for( const int c : touchedCells ) {
			const int64_t area = ( columnBoundaries[static_cast<size_t>( c ) + 1] - columnBoundaries[static_cast<size_t>( c )] ) * rows;
			// In 64 bits: 255 x black passes 31 bits for cells over 8421504 pixels.
			const int64_t black = blackCounts[static_cast<size_t>( c )];
			out[c] = static_cast<CGrayColor>( ( area / 2 + 255 * black ) / area );
			blackCounts[static_cast<size_t>( c )] = 0;
		}
		touchedCells.clear();
		writer->ReleaseLine( r );
	}
}

} // namespace Image
