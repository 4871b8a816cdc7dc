/*
 * Checks the intrusive object list and the pool's task handle on one thread, with no pool running.
 * The list keeps its links inside the elements and holds a reference to each, so an element can be
 * in one list at a time. The handle tests play the worker's part themselves: they schedule a
 * handle and call RunTask directly, then look at its state and at the fixture's ready queue.
 */
#include "core/solbrand/ConditionVariable.h"
#include "core/solbrand/ObjectList.h"
#include "core/solbrand/TaskHandle.h"

#include "tests/core/solbrand/SolbrandTestSupport.h"
#include "tests/support/TestSupport.h"

#include <vector>

using namespace Solbrand;

namespace {

struct CElement : Twk::IObject {
	explicit CElement( int value ) : value( value ) {}
	CObjectListNode<CElement>& ListNode() { return node; }
	const CObjectListNode<CElement>& ListNode() const { return node; }
	int value;
	CObjectListNode<CElement> node;
};

// Returns the values from first to last and, on the way, checks the backward links and the stored
// count, so each call also verifies the list's structure.
std::vector<int> Values( const CObjectList<CElement>& list )
{
	std::vector<int> values;
	for( CElement* e = list.First(); e != nullptr; e = e->ListNode().Next() ) {
		values.push_back( e->value );
	}
	// The backward links agree with the forward ones.
	std::vector<int> backwards;
	for( CElement* e = list.Last(); e != nullptr; e = e->ListNode().Previous() ) {
		backwards.insert( backwards.begin(), e->value );
	}
	EXPECT_EQ( values, backwards );
	EXPECT_EQ( static_cast<int>( values.size() ), list.Count() );
	return values;
}

// A handle bound to private stand-ins for the pool's lock and queues.
struct CHandleFixture {
	Twk::CPtr<Twk::IObject> pool{ new CElement( 0 ) };
	Twk::CCriticalSection lock;
	CConditionVariable taskCondition;
	CConditionVariable workCondition;
	CObjectList<CThreadPoolTaskHandle> ready;

	// The handle receives plain addresses of the fixture's lock, conditions and queue, so the
	// fixture must outlive every handle made here.
	Twk::CPtr<CThreadPoolTaskHandle> NewHandle()
	{
		return Twk::CPtr<CThreadPoolTaskHandle>( new CThreadPoolTaskHandle( SolbrandTest::Target( [] {} ).Ptr(), pool.Ptr(), &lock,
			&taskCondition, &workCondition, &ready ) );
	}
};

} // namespace

TEST( ObjectListTest, InsertRemoveAndMoveKeepLinksAndCounts )
{
	CObjectList<CElement> list;
	Twk::CPtr<CElement> a( new CElement( 1 ) );
	Twk::CPtr<CElement> b( new CElement( 2 ) );
	Twk::CPtr<CElement> c( new CElement( 3 ) );
	list.Append( b.Ptr() );
	list.Prepend( a.Ptr() );
	list.InsertAfter( b.Ptr(), c.Ptr() );
	EXPECT_EQ( Values( list ), ( std::vector<int>{ 1, 2, 3 } ) );
	// One reference is held by the local pointer and one by the list.
	EXPECT_EQ( b->RefCount(), 2 );
	EXPECT_INTERNAL_ERROR( list.Append( b.Ptr() ) );
	list.Remove( b.Ptr() );
	EXPECT_EQ( Values( list ), ( std::vector<int>{ 1, 3 } ) );
	EXPECT_EQ( b->RefCount(), 1 );
	EXPECT_EQ( b->ListNode().List(), nullptr );
	CObjectList<CElement> other;
	other.Append( b.Ptr() );
	list.MoveAllTo( other );
	EXPECT_TRUE( list.IsEmpty() );
	// The moved elements go behind those already there: 2 was in the list, then 1 and 3 follow in
	// their old order.
	EXPECT_EQ( Values( other ), ( std::vector<int>{ 2, 1, 3 } ) );
	EXPECT_TRUE( other.Contains( a.Ptr() ) );
	// The element now belongs to the other list, and removal through a list that does not hold it
	// is an error.
	EXPECT_INTERNAL_ERROR( list.Remove( a.Ptr() ) );
	EXPECT_EQ( other.RemoveFirst()->value, 2 );
	other.RemoveAll();
	EXPECT_EQ( a->RefCount(), 1 );
	EXPECT_EQ( c->RefCount(), 1 );
}

