// The fast array's moves: a heap buffer changes hands, inline elements are
// copied, and the source is left empty either way.
#include "core/drennix/geometry/FastArray.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using TArray = Drennix::CFastArray<int, 2>;

// Element i holds i * 10, so a lost or shifted element shows in the values. A count of 0 gives an
// empty array.
TArray Filled( int count )
{
	TArray array;
	for( int i = 0; i < count; i++ ) {
		array.Add( i * 10 );
	}
	return array;
}

TEST( FastArrayTest, MovesLeaveTheSourceEmpty )
{
	// The counts lie on both sides of the inline capacity of 2: 0, 1 and 2 stay inline, 3 and 100
	// need the heap.
	for( const int count : { 0, 1, 2, 3, 100 } ) {
		TArray source = Filled( count );
		// Taken before the move, because afterwards the source no longer points at this buffer.
		const int* buffer = source.GetPtr();
		TArray moved( std::move( source ) );
		ASSERT_EQ( moved.Size(), count );
		for( int i = 0; i < count; i++ ) {
			EXPECT_EQ( moved[i], i * 10 );
		}
		EXPECT_EQ( count > 2, moved.GetPtr() == buffer ) << "only a heap buffer changes hands";
		EXPECT_TRUE( source.IsEmpty() );
		EXPECT_EQ( source.Capacity(), 2 );
		// An emptied source must also accept new elements.
		source.Add( 7 );
		EXPECT_EQ( source[0], 7 );

		// The target already owns a heap buffer here, so the assignment has to replace existing
		// contents, even with none when count is 0.
		TArray assigned = Filled( 5 );
		assigned = std::move( moved );
		EXPECT_EQ( assigned.Size(), count );
		EXPECT_TRUE( moved.IsEmpty() );
	}
}

TEST( FastArrayTest, SwapExchangesElements )
{
	// One side is inline and the other on the heap, so exchanging buffer pointers alone would not
	// be enough.
	TArray small = Filled( 1 );
	TArray large = Filled( 50 );
	small.Swap( large );
	EXPECT_EQ( small.Size(), 50 );
	EXPECT_EQ( small[49], 490 );
	EXPECT_EQ( large.Size(), 1 );
	EXPECT_EQ( large[0], 0 );
}

} // namespace
