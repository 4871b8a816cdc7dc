// The sliding column window: the changes of the count (and sum) from column
// to column, summed up into one count (and sum) per column when asked for;
// each row's changes are kept while it is in the window, so that leaving
// takes them back without reading the row again.
#include "image/binarization/SlidingColumnWindow.h"

#include "image/toolkit/EdgeObjects.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

// Counts, for each column, the strokes of one object class near the current row by means of a
// difference array: a widened stroke adds 1 where it starts and takes 1 away one past its end, and
// a running sum turns this into counts. The constructor enters the rows around row 0; MoveTo then
// only goes down, undoing the row that leaves from its record in a ring and entering the next one.
// Counts and Sums share one lazy summation, guarded by the summed flag.
CSlidingColumnWindow::CSlidingColumnWindow( const CEdgeObjectTree& objects, int width, int height, int objectClass, int margin,
	bool withValues ) :
	objects( objects ),
	width( width ),
	height( height ),
	objectClass( objectClass ),
	margin( margin ),
	withValues( withValues ),
	countChanges( static_cast<size_t>( std::max( width, 0 ) ) + 1, 0 ),
	sumChanges( withValues ? static_cast<size_t>( std::max( width, 0 ) ) + 1 : 0, 0 ),
	counts( static_cast<size_t>( std::max( width, 0 ) ), 0 ),
	sums( withValues ? static_cast<size_t>( std::max( width, 0 ) ) : 0, 0 ),
	rowChanges( static_cast<size_t>( 2 * std::max( margin, 0 ) + 2 ) )
{
	TWK_ASSERT( width > 0 && height > 0 && margin >= 0 );
	TWK_ASSERT( objects.RowStarts.size() == static_cast<size_t>( height ) );
	// Indices above the image are clamped in AddRow: with margin 2, row 0 is entered for -2, -1
	// and 0.
	for( int y = -margin; y <= margin; y++ ) {
		AddRow( y );
	}
}

void CSlidingColumnWindow::MoveTo( int y )
{
	TWK_ASSERT( y >= row && y < height );
	for( ; row < y; row++ ) {
		// The ring has 2 * margin + 2 slots, one more than the window has rows, so the leaving and
		// the entering row never share a slot.
		RemoveRow( row - margin );
		AddRow( row + margin + 1 );
	}
}

const int32_t* CSlidingColumnWindow::Counts()
{
	SumUp();
	return counts.data();
}

const int64_t* CSlidingColumnWindow::Sums()
{
	SumUp();
	return withValues ? sums.data() : nullptr;
}

void CSlidingColumnWindow::SumUp()
{
	if( summed ) {
		return;
	}
	// A stroke [2, 4) with margin 1 becomes [1, 5): +1 at 1 and -1 at 5 give the counts 0, 1, 1,
	// 1, 1, 0 for six columns.
	int32_t count = 0;
	for( int x = 0; x < width; x++ ) {
		count += countChanges[static_cast<size_t>( x )];
		counts[static_cast<size_t>( x )] = count;
	}
	if( withValues ) {
		int64_t sum = 0;
		for( int x = 0; x < width; x++ ) {
			sum += sumChanges[static_cast<size_t>( x )];
			sums[static_cast<size_t>( x )] = sum;
		}
	}
	summed = true;
}

Twk::CArray<CSlidingColumnWindow::CRowChange>& CSlidingColumnWindow::ChangesOfRow( int y )
{
	const int ring = static_cast<int>( rowChanges.size() );
	// The remainder of a negative y is negative in C++, hence the second step: with 4 slots, -1
	// goes to slot 3.
	return rowChanges[static_cast<size_t>( ( y % ring + ring ) % ring )];
}

void CSlidingColumnWindow::AddRow( int y )
{
	Twk::CArray<CRowChange>& changes = ChangesOfRow( y );
	changes.clear();
	for( const CEdgeObjectEntry* entry = objects.RowStarts[static_cast<size_t>( std::clamp( y, 0, height - 1 ) )]; !IsTerminator( entry->Run );
		 entry++ ) {
		const CEdgeObject& object = *entry->Owner;
		if( object.Class != objectClass ) {
			continue;
		}
		const int32_t x0 = std::max( entry->Run.Start - margin, 0 );
		// A run cut at the right border ends at width, which is why the change arrays have one
		// entry more than there are columns.
		const int32_t x1 = std::min( entry->Run.End + margin, width );
		changes.push_back( { x0, x1, withValues ? int64_t{ object.MeanLevel } : 0 } );
	}
	for( const CRowChange& change : changes ) {
		countChanges[static_cast<size_t>( change.First )] += 1;
		countChanges[static_cast<size_t>( change.End )] -= 1;
		if( withValues ) {
			sumChanges[static_cast<size_t>( change.First )] += change.Value;
			sumChanges[static_cast<size_t>( change.End )] -= change.Value;
		}
	}
	// A row without strokes changes no column, so finished sums stay valid.
	summed = summed && changes.empty();
}

// May run only once per added row; the record stays in its slot until AddRow clears it for a later
// row.
void CSlidingColumnWindow::RemoveRow( int y )
{
	const Twk::CArray<CRowChange>& changes = ChangesOfRow( y );
	for( const CRowChange& change : changes ) {
		countChanges[static_cast<size_t>( change.First )] -= 1;
		countChanges[static_cast<size_t>( change.End )] += 1;
		if( withValues ) {
			sumChanges[static_cast<size_t>( change.First )] -= change.Value;
			sumChanges[static_cast<size_t>( change.End )] += change.Value;
		}
	}
	summed = summed && changes.empty();
}

} // namespace Image
