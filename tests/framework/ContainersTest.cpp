// The run-time sized bit set: union over the common bits and complement
// within its size.
#include "framework/Containers.h"

#include <gtest/gtest.h>

namespace {

TEST( DynamicBitSetTest, UnionAndComplementStayWithinTheSize )
{
	Twk::CDynamicBitSet bits( 70 );
	bits.Set( 3 );
	Twk::CDynamicBitSet wider( 130 );
	wider.Set( 64 );
	wider.Set( 100 );
	bits.Unite( wider );
	EXPECT_TRUE( bits.Has( 3 ) && bits.Has( 64 ) );
	EXPECT_EQ( bits.FindNextSet( 65 ), bits.Size() );
	bits.Complement();
	EXPECT_FALSE( bits.Has( 3 ) || bits.Has( 64 ) );
	EXPECT_TRUE( bits.Has( 0 ) && bits.Has( 69 ) );
	// Nothing beyond the size is set: a set of that size with the same bits compares equal.
	Twk::CDynamicBitSet expected( 70 );
	for( size_t i = 0; i < 70; i++ ) {
		if( i != 3 && i != 64 ) {
			expected.Set( i );
		}
	}
	EXPECT_TRUE( bits.HasSameBits( expected ) );
	// Bits of a longer set beyond this size are not taken.
	Twk::CDynamicBitSet narrow( 5 );
	wider.Set( 10 );
	narrow.Unite( wider );
	EXPECT_TRUE( narrow.IsEmpty() );
	EXPECT_EQ( narrow.FindNextSet( 0 ), 5u );
}

} // namespace
