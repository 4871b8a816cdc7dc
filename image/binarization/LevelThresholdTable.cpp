// The level threshold tables of the main binarizer's cells.
#include "image/binarization/LevelThresholdTable.h"

#include <emmintrin.h>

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
	// Four bins a step: the stronger bins' values and counts blended in.
	static_assert( BinCount % 4 == 0 );
	const __m128i zero = _mm_setzero_si128();
	const __m128i one = _mm_set1_epi32( 1 );
	for( int i = 0; i < BinCount; i += 4 ) {
		const auto load = []( const int32_t* p ) { return _mm_loadu_si128( reinterpret_cast<const __m128i*>( p ) ); };
		const auto blend = []( __m128i mask, __m128i a, __m128i b ) { return _mm_or_si128( _mm_and_si128( mask, b ), _mm_andnot_si128( mask, a ) ); };
		const __m128i own = load( Counts + i );
		const __m128i count = load( neighbour.Counts + i );
		const __m128i stronger = _mm_cmpgt_epi32( count, own );
		// An empty bin takes half a count of at least 2 (a positive count's
		// half is its shift).
		const __m128i halved = _mm_and_si128( _mm_cmpeq_epi32( own, zero ), _mm_cmpgt_epi32( count, one ) );
		const __m128i taken = blend( halved, count, _mm_srai_epi32( count, 1 ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( Counts + i ), blend( stronger, own, taken ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( Values + i ), blend( stronger, load( Values + i ), load( neighbour.Values + i ) ) );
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
