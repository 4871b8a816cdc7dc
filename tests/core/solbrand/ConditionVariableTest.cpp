/*
 * Exercises the condition variable with real threads and the 64-bit tick built from a 32-bit
 * clock. A notification reaches only threads already waiting, so tests that need sleepers poll
 * WaiterCount before they notify. The lock given to Wait is held by the caller before the call and
 * again after it, whether the wait was notified or ran out. Tests with a hand-moved clock share
 * the fakeTick variables of the file, so each one first sets those it depends on, and a guard
 * object puts the tick functions back at the end of its scope.
 */
#include "core/solbrand/ConditionVariable.h"
#include "core/solbrand/Ticks.h"

#include "tests/core/solbrand/SolbrandTestSupport.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Solbrand;
using SolbrandTest::WaitFor;

namespace {

// A 32-bit clock the test moves by hand; it counts how often it is read.
std::atomic<uint32_t> fakeTick32{ 0 };
std::atomic<int> fakeTickReads{ 0 };
// Added to the clock by each read; 0 freezes the clock at the value a test has set.
std::atomic<uint32_t> fakeTickStep{ 0 };

uint32_t FakeTick32()
{
	fakeTickReads++;
	// Returns the value before the step. From 0xFFFFFFF0 with a step of 60000 the first read gives
	// 0xFFFFFFF0 and the second, wrapped in 32 bits, gives 59984.
	return fakeTick32.fetch_add( fakeTickStep.load() );
}

// Restores the tick functions even when a failed ASSERT leaves the test early. It does not reset
// the fakeTick variables.
class CTickFunctionsGuard {
public:
	CTickFunctionsGuard( Testing::TTick64Function tick64, Testing::TTick32Function tick32 ) { Testing::SetTickFunctions( tick64, tick32 ); }
	~CTickFunctionsGuard() { Testing::RestoreTickFunctions(); }
};

} // namespace

TEST( ConditionVariableTest, WaitersWakeInArrivalOrder )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::mutex orderLock;
	std::vector<int> woken;
	std::vector<std::thread> threads;
	for( int i = 0; i < 3; i++ ) {
		threads.emplace_back( [&, i] {
			std::lock_guard<Twk::CCriticalSection> guard( lock );
			EXPECT_TRUE( condition.Wait( lock, CConditionVariable::Infinite ) );
			// The polling test thread reads the vector under orderLock alone, so holding the
			// condition's lock here would not be enough.
			std::lock_guard<std::mutex> order( orderLock );
			woken.push_back( i );
		} );
		// The next thread starts waiting only once this one waits.
		ASSERT_TRUE( WaitFor( [&] { return condition.WaiterCount() == i + 1; } ) );
	}
	for( int i = 0; i < 3; i++ ) {
		{
			std::lock_guard<Twk::CCriticalSection> guard( lock );
			condition.NotifyOne();
		}
		// The next notification waits for this push. Three at once would let the woken threads
		// race, and the vector would no longer show the wake order.
		ASSERT_TRUE( WaitFor( [&] {
			std::lock_guard<std::mutex> order( orderLock );
			return static_cast<int>( woken.size() ) == i + 1;
		} ) );
	}
	for( auto& t : threads ) {
		t.join();
	}
	EXPECT_EQ( woken, ( std::vector<int>{ 0, 1, 2 } ) );
}

TEST( ConditionVariableTest, NotifyAllWakesEveryWaiter )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::atomic<int> woken{ 0 };
	std::vector<std::thread> threads;
	for( int i = 0; i < 4; i++ ) {
		threads.emplace_back( [&] {
			std::lock_guard<Twk::CCriticalSection> guard( lock );
			if( condition.Wait( lock, CConditionVariable::Infinite ) ) {
				woken++;
			}
		} );
	}
	// A thread that came to wait after NotifyAll would sleep forever and hang the joins below.
	ASSERT_TRUE( WaitFor( [&] { return condition.WaiterCount() == 4; } ) );
	condition.NotifyAll();
	for( auto& t : threads ) {
		t.join();
	}
	EXPECT_EQ( woken.load(), 4 );
	EXPECT_EQ( condition.WaiterCount(), 0 );
}

TEST( ConditionVariableTest, NotificationWithoutWaiterIsNotRemembered )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	condition.NotifyOne();
	condition.NotifyAll();
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE( condition.Wait( lock, 30 ) );
	// The bound lies 5 ms under the requested 30, so a wait that ends slightly early by this clock
	// still passes.
	EXPECT_GE( std::chrono::steady_clock::now() - start, std::chrono::milliseconds( 25 ) );
}

