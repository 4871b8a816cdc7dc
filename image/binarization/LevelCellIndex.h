// Which cells of the main binarizer's grid hold a gray level: per bin of the
// cells' first tables, a bit per cell that is set while the cell is not
// marked empty and its count of the bin is positive. The search for the
// nearest cell that knows a level answers from it what the walk over the
// rings of cells around a cell answers, without visiting the rings.
#pragma once

#include "image/binarization/LevelThresholdTable.h"

#include "framework/Containers.h"

#include <algorithm>
#include <cstdint>

namespace Image {

class CLevelCellIndex {
public:
	// An index of no cell of a grid of the size.
	void Reset( int columns, int rows );

	// Marks the bins of the cell's table with a positive count; bits once
	// set stay (the tables' counts only grow while the map is filled).
	void Add( int cell, const CLevelThresholdTable& table );
	bool Has( int cell, int bin ) const;

	// The cell that the ring walk around (column, row) finds first with a
	// positive count of the bin: the rings k = 1, 2 ... clipped to the grid,
	// each visited along its top and bottom rows column by column, then its
	// left and right columns row by row; the largest count of the first ring
	// that holds one wins, the first visited on ties; -1 when no ring does.
	// countOf( cell ) gives a marked cell's count of the bin.
	template<class TCountOf>
	int FindNearest( int column, int row, int bin, TCountOf&& countOf ) const;

private:
	int columns = 0;
	int rows = 0;
	int rowWords = 0;
	// Per bin and row, the bits of the row's cells, and whether any is set.
	Twk::CArray<uint64_t> bits;
	Twk::CArray<uint8_t> rowMarked;
	Twk::CArray<int32_t> binMarked;

	const uint64_t* RowBits( int bin, int row ) const
	{
		return bits.data() + ( static_cast<size_t>( bin ) * static_cast<size_t>( rows ) + static_cast<size_t>( row ) ) * static_cast<size_t>( rowWords );
	}
	bool RowMarked( int bin, int row ) const { return rowMarked[static_cast<size_t>( bin ) * static_cast<size_t>( rows ) + static_cast<size_t>( row )] != 0; }
	bool IsOnEdge( int column, int row ) const { return column == 0 || row == 0 || column == columns - 1 || row == rows - 1; }
	// The first ring around the cell that runs through a marked cell; -1
	// when none does.
	int NearestRing( int column, int row, int bin ) const;
	// The distance from column to the nearest marked column of the row,
	// the column itself left out when skipSelf; INT_MAX for none.
	int NearestInRow( const uint64_t* marks, int column, bool skipSelf ) const;
	// The order in which the walk visits cell (x, y) of the border of the
	// ring with these sides.
	static int64_t RingRank( int x, int y, int left, int right, int top, int bottom );
};

template<class TCountOf>
int CLevelCellIndex::FindNearest( int column, int row, int bin, TCountOf&& countOf ) const
{
	const int k = NearestRing( column, row, bin );
	if( k < 0 ) {
		return -1;
	}
	const int left = std::max( column - k, 0 );
	const int right = std::min( columns - 1, column + k );
	const int top = std::max( row - k, 0 );
	const int bottom = std::min( rows - 1, row + k );
	int best = -1;
	int32_t bestCount = 0;
	int64_t bestRank = 0;
	const auto consider = [&]( int x, int y ) {
		const int cell = y * columns + x;
		const int32_t count = countOf( cell );
		const int64_t rank = RingRank( x, y, left, right, top, bottom );
		if( best < 0 || count > bestCount || ( count == bestCount && rank < bestRank ) ) {
			best = cell;
			bestCount = count;
			bestRank = rank;
		}
	};
	// The marked cells at distance k: in the whole rows k above and below,
	// in the two columns k to the sides in between, and the cell itself on
	// the first ring when that runs through it.
	for( const int y : { row - k, row + k } ) {
		if( y < 0 || y >= rows || !RowMarked( bin, y ) ) {
			continue;
		}
		const uint64_t* marks = RowBits( bin, y );
		for( int x = left; x <= right; x++ ) {
			if( ( marks[x / 64] >> ( x % 64 ) & 1 ) != 0 ) {
				consider( x, y );
			}
		}
	}
	for( int y = std::max( row - k + 1, 0 ); y <= std::min( row + k - 1, rows - 1 ); y++ ) {
		for( const int x : { column - k, column + k } ) {
			if( x >= 0 && x < columns && Has( y * columns + x, bin ) ) {
				consider( x, y );
			}
		}
	}
	if( k == 1 && IsOnEdge( column, row ) && Has( row * columns + column, bin ) ) {
		consider( column, row );
	}
	return best;
}

} // namespace Image