TEST( ObjectListTest, LongListIsReleasedWithoutRecursion )
{
	auto* list = new CObjectList<CElement>;
	for( int i = 0; i < 300000; i++ ) {
		// The list's reference is the only one, so deleting the list frees the elements.
		list->Append( new CElement( i ) );
	}
	EXPECT_EQ( list->Count(), 300000 );
	// If each element released its successor from its own destructor, the calls would nest 300000
	// deep and exhaust the stack.
	delete list;
}

TEST( TaskHandleTest, SchedulingOutsideARunFollowsTheStateTable )
{
	struct CCase {
		TTaskState from;
		bool accepted;
		TTaskState to;
	};
	const CCase cases[] = {
		{ TS_Idle, true, TS_Queued },
		{ TS_Aborted, true, TS_Queued },
		{ TS_Queued, false, TS_Queued },
	};
	CHandleFixture fixture;
	for( const CCase& c : cases ) {
		auto handle = fixture.NewHandle();
		// The starting state is reached through the handle's own calls: one Schedule gives Queued,
		// and a Cancel after it gives Aborted.
		if( c.from != TS_Idle ) {
			ASSERT_TRUE( handle->Schedule( 0 ) );
		}
		if( c.from == TS_Aborted ) {
			ASSERT_TRUE( handle->Cancel() );
		}
		ASSERT_EQ( handle->GetState(), c.from );
		EXPECT_EQ( handle->Schedule( 77 ), c.accepted );
		EXPECT_EQ( handle->GetState(), c.to );
		// Holds for the refused case too: a handle that is already queued answers false but takes
		// the new due tick, 77 in place of 0.
		EXPECT_EQ( handle->DueTick(), 77u );
	}
}

TEST( TaskHandleTest, RunMovesTheStateAndRunAgainQueuesOnceMore )
{
	CHandleFixture fixture;
	int runs = 0;
	// Declared ahead of the target because the target's function captures this variable by
	// reference and uses it during the run.
	Twk::CPtr<CThreadPoolTaskHandle> handle;
	TTaskState seenWhileRunning = TS_Idle;
	bool acceptedWhileRunning = false;
	bool acceptedTwice = true;
	handle = new CThreadPoolTaskHandle( Twk::CPtr<SolbrandTest::CFunctionTarget>( new SolbrandTest::CFunctionTarget( [&]( ITaskHandle* ) {
		runs++;
		seenWhileRunning = handle->GetState();
		if( runs == 1 ) {
			std::lock_guard<Twk::CCriticalSection> guard( fixture.lock );
			acceptedWhileRunning = handle->Schedule( 0 );
			// The first call has already marked the running handle to run again, so this one is
			// refused and a single extra run follows, not two.
			acceptedTwice = handle->Schedule( 0 );
		}
		return true;
	} ) ).Ptr(), fixture.pool.Ptr(), &fixture.lock, &fixture.taskCondition, &fixture.workCondition, &fixture.ready );
	// Not queued: running does nothing.
	handle->RunTask();
	EXPECT_EQ( runs, 0 );
	ASSERT_TRUE( handle->Schedule( 0 ) );
	handle->RunTask();
	EXPECT_EQ( runs, 1 );
	EXPECT_EQ( seenWhileRunning, TS_Running );
	EXPECT_TRUE( acceptedWhileRunning );
	EXPECT_FALSE( acceptedTwice );
	// Marked to run again and taken by nobody: back in the ready queue.
	EXPECT_EQ( handle->GetState(), TS_Queued );
	EXPECT_TRUE( fixture.ready.Contains( handle.Ptr() ) );
	// Takes the handle out of the queue as a worker would before running it.
	fixture.ready.Remove( handle.Ptr() );
	handle->RunTask();
	EXPECT_EQ( runs, 2 );
	EXPECT_EQ( handle->GetState(), TS_Idle );
	// Must return at once for an idle handle; there is no other thread that could end the wait.
	handle->Wait();
	handle.Release();
}
