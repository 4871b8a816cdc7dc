// The threshold map of the main binarizer: built from the mean levels of the
// nearby text edges through sliding column windows, its undecided points
// filled from the cells' level threshold tables (after the smooth background,
// MainBinarizerBackground.cpp), its gaps interpolated along the rows and from
// neighbouring rows, and lifted under two-sided edges.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationRows.h"
#include "image/binarization/SlidingColumnWindow.h"

#include <algorithm>

namespace Image {

namespace {

// Margins of the windows: text edges and doubtful objects within 8 pixels
// decide a point; pixels within one column of a text edge stay out of the
// cell tables.
constexpr int DecidingMargin = 8;
constexpr int TextEdgeMargin = 1;
constexpr int MeanScaleShift = 12;
constexpr int64_t MeanRounding = 2048;
// Gaps of the map rows up to this long are interpolated, longer ones copied.
constexpr int MaxInterpolatedGap = 64;
constexpr int SeedBandRows = 16;
// Bins around a point's level that take the value found for it.
constexpr int FilledBinReach = 2;
// Cells this far apart (squared distance of their centres) share what one
// lends the other with the lender's own table.
constexpr int64_t FarCellDistance = 20481;
constexpr int NearestCellsWanted = 4;

using Table = CLevelThresholdTable;

// The rings around a cell, clipped to the grid: visit( cell ) for the border
// cells of ring k in order (top and bottom row by column, then left and right
// column by row); answers whether the ring covers the whole grid.
template<class TVisit>
bool VisitRing( int columns, int rows, int c, int r, int k, TVisit&& visit )
{
	const int left = std::max( c - k, 0 );
	const int right = std::min( columns, c + k + 1 ) - 1;
	const int top = std::max( r - k, 0 );
	const int bottom = std::min( rows, r + k + 1 ) - 1;
	for( int x = left; x <= right; x++ ) {
		visit( top * columns + x );
		visit( bottom * columns + x );
	}
	for( int y = top + 1; y < bottom; y++ ) {
		visit( y * columns + left );
		visit( y * columns + right );
	}
	return left == 0 && top == 0 && right == columns - 1 && bottom == rows - 1;
}

// The straight line over the zero run [start, end), closed on the right;
// a run from the row's start takes the point at end.
void InterpolateGap( uint8_t* row, int start, int end )
{
	if( start == 0 ) {
		std::fill( row, row + end, row[end] );
		return;
	}
	const int64_t a = row[start - 1];
	const int64_t b = row[end];
	const int64_t step = ( b - a ) * 32768 / ( end - start + 1 );
	for( int k = 1; k <= end - start; k++ ) {
		row[start + k - 1] = static_cast<uint8_t>( ( a * 32768 + k * step + 16384 ) >> 15 );
	}
}

// Hands every zero run [start, end) of the row to fill( start, end ).
template<class TFill>
void ForEachZeroRun( uint8_t* row, int width, TFill&& fill )
{
	for( int x = 0; x < width; ) {
		if( row[x] != 0 ) {
			x++;
			continue;
		}
		const int start = x;
		while( x < width && row[x] == 0 ) {
			x++;
		}
		fill( start, x );
	}
}

// The horizontal phase of a band row; whether the row has no zero left.
bool FillRowGaps( uint8_t* row, int width )
{
	bool filled = true;
	ForEachZeroRun( row, width, [&]( int start, int end ) {
		const int length = end - start;
		if( end < width ) {
			if( length <= MaxInterpolatedGap ) {
				InterpolateGap( row, start, end );
			} else {
				filled = false;
			}
		} else if( start > 0 && length <= MaxInterpolatedGap ) {
			std::fill( row + start, row + end, row[start - 1] );
		} else {
			filled = false;
		}
	} );
	return filled;
}

// The vertical phase of a band: every column's zero runs from the points
// above and below. -1 when a column is all zero, else the first row
// without zeros (or -1).
int FillBandColumns( CThresholdMap& map, int first, int rows )
{
	for( int x = 0; x < map.Width; x++ ) {
		const auto at = [&]( int i ) -> uint8_t& { return map.Row( first + i )[x]; };
		for( int i = 0; i < rows; ) {
			if( at( i ) != 0 ) {
				i++;
				continue;
			}
			const int start = i;
			while( i < rows && at( i ) == 0 ) {
				i++;
			}
			if( start == 0 && i == rows ) {
				return -1;
			}
			if( start == 0 ) {
				for( int k = 0; k < i; k++ ) {
					at( k ) = at( i );
				}
			} else if( i == rows ) {
				for( int k = start; k < rows; k++ ) {
					at( k ) = at( start - 1 );
				}
			} else {
				const int64_t a = at( start - 1 );
				const int64_t b = at( i );
				const int64_t step = ( b - a ) * 32768 / ( i - start + 1 );
				for( int k = 1; k <= i - start; k++ ) {
					at( start + k - 1 ) = static_cast<uint8_t>( ( a * 32768 + k * step + 16384 ) >> 15 );
				}
			}
		}
	}
	for( int i = 0; i < rows; i++ ) {
		const uint8_t* row = map.Row( first + i );
		if( std::find( row, row + map.Width, 0 ) == row + map.Width ) {
			return i;
		}
	}
	return -1;
}

// The first row of a band of map rows that can seed the filling, its gaps
// closed; -1 when none. Rows changed on the way stay changed.
int FillBandGaps( CThresholdMap& map, int first, int rows )
{
	for( int i = 0; i < rows; i++ ) {
		if( FillRowGaps( map.Row( first + i ), map.Width ) ) {
			return i;
		}
	}
	return FillBandColumns( map, first, rows );
}

int FindSeedRow( CThresholdMap& map )
{
	for( int first = 0; first < map.Height; first += SeedBandRows ) {
		const int index = FillBandGaps( map, first, std::min( SeedBandRows, map.Height - first ) );
		if( index >= 0 ) {
			return first + index;
		}
	}
	return -1;
}

// The first row that is not all zero, its gaps closed whatever their length.
int FindFirstFilledRow( CThresholdMap& map )
{
	for( int y = 0; y < map.Height; y++ ) {
		uint8_t* row = map.Row( y );
		if( std::find_if( row, row + map.Width, []( uint8_t point ) { return point != 0; } ) == row + map.Width ) {
			continue;
		}
		ForEachZeroRun( row, map.Width, [&]( int start, int end ) {
			if( end < map.Width ) {
				InterpolateGap( row, start, end );
			} else {
				std::fill( row + start, row + end, row[start - 1] );
			}
		} );
		return y;
	}
	return -1;
}

// Short gaps of row along the row, long ones and open ends from the neighbour.
void FillRowFromNeighbour( const uint8_t* neighbour, uint8_t* row, int width )
{
	ForEachZeroRun( row, width, [&]( int start, int end ) {
		const int length = end - start;
		if( end < width && length <= MaxInterpolatedGap ) {
			InterpolateGap( row, start, end );
		} else if( end == width && start > 0 && length <= MaxInterpolatedGap ) {
			std::fill( row + start, row + end, row[start - 1] );
		} else {
			std::copy( neighbour + start, neighbour + end, row + start );
		}
	} );
}

} // namespace

bool FillMapGaps( CThresholdMap& map )
{
	int seed = FindSeedRow( map );
	if( seed < 0 ) {
		seed = FindFirstFilledRow( map );
	}
	if( seed < 0 ) {
		return false;
	}
	for( int y = seed - 1; y >= 0; y-- ) {
		FillRowFromNeighbour( map.Row( y + 1 ), map.Row( y ), map.Width );
	}
	for( int y = seed + 1; y < map.Height; y++ ) {
		FillRowFromNeighbour( map.Row( y - 1 ), map.Row( y ), map.Width );
	}
	return true;
}

CThresholdMap CMainBinarizer::BuildThresholdMap( IImage* smoothed )
{
	const int width = workSize.cx;
	const int height = workSize.cy;
	CThresholdMap map( mapWidth, mapHeight, CThresholdMap::Undecided );
	CSlidingColumnWindow textEdges( edgeObjects, width, height, 2, DecidingMargin, true );
	CSlidingColumnWindow doubtful( edgeObjects, width, height, 1, DecidingMargin, false );
	CSlidingColumnWindow nearTextEdges( edgeObjects, width, height, 2, TextEdgeMargin, false );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	// Columns of the row under rejected objects.
	Twk::CArray<uint8_t> rejected( static_cast<size_t>( width ) + 1, 0 );
	for( int y = 0; y < height; y += 2 ) {
		textEdges.MoveTo( y );
		doubtful.MoveTo( y );
		nearTextEdges.MoveTo( y );
		const int32_t* textCounts = textEdges.Counts();
		const int64_t* textSums = textEdges.Sums();
		const int32_t* doubtfulCounts = doubtful.Counts();
		const int32_t* nearCounts = nearTextEdges.Counts();
		const CEdgeObjectEntry* const entries = edgeObjects.RowStarts[static_cast<size_t>( y )];
		for( const CEdgeObjectEntry* entry = entries; !IsTerminator( entry->Run ); entry++ ) {
			if( entry->Owner->Class == 0 ) {
				std::fill( rejected.begin() + entry->Run.Start, rejected.begin() + entry->Run.End, 1 );
			}
		}
		const CHeldGrayLine line( *reader, y );
		const uint8_t* levels = line.Get();
		uint8_t* points = map.Row( y / 2 );
		const int cellRow = y / CellSide * gridColumns;
		for( int i = 0; i < mapWidth; i++ ) {
			const int x0 = 2 * i;
			// The point's second column, when the page has one.
			const int x1 = std::min( x0 + 1, width - 1 );
			// The mean level of the text edges near the point's columns, the
			// second column's when both have one; no threshold on rejected
			// objects, nor near doubtful ones.
			int v = CThresholdMap::Undecided;
			const int deciding = textCounts[x1] > 0 ? x1 : textCounts[x0] > 0 ? x0 : -1;
			if( deciding >= 0 ) {
				const int64_t mean = ( ( textSums[deciding] + MeanRounding ) >> MeanScaleShift ) / textCounts[deciding];
				v = static_cast<int>( std::min<int64_t>( mean, 255 ) );
			}
			if( rejected[x0] != 0 || rejected[x1] != 0 || doubtfulCounts[x0] > 0 || doubtfulCounts[x1] > 0 ) {
				v = CThresholdMap::Unknown;
			}
			points[i] = static_cast<uint8_t>( v );
			if( v == CThresholdMap::Unknown || v == CThresholdMap::Undecided ) {
				continue;
			}
			// Which threshold goes with which level, away from the text edges.
			for( int x = x0; x <= x1; x++ ) {
				if( nearCounts[x] != 0 ) {
					continue;
				}
				const int p = levels[x];
				CLevelThresholdCell& cell = cellTables[static_cast<size_t>( cellRow + x / CellSide )];
				Table& table = p <= v ? cell.First : cell.Second;
				table.Values[Table::Bin( p )] += v;
				table.Counts[Table::Bin( p )] += 1;
			}
		}
		for( const CEdgeObjectEntry* entry = entries; !IsTerminator( entry->Run ); entry++ ) {
			std::fill( rejected.begin() + entry->Run.Start, rejected.begin() + entry->Run.End, 0 );
		}
	}
	return map;
}

void CMainBinarizer::CompleteCellTables()
{
	for( CLevelThresholdCell& cell : cellTables ) {
		cell.FinalizeCell();
	}
	if( gridColumns < 2 ) {
		return;
	}
	// Every cell adopts from its neighbours as they were after finalizing.
	const Twk::CArray<CLevelThresholdCell> finalized = cellTables;
	for( int r = 0; r < gridRows; r++ ) {
		for( int c = 0; c < gridColumns; c++ ) {
			const size_t index = static_cast<size_t>( r * gridColumns + c );
			if( c > 0 ) {
				cellTables[index].First.AdoptStrongerLevels( finalized[index - 1].First );
			}
			if( c + 1 < gridColumns ) {
				cellTables[index].First.AdoptStrongerLevels( finalized[index + 1].First );
			}
		}
	}
}

int CMainBinarizer::FindNearestLevelCell( int column, int row, int level, const Twk::CArray<uint8_t>& empty ) const
{
	const int bin = Table::Bin( level );
	for( int k = 1;; k++ ) {
		int best = -1;
		const bool whole = VisitRing( gridColumns, gridRows, column, row, k, [&]( int cell ) {
			const int32_t count = cellTables[static_cast<size_t>( cell )].First.Counts[bin];
			if( empty[static_cast<size_t>( cell )] == 0 && count > 0 &&
				( best < 0 || count > cellTables[static_cast<size_t>( best )].First.Counts[bin] ) ) {
				best = cell;
			}
		} );
		if( best >= 0 || whole ) {
			return best;
		}
	}
}

void CMainBinarizer::CollectNearestCells( int column, int row, const Twk::CArray<uint8_t>& empty, Twk::CArray<int>& cells ) const
{
	cells.clear();
	for( int k = 1;; k++ ) {
		const bool whole = VisitRing( gridColumns, gridRows, column, row, k, [&]( int cell ) {
			if( empty[static_cast<size_t>( cell )] == 0 ) {
				cells.push_back( cell );
			}
		} );
		if( static_cast<int>( cells.size() ) >= NearestCellsWanted || whole ) {
			return;
		}
	}
}

void CMainBinarizer::FillCellPoints( int cell, Table& table, const uint8_t* levels, uint8_t* points, Twk::CArray<uint8_t>& empty )
{
	const Twk::CRect& rect = cellRects[static_cast<size_t>( cell )];
	const int column = cell % gridColumns;
	const int row = cell / gridColumns;
	Twk::CArray<int> nearest;
	for( int x = rect.left; x < rect.right; x += 2 ) {
		uint8_t& point = points[x / 2];
		if( point != CThresholdMap::Undecided ) {
			continue;
		}
		const int p = levels[x];
		const int b = Table::Bin( p );
		if( table.Counts[b] != 0 ) {
			point = static_cast<uint8_t>( table.Values[b] );
			continue;
		}
		const int lo = std::max( b - FilledBinReach, 0 );
		const int hi = std::min( b + FilledBinReach, Table::BinCount - 1 );
		const int lender = FindNearestLevelCell( column, row, p, empty );
		if( lender < 0 ) {
			// No cell knows this level: the nearest cells' levels, and the
			// nearest known bin to it.
			CollectNearestCells( column, row, empty, nearest );
			for( const int other : nearest ) {
				table.AdoptStrongerLevels( cellTables[static_cast<size_t>( other )].First );
			}
			int below = b;
			while( below >= 0 && table.Counts[below] <= 0 ) {
				below--;
			}
			int above = b;
			while( above < Table::BinCount && table.Counts[above] <= 0 ) {
				above++;
			}
			int found = -1;
			if( below >= 0 && ( above == Table::BinCount || b - below < above - b ) ) {
				found = below;
			} else if( above < Table::BinCount ) {
				found = above;
			}
			if( found < 0 ) {
				point = CThresholdMap::Unknown;
				continue;
			}
			const int32_t v = table.Values[found];
			for( int i = lo; i <= hi; i++ ) {
				if( table.Counts[i] < 1 ) {
					table.Values[i] = v;
					table.Counts[i] = 1;
				}
			}
			point = static_cast<uint8_t>( v );
			continue;
		}
		const Table& lent = cellTables[static_cast<size_t>( lender )].First;
		const int32_t v = lent.Values[b];
		const auto borrow = [&]( Table& target ) {
			for( int i = lo; i <= hi; i++ ) {
				if( target.Counts[i] < lent.Counts[i] ) {
					target.Values[i] = lent.Values[i];
					target.Counts[i] = lent.Counts[i];
				}
				if( target.Counts[i] == 0 ) {
					target.Values[i] = v;
					target.Counts[i] = 1;
				}
			}
		};
		borrow( table );
		const Twk::CRect& far = cellRects[static_cast<size_t>( lender )];
		const int64_t dx = ( int64_t{ rect.left } + rect.right ) - ( int64_t{ far.left } + far.right );
		const int64_t dy = ( int64_t{ rect.top } + rect.bottom ) - ( int64_t{ far.top } + far.bottom );
		// Centres are half the sums: the squared distance is a quarter.
		if( dx * dx + dy * dy >= 4 * FarCellDistance ) {
			Table& own = cellTables[static_cast<size_t>( cell )].First;
			borrow( own );
			empty[static_cast<size_t>( cell )] = own.IsEmpty() ? 1 : 0;
		}
		point = static_cast<uint8_t>( v );
	}
}

void CMainBinarizer::FillMapFromCells( IImage* smoothed, bool fewGrayLevels, CThresholdMap& map )
{
	Twk::CArray<uint8_t> empty( cellTables.size() );
	for( size_t i = 0; i < cellTables.size(); i++ ) {
		empty[i] = cellTables[i].First.IsEmpty() ? 1 : 0;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	for( int r = 0; r < gridRows; r++ ) {
		const Twk::CRect& first = cellRects[static_cast<size_t>( r * gridColumns )];
		for( int y = first.top; y < first.bottom; y += 2 ) {
			const CHeldGrayLine line( *reader, y );
			uint8_t* points = map.Row( y / 2 );
			for( int c = 0; c < gridColumns; c++ ) {
				const int cell = r * gridColumns + c;
				if( fewGrayLevels ) {
					FillCellPoints( cell, cellTables[static_cast<size_t>( cell )].First, line.Get(), points, empty );
				} else {
					// What one row of points lends the cell is dropped after it.
					Table copy = cellTables[static_cast<size_t>( cell )].First;
					FillCellPoints( cell, copy, line.Get(), points, empty );
				}
			}
		}
	}
}

void CMainBinarizer::RaiseMapAtTwoSidedEdges( CThresholdMap& map ) const
{
	const int width = workSize.cx;
	for( int y = 0; y < workSize.cy; y++ ) {
		const int r = y / 2;
		const int neighbour = y % 2 == 0 ? r - 1 : r + 1;
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const CEdgeObject& object = *entry->Owner;
			if( object.BinarizerDecision != 1 ) {
				continue;
			}
			const int t = std::clamp( ( object.MeanLevel + 2048 ) >> 12, 0, 255 );
			const int x0 = std::max( entry->Run.Start - 1, 0 );
			const int x1 = std::min( entry->Run.End + 1, width );
			const int first = x0 / 2;
			const int last = std::min( x0 / 2 + ( x1 - x0 - 1 ) / 2, map.Width - 1 );
			for( const int mapRow : { r, neighbour } ) {
				if( mapRow < 0 || mapRow >= map.Height ) {
					continue;
				}
				uint8_t* points = map.Row( mapRow );
				for( int i = first; i <= last; i++ ) {
					points[i] = std::max( points[i], static_cast<uint8_t>( t ) );
				}
			}
		}
	}
}

} // namespace Image
