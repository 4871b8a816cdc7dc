// Array helpers of the polygon algorithms: rotation, reversal of a range and a
// sort of keys that carries a companion array along.
#pragma once

#include "framework/Errors.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace Drennix {

// Element count of a standard container, a built-in array or an array with Size().
template<class TArray>
int ArraySize( const TArray& array )
{
	if constexpr( requires { array.Size(); } ) {
		return static_cast<int>( array.Size() );
	} else {
		return static_cast<int>( std::size( array ) );
	}
}

// Reverses the elements in [from, to).
template<class TArray>
void ReverseArray( TArray& array, int from, int to )
{
	TWK_ASSERT( 0 <= from && from <= to && to <= ArraySize( array ) );
	for( int i = from, j = to - 1; i < j; i++, j-- ) {
		std::swap( array[i], array[j] );
	}
}

// Rotates left by k mod size: element k mod size becomes element 0.
template<class TArray>
void RotateArray( TArray& array, int k )
{
	const int size = ArraySize( array );
	TWK_ASSERT( k >= 0 && size > 0 );
	const int s = k % size;
	ReverseArray( array, 0, s );
	ReverseArray( array, s, size );
	ReverseArray( array, 0, size );
}

inline constexpr int SmallSortSize = 16;

// Sorts the keys ascending (stably) and moves the companion's elements the
// same way.
template<class TKeys, class TCompanion>
void SortByKeys( TKeys& keys, TCompanion& companion )
{
	const int size = ArraySize( keys );
	TWK_ASSERT( size == ArraySize( companion ) );
	if( size <= SmallSortSize ) {
		for( int i = 1; i < size; i++ ) {
			for( int j = i; j > 0 && keys[j] < keys[j - 1]; j-- ) {
				std::swap( keys[j], keys[j - 1] );
				std::swap( companion[j], companion[j - 1] );
			}
		}
		return;
	}
	std::vector<int> order( size );
	std::iota( order.begin(), order.end(), 0 );
	std::stable_sort( order.begin(), order.end(), [&keys]( int a, int b ) { return keys[a] < keys[b]; } );
	std::vector<std::decay_t<decltype( keys[0] )>> sortedKeys;
	std::vector<std::decay_t<decltype( companion[0] )>> sortedCompanion;
	sortedKeys.reserve( size );
	sortedCompanion.reserve( size );
	for( const int index : order ) {
		sortedKeys.push_back( keys[index] );
		sortedCompanion.push_back( companion[index] );
	}
	for( int i = 0; i < size; i++ ) {
		keys[i] = sortedKeys[i];
		companion[i] = sortedCompanion[i];
	}
}

} // namespace Drennix