TEST( ConditionVariableTest, TimedOutWaitHoldsTheCallersLockAgain )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	EXPECT_FALSE( condition.Wait( lock, 5 ) );
	// Starts as true so that the test fails if the probe never stores its answer.
	bool otherGotLock = true;
	// Another thread has to try: on a recursive lock the holder's own attempt would succeed and
	// prove nothing.
	std::thread( [&] {
		otherGotLock = lock.try_lock();
		if( otherGotLock ) {
			lock.unlock();
		}
	} ).join();
	EXPECT_FALSE( otherGotLock );
	EXPECT_EQ( condition.WaiterCount(), 0 );
}

TEST( ConditionVariableTest, ZeroTimeIsAnInternalErrorAndKeepsTheLock )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	EXPECT_INTERNAL_ERROR( condition.Wait( lock, 0 ) );
	EXPECT_EQ( condition.WaiterCount(), 0 );
}

TEST( ConditionVariableTest, InfiniteWaitNeverReadsTheTick )
{
	CTickFunctionsGuard ticks( nullptr, FakeTick32 );
	fakeTickReads = 0;
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::thread waiter( [&] {
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		EXPECT_TRUE( condition.Wait( lock, CConditionVariable::Infinite ) );
	} );
	ASSERT_TRUE( WaitFor( [&] { return condition.WaiterCount() == 1; } ) );
	condition.NotifyOne();
	waiter.join();
	// Read after the join, when the waiter can no longer touch the clock.
	EXPECT_EQ( fakeTickReads.load(), 0 );
}

TEST( ConditionVariableTest, ExactlyConsumedTimeEndsWithoutASystemWait )
{
	// Every read of the clock moves it by the whole wait time.
	CTickFunctionsGuard ticks( nullptr, FakeTick32 );
	fakeTick32 = 0xFFFFFFF0;
	// The second read comes exactly 60000 ticks after the first, across the 32-bit wrap. The time
	// left is then 0, which must count as expired.
	fakeTickStep = 60000;
	fakeTickReads = 0;
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE( condition.Wait( lock, 60000 ) );
	// The start and one look at the clock; a system wait would take the whole minute.
	EXPECT_LE( fakeTickReads.load(), 2 );
	EXPECT_LT( std::chrono::steady_clock::now() - start, std::chrono::seconds( 50 ) ) << "hang guard";
	fakeTickStep = 0;
}

TEST( ConditionVariableTest, RepeatedWaitsReuseOneLease )
{
	CConditionVariable condition;
	Twk::CCriticalSection lock;
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	EXPECT_FALSE( condition.Wait( lock, 1 ) );
	const int freeLeases = CManualEventPool::Instance().FreeCount();
	EXPECT_GE( freeLeases, 1 );
	for( int i = 0; i < 50; i++ ) {
		EXPECT_FALSE( condition.Wait( lock, 1 ) );
	}
	// Waits that kept their event, or added a new one to the pool each time, would have moved this
	// count.
	EXPECT_EQ( CManualEventPool::Instance().FreeCount(), freeLeases );
}

TEST( TicksTest, ThirtyTwoBitWrapAddsTwoToTheThirtySecond )
{
	CTickFunctionsGuard ticks( nullptr, FakeTick32 );
	fakeTickStep = 0;
	fakeTick32 = 0xFFFFFF00;
	EXPECT_EQ( GetTicks64(), 0xFFFFFF00u );
	fakeTick32 = 0x10;
	// A reading below the previous one counts as one wrap: 0x10 after 0xFFFFFF00 gives 2^32 + 16.
	// Each value is therefore read before the next is set.
	EXPECT_EQ( GetTicks64(), ( uint64_t{ 1 } << 32 ) + 0x10 );
	fakeTick32 = 0x20;
	EXPECT_EQ( GetTicks64(), ( uint64_t{ 1 } << 32 ) + 0x20 );
	// A second wrap.
	fakeTick32 = 0x5;
	EXPECT_EQ( GetTicks64(), ( uint64_t{ 2 } << 32 ) + 0x5 );
}

TEST( TicksTest, SystemTickNeverDecreases )
{
	uint64_t last = GetTicks64();
	for( int i = 0; i < 1000; i++ ) {
		const uint64_t now = GetTicks64();
		// Equality is allowed, since neighbouring reads can fall into the same tick.
		EXPECT_GE( now, last );
		last = now;
	}
}
