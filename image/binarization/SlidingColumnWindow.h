// The sliding column window of the binarizers' threshold stages: for one
// class of edge objects, a margin m and the current row y, how many strokes
// of objects of that class in the rows y - m to y + m (row indices clamped to
// the image, so a border row counts once for every clamped index) reach
// every column with their runs widened by m on both sides, and optionally the
// sum of those objects' mean levels. Moving down a row drops row y - m and
// adds row y + m + 1, each stroke once.
#pragma once

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

struct CEdgeObjectTree;

class CSlidingColumnWindow {
public:
	// The window at row 0 over the objects' run entries of an image of that
	// size; the objects' classes and mean levels must not change while it lives.
	CSlidingColumnWindow( const CEdgeObjectTree& objects, int width, int height, int objectClass, int margin, bool withValues );

	int Row() const { return row; }
	// Moves down to row y, at or below the current row.
	void MoveTo( int y );

	int32_t Count( int x ) const { return counts[static_cast<size_t>( x )]; }
	// The sum of MeanLevel of the counted strokes' objects (0 without values).
	int64_t Sum( int x ) const { return withValues ? sums[static_cast<size_t>( x )] : 0; }

	// Hands every maximal span [x0, x1) of columns of equal count to
	// visit( x0, x1, count ), left to right over the whole width.
	template<class TVisit>
	void ForEachSpan( TVisit&& visit ) const
	{
		int x0 = 0;
		for( int x = 1; x <= width; x++ ) {
			if( x == width || counts[static_cast<size_t>( x )] != counts[static_cast<size_t>( x0 )] ) {
				visit( x0, x, counts[static_cast<size_t>( x0 )] );
				x0 = x;
			}
		}
	}

private:
	const CEdgeObjectTree& objects;
	int width;
	int height;
	int objectClass;
	int margin;
	bool withValues;
	int row = 0;
	Twk::CArray<int32_t> counts;
	Twk::CArray<int64_t> sums;

	// Adds (sign 1) or removes (sign -1) the strokes of row y, clamped.
	void AddRow( int y, int sign );
};

} // namespace Image
