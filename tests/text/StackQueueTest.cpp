// The two-stack queue: first in, first out across refills, an array taken
// over as its input, counted pointers moved rather than copied, and popping
// an empty queue.
#include "image/text/KDTree.h"
#include "image/text/StackQueue.h"

#include "framework/Object.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Twk::CArray;

TEST( StackQueueTest, FirstInFirstOut )
{
	CStackQueue<int> queue;
	EXPECT_TRUE( queue.IsEmpty() );
	for( int i : { 1, 2, 3 } ) {
		queue.Push( i );
	}
	EXPECT_EQ( queue.Pop(), 1 );
	queue.Push( 4 );
	CArray<int> rest;
	while( !queue.IsEmpty() ) {
		rest.push_back( queue.Front() );
		queue.Pop();
	}
	EXPECT_EQ( rest, ( CArray<int>{ 2, 3, 4 } ) );
	EXPECT_INTERNAL_ERROR( queue.Pop() );
	EXPECT_INTERNAL_ERROR( queue.Front() );
}

TEST( StackQueueTest, TakesAnArrayOverWithItsFirstElementInFront )
{
	CStackQueue<CKDPoint> queue( Twk::CArray<CKDPoint>{ { 1, 2, 0 }, { 3, 4, 1 } } );
	queue.Push( { 5, 6, 2 } );
	EXPECT_EQ( queue.Size(), 3u );
	for( int index = 0; index < 3; index++ ) {
		EXPECT_EQ( queue.Pop().index, index );
	}
}

TEST( StackQueueTest, MovesCountedPointers )
{
	class CItem : public Twk::IObject {
	public:
		explicit CItem( int value ) : Value( value ) {}
		int Value;
	};
	const Twk::CPtr<CItem> first( new CItem( 1 ) );
	const Twk::CPtr<CItem> second( new CItem( 2 ) );
	CStackQueue<Twk::CPtr<CItem>> queue;
	queue.Push( first );
	queue.Push( second );
	// One reference each in the queue, through every refill.
	EXPECT_EQ( first->RefCount(), 2 );
	EXPECT_EQ( queue.Front()->Value, 1 );
	EXPECT_EQ( first->RefCount(), 2 );
	EXPECT_EQ( second->RefCount(), 2 );
	Twk::CPtr<CItem> popped = queue.Pop();
	EXPECT_EQ( popped, first );
	EXPECT_EQ( first->RefCount(), 2 );
	popped.Release();
	EXPECT_EQ( first->RefCount(), 1 );
}

} // namespace
