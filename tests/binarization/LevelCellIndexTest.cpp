// The index of the cells that hold a gray level against the plain walk over
// the rings of cells: seeded grids of every shape, sparse and dense marks,
// tied counts, and marks added while the grid is searched.
#include "image/binarization/LevelCellIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Image::CLevelCellIndex;
using Image::CLevelThresholdTable;

// The walk as the binarizer's map filling describes it: rings clipped to the
// grid, top and bottom rows by column, then left and right columns by row;
// the largest count of the first ring with a candidate, the first visited on
// ties; -1 once a ring without one covers the grid.
int RingWalk( int columns, int rows, int c, int r, const std::vector<int>& counts )
{
	for( int k = 1;; k++ ) {
		const int left = std::max( c - k, 0 );
		const int right = std::min( columns, c + k + 1 ) - 1;
		const int top = std::max( r - k, 0 );
		const int bottom = std::min( rows, r + k + 1 ) - 1;
		int best = -1;
		const auto visit = [&]( int cell ) {
			if( counts[static_cast<size_t>( cell )] > 0 && ( best < 0 || counts[static_cast<size_t>( cell )] > counts[static_cast<size_t>( best )] ) ) {
				best = cell;
			}
		};
		for( int x = left; x <= right; x++ ) {
			visit( top * columns + x );
			visit( bottom * columns + x );
		}
		for( int y = top + 1; y < bottom; y++ ) {
			visit( y * columns + left );
			visit( y * columns + right );
		}
		if( best >= 0 || ( left == 0 && top == 0 && right == columns - 1 && bottom == rows - 1 ) ) {
			return best;
		}
	}
}

CLevelThresholdTable TableWith( int bin, int count )
{
	CLevelThresholdTable table;
	table.Clear();
	table.Counts[bin] = count;
	return table;
}

struct CGridCase {
	int Columns;
	int Rows;
	// The share of cells marked, in percent.
	int Density;
	// Counts are drawn from 1 to this; small values make ties.
	int MaxCount;
};

class LevelCellIndexTest : public ::testing::TestWithParam<CGridCase> {
};

TEST_P( LevelCellIndexTest, AnswersAsTheRingWalk )
{
	const CGridCase grid = GetParam();
	std::mt19937 random( static_cast<unsigned>( grid.Columns * 1000 + grid.Rows * 10 + grid.Density ) );
	const int bin = 17;
	const int cells = grid.Columns * grid.Rows;
	std::vector<int> counts( static_cast<size_t>( cells ), 0 );
	CLevelCellIndex index;
	index.Reset( grid.Columns, grid.Rows );
	// Marks arrive in rounds, as the map filling adds them; every cell is
	// asked after each round.
	for( int round = 0; round < 4; round++ ) {
		for( int cell = 0; cell < cells; cell++ ) {
			if( static_cast<int>( random() % 400 ) < grid.Density ) {
				counts[static_cast<size_t>( cell )] = std::max( counts[static_cast<size_t>( cell )], 1 + static_cast<int>( random() % grid.MaxCount ) );
				index.Add( cell, TableWith( bin, counts[static_cast<size_t>( cell )] ) );
			}
		}
		for( int r = 0; r < grid.Rows; r++ ) {
			for( int c = 0; c < grid.Columns; c++ ) {
				const int found = index.FindNearest( c, r, bin, [&]( int cell ) { return counts[static_cast<size_t>( cell )]; } );
				ASSERT_EQ( found, RingWalk( grid.Columns, grid.Rows, c, r, counts ) )
					<< grid.Columns << " x " << grid.Rows << ", round " << round << ", cell (" << c << ", " << r << ")";
				// Another bin knows nothing.
				ASSERT_EQ( index.FindNearest( c, r, bin + 1, [&]( int ) { return 1; } ), -1 );
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P( Grids, LevelCellIndexTest,
	::testing::Values( CGridCase{ 1, 1, 200, 3 }, CGridCase{ 1, 9, 60, 2 }, CGridCase{ 9, 1, 60, 2 }, CGridCase{ 2, 2, 100, 1 },
		CGridCase{ 3, 3, 40, 2 }, CGridCase{ 7, 5, 20, 3 }, CGridCase{ 39, 55, 4, 2 }, CGridCase{ 39, 55, 100, 50 }, CGridCase{ 70, 6, 3, 2 },
		CGridCase{ 130, 9, 2, 4 }, CGridCase{ 129, 3, 1, 1 }, CGridCase{ 64, 64, 1, 2 } ) );

// The cell itself counts only where a clipped ring runs through it: on the
// grid's edge, on the first ring beside its neighbours; inside, never.
TEST( LevelCellIndexSelfTest, TheCellItselfOnlyOnTheGridsEdge )
{
	CLevelCellIndex index;
	index.Reset( 5, 5 );
	std::vector<int> counts( 25, 0 );
	const auto countOf = [&]( int cell ) { return counts[static_cast<size_t>( cell )]; };
	// Inside: the cell alone is never found.
	counts[12] = 9;
	index.Add( 12, TableWith( 3, 9 ) );
	EXPECT_EQ( index.FindNearest( 2, 2, 3, countOf ), -1 );
	// On the top edge: found on ring 1, ahead of a weaker neighbour, behind
	// a stronger one.
	counts[2] = 5;
	index.Add( 2, TableWith( 3, 5 ) );
	counts[3] = 4;
	index.Add( 3, TableWith( 3, 4 ) );
	EXPECT_EQ( index.FindNearest( 2, 0, 3, countOf ), 2 );
	counts[1] = 6;
	index.Add( 1, TableWith( 3, 6 ) );
	EXPECT_EQ( index.FindNearest( 2, 0, 3, countOf ), 1 );
}

} // namespace
