// The index of the cells that hold each gray level: bit rows per bin, and
// the nearest ring found by searching the rows outwards from the cell.
#include "image/binarization/LevelCellIndex.h"

#include "framework/Errors.h"

#include <climits>

namespace Image {

void CLevelCellIndex::Reset( int newColumns, int newRows )
{
	TWK_ASSERT( newColumns >= 0 && newRows >= 0 );
	columns = newColumns;
	rows = newRows;
	rowWords = ( columns + 63 ) / 64;
	const size_t bins = CLevelThresholdTable::BinCount;
	bits.assign( bins * static_cast<size_t>( rows ) * static_cast<size_t>( rowWords ), 0 );
	rowMarked.assign( bins * static_cast<size_t>( rows ), 0 );
	binMarked.assign( bins, 0 );
}

void CLevelCellIndex::Add( int cell, const CLevelThresholdTable& table )
{
	TWK_ASSERT( cell >= 0 && cell < columns * rows );
	const int row = cell / columns;
	const int column = cell % columns;
	for( int bin = 0; bin < CLevelThresholdTable::BinCount; bin++ ) {
		if( table.Counts[bin] <= 0 ) {
			continue;
		}
		uint64_t& word = const_cast<uint64_t*>( RowBits( bin, row ) )[column / 64];
		const uint64_t bit = uint64_t{ 1 } << ( column % 64 );
		if( ( word & bit ) != 0 ) {
			continue;
		}
		word |= bit;
		rowMarked[static_cast<size_t>( bin ) * static_cast<size_t>( rows ) + static_cast<size_t>( row )] = 1;
		binMarked[static_cast<size_t>( bin )]++;
	}
}

bool CLevelCellIndex::Has( int cell, int bin ) const
{
	const int row = cell / columns;
	const int column = cell % columns;
	return ( RowBits( bin, row )[column / 64] >> ( column % 64 ) & 1 ) != 0;
}

int CLevelCellIndex::NearestInRow( const uint64_t* marks, int column, bool skipSelf ) const
{
	const int word = column / 64;
	const int bit = column % 64;
	int nearest = INT_MAX;
	// At or right of the column (right of it when skipping it).
	const int firstRight = skipSelf ? bit + 1 : bit;
	uint64_t right = firstRight < 64 ? marks[word] & ( ~uint64_t{ 0 } << firstRight ) : 0;
	for( int w = word; ; ) {
		if( right != 0 ) {
			nearest = 64 * w + __builtin_ctzll( right ) - column;
			break;
		}
		if( ++w >= rowWords || 64 * w - column >= nearest ) {
			break;
		}
		right = marks[w];
	}
	// Left of the column.
	uint64_t left = bit > 0 ? marks[word] & ( ~uint64_t{ 0 } >> ( 64 - bit ) ) : 0;
	for( int w = word; ; ) {
		if( left != 0 ) {
			nearest = std::min( nearest, column - ( 64 * w + 63 - __builtin_clzll( left ) ) );
			break;
		}
		if( --w < 0 || column - ( 64 * w + 63 ) >= nearest ) {
			break;
		}
		left = marks[w];
	}
	return nearest;
}

int CLevelCellIndex::NearestRing( int column, int row, int bin ) const
{
	if( binMarked[static_cast<size_t>( bin )] == 0 ) {
		return -1;
	}
	// A clipped ring runs along the grid's edge through the cell itself when
	// the cell lies on that edge: then the cell competes on the first ring.
	int nearest = IsOnEdge( column, row ) && Has( row * columns + column, bin ) ? 1 : INT_MAX;
	// Rows dy away hold no cell nearer than dy.
	for( int dy = 0; dy < nearest; dy++ ) {
		const int above = row - dy;
		const int below = row + dy;
		if( above < 0 && below >= rows ) {
			break;
		}
		for( const int y : { above, below } ) {
			if( y >= 0 && y < rows && RowMarked( bin, y ) ) {
				const int dx = NearestInRow( RowBits( bin, y ), column, dy == 0 );
				if( dx != INT_MAX ) {
					nearest = std::min( nearest, std::max( dy, dx ) );
				}
			}
			if( dy == 0 ) {
				break;
			}
		}
	}
	return nearest == INT_MAX ? -1 : nearest;
}

int64_t CLevelCellIndex::RingRank( int x, int y, int left, int right, int top, int bottom )
{
	// The top and bottom rows column by column, each column's top cell
	// first; then the rows in between, each row's left cell first.
	if( y == top ) {
		return 2 * ( int64_t{ x } - left );
	}
	if( y == bottom ) {
		return 2 * ( int64_t{ x } - left ) + 1;
	}
	return 2 * ( int64_t{ right } - left + 1 ) + 2 * ( int64_t{ y } - top - 1 ) + ( x == left ? 0 : 1 );
}

} // namespace Image
