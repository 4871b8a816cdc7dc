// The sliding column window of the binarizers' threshold stages: for one
// class of edge objects, a margin m and the current row y, how many strokes
// of objects of that class in the rows y - m to y + m (row indices clamped to
// the image, so a border row counts once for every clamped index) reach
// every column with their runs widened by m on both sides, and optionally the
// sum of those objects' mean levels. Moving down a row drops row y - m and
// adds row y + m + 1, each stroke as two changes (at the start and the end of
// its widened run); the columns' counts are summed up from the changes when
// they are asked for.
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

	// The count of every column of the current row.
	const int32_t* Counts();
	// The changes of the count (and sum) from column x - 1 to column x, for
	// callers that sum them up as they walk the row (width + 1 entries).
	const int32_t* CountChanges() const { return countChanges.data(); }
	const int64_t* SumChanges() const { return withValues ? sumChanges.data() : nullptr; }
	// The sum of MeanLevel of the counted strokes' objects in every column
	// (null without values).
	const int64_t* Sums();

	// Hands every maximal span [x0, x1) of columns of equal count to
	// visit( x0, x1, count ), left to right over the whole width.
	template<class TVisit>
	void ForEachSpan( TVisit&& visit )
	{
		const int32_t* count = Counts();
		int x0 = 0;
		for( int x = 1; x <= width; x++ ) {
			if( x == width || count[x] != count[x0] ) {
				visit( x0, x, count[x0] );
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
	// Changes of the count (and sum) from column x - 1 to column x.
	Twk::CArray<int32_t> countChanges;
	Twk::CArray<int64_t> sumChanges;
	Twk::CArray<int32_t> counts;
	Twk::CArray<int64_t> sums;
	bool summed = false;
	// The changes each row of the window made, by its row index (before
	// clamping) modulo the ring's size, to be taken back when it leaves.
	struct CRowChange {
		int32_t First;
		int32_t End;
		int64_t Value;
	};
	Twk::CArray<Twk::CArray<CRowChange>> rowChanges;

	// Adds the strokes of row y (clamped), or removes those that row y added.
	void AddRow( int y );
	void RemoveRow( int y );
	Twk::CArray<CRowChange>& ChangesOfRow( int y );
	void SumUp();
};

} // namespace Image
