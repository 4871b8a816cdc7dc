// A vertical sweep line over rectangles: the rows are visited from the top
// down, and for each row the list of items whose rectangles cover it is
// brought up to date from start and end events sorted by row. The counts of
// contained objects and border pixels of edge objects walk it. An item is a
// type with a Twk::CRect member Rect.
#pragma once

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cstdint>

namespace Image::SweepLine {

// What a step changed: bit 0 items were removed, bit 1 items were added.
enum TStepState : int32_t {
	SS_Unchanged = 0,
	SS_Removed = 1,
	SS_Added = 2,
	SS_RemovedAndAdded = 3
};

enum TEventType : int32_t {
	ET_Start = 0, // at the item's top
	ET_End = 1    // at the item's bottom
};

template<class TItem>
struct CEvent {
	TItem* Item;
	int32_t Type;
	int32_t Row;
};

// The order of events: a's row minus b's (events of one row in no set order).
template<class TItem>
int CompareEvents( const CEvent<TItem>& a, const CEvent<TItem>& b )
{
	return a.Row - b.Row;
}

template<class TItem>
struct CState {
	// Sorted by row before the first step.
	Twk::CArray<CEvent<TItem>> Events;
	size_t Cursor = 0;
	// The items that cover the current row.
	Twk::CArray<TItem*> Active;
	// The last row stepped to; -1 before the first step.
	int Row = -1;

	// The start and end events of the item.
	void Add( TItem* item )
	{
		Events.push_back( CEvent<TItem>{ item, ET_Start, item->Rect.top } );
		Events.push_back( CEvent<TItem>{ item, ET_End, item->Rect.bottom } );
	}
	void SortEvents()
	{
		std::stable_sort( Events.begin(), Events.end(),
			[]( const CEvent<TItem>& a, const CEvent<TItem>& b ) { return CompareEvents( a, b ) < 0; } );
	}
};

// The union of two step states; internal error for a value outside 0 to 3.
inline int CombineStates( int a, int b )
{
	if( a < 0 || a > 3 || b < 0 || b > 3 ) {
		TWK_INTERNAL_ERROR( "a step state outside 0 to 3" );
	}
	return a | b;
}

// Moves the sweep line to row (at least 0): drops the items whose bottom is
// the row, then appends those that start on it.
template<class TItem>
int Step( CState<TItem>& state, int row )
{
	if( row < 0 ) {
		TWK_INTERNAL_ERROR( "a sweep step to a negative row" );
	}
	while( state.Cursor < state.Events.size() && state.Events[state.Cursor].Row < row ) {
		state.Cursor++;
	}
	int result = SS_Unchanged;
	const size_t before = state.Active.size();
	std::erase_if( state.Active, [row]( const TItem* item ) { return item->Rect.bottom == row; } );
	if( state.Active.size() != before ) {
		result |= SS_Removed;
	}
	for( size_t i = state.Cursor; i < state.Events.size() && state.Events[i].Row <= row; i++ ) {
		if( state.Events[i].Type == ET_Start ) {
			state.Active.push_back( state.Events[i].Item );
			result |= SS_Added;
		}
	}
	state.Row = row;
	return result;
}

// Steps through every row after the last one up to row (from row 0 with an
// empty list when there was none or it lies below), then sorts the active
// items by their left sides when any were added.
template<class TItem>
void AdvanceTo( CState<TItem>& state, int row )
{
	if( state.Row < 0 || state.Row > row ) {
		state.Active.clear();
		state.Cursor = 0;
		state.Row = -1;
	}
	int changes = SS_Unchanged;
	for( int y = state.Row + 1; y <= row; y++ ) {
		changes = CombineStates( changes, Step( state, y ) );
	}
	if( ( changes & SS_Added ) != 0 ) {
		std::stable_sort( state.Active.begin(), state.Active.end(), []( const TItem* a, const TItem* b ) { return a->Rect.left < b->Rect.left; } );
	}
}

} // namespace Image::SweepLine
