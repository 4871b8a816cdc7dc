// The level threshold tables of the main binarizer's cells.
#include "image/binarization/LevelThresholdTable.h"

#include <algorithm>
#include <iterator>

namespace Image {

namespace {

// A bin holds a threshold only when one side has more than this many times
// the other side's pixels.
constexpr int64_t DominanceFactor = 10;
// Bins of fewer pixels are dropped.
constexpr int32_t MinLevelCount = 20;
// Empty bins a surviving bin lends its value to on each side.
constexpr int SpreadReach = 2;

} // namespace

void CLevelThresholdTable::Clear()
{
	std::fill( std::begin( Values ), std::end( Values ), 0 );
	std::fill( std::begin( Counts ), std::end( Counts ), 0 );
}

bool CLevelThresholdTable::IsEmpty() const
{
	return std::none_of( std::begin( Counts ), std::end( Counts ), []( int32_t count ) { return count > 0; } );
}

void CLevelThresholdTable::TakeDominantSide( const CLevelThresholdTable& first, const CLevelThresholdTable& second )
{
	for( int i = 0; i < BinCount; i++ ) {
		const int32_t a = first.Counts[i];
		const int32_t b = second.Counts[i];
		const int32_t firstValue = first.Values[i];
		const int32_t secondValue = second.Values[i];
		if( int64_t{ std::min( a, b ) } * DominanceFactor >= std::max( a, b ) ) {
			Values[i] = 0;
			Counts[i] = 0;
		} else if( b > a ) {
			Values[i] = secondValue / b;
			Counts[i] = b;
		} else {
			Values[i] = firstValue / a;
			Counts[i] = a;
		}
	}
}

void CLevelThresholdTable::DropRareLevels()
{
	for( int i = 0; i < BinCount; i++ ) {
		if( Counts[i] < MinLevelCount ) {
			Values[i] = 0;
			Counts[i] = 0;
		}
	}
}

void CLevelThresholdTable::AdoptStrongerLevels( const CLevelThresholdTable& neighbour )
{
	for( int i = 0; i < BinCount; i++ ) {
		const int32_t count = neighbour.Counts[i];
		if( Counts[i] >= count ) {
			continue;
		}
		Values[i] = neighbour.Values[i];
		Counts[i] = Counts[i] == 0 && count >= 2 ? count / 2 : count;
	}
}

void CLevelThresholdTable::SpreadLevels()
{
	// The walk sees only bins that were non-empty before it: every bin it
	// fills lies below the bin it stands on.
	int previous = -1;
	for( int i = 0; i < BinCount; i++ ) {
		if( Counts[i] == 0 ) {
			continue;
		}
		int n = 0;
		if( previous >= 0 ) {
			const int up = std::min( ( i - previous ) / 2, SpreadReach );
			for( int k = previous + 1; k <= previous + up; k++ ) {
				Values[k] = Values[previous];
				Counts[k] = Counts[previous];
			}
			n = up;
		} else {
			n = std::min( i, SpreadReach );
		}
		// Where the two spreads meet, this bin wins.
		for( int k = i - 1; k >= i - n; k-- ) {
			Values[k] = Values[i];
			Counts[k] = Counts[i];
		}
		previous = i;
	}
	if( previous >= 0 ) {
		const int last = previous;
		for( int k = last + 1; k <= last + std::min( BinCount - 1 - last, SpreadReach ); k++ ) {
			Values[k] = Values[last];
			Counts[k] = Counts[last];
		}
	}
}

void CLevelThresholdCell::FinalizeCell()
{
	First.TakeDominantSide( First, Second );
	First.DropRareLevels();
	First.SpreadLevels();
}

} // namespace Image
