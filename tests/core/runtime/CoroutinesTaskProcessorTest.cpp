/*
 * Checks how submitted functions are run, by pool threads or by the thread that waits, and how
 * their results and errors come back through the handles. A processor with no threads makes the
 * waiter run everything, which gives a fixed order. Tests that need a pool thread wait for a flag
 * set inside the task before they touch the handle, since a waiter may otherwise claim the task
 * itself. Errors and processor traps inside a task surface at the wait as one task error whose
 * first text describes the cause.
 */
#include "core/drennix/runtime/CoroutinesTaskProcessor.h"
#include "core/drennix/runtime/DrennixIds.h"
#include "core/drennix/runtime/SehException.h"

#include "tests/support/TestSupport.h"
#include "tests/support/ThreadingSupport.h"

#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Drennix;
using TestSupport::CGate;
using TestSupport::WaitFor;

namespace {

// The ERR_DX_COROUTINE_EXCEPTION raised by the statement, with its first text.
bool RaisesTaskError( const std::function<void()>& work, std::string& text )
{
	// Only a check error is caught; any other exception escapes and fails the test. The other two
	// parameters must be empty, so the whole description sits in the first.
	try {
		work();
	} catch( const Twk::CCheckError& e ) {
		text = e.Param( 0 ).ToUtf8();
		return e.Is( ERR_DX_COROUTINE_EXCEPTION ) && e.Param( 1 ).IsEmpty() && e.Param( 2 ).IsEmpty();
	}
	return false;
}

// The attributes and the volatile divisor keep the division a real instruction at run time.
// Folded, or caught by the sanitizer, it would never raise the trap the tests need.
int __attribute__( ( noinline, no_sanitize( "undefined" ) ) ) Divide( int numerator, int denominator )
{
	volatile int d = denominator;
	return numerator / d;
}

std::string DivideByZeroDescription()
{
	// Gives only the beginning of the raised text, the message and its line break. More may
	// follow, so callers test for a prefix.
	return MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO.SubstParam( nullptr, 0 ).ToUtf8() + "\r\n";
}

} // namespace

// The trap raised in the library's own frames (which hold a local to destroy)
// reaches the waiter from a pool thread, as the overflow code for INT_MIN / -1.
TEST( CoroutinesTaskProcessorTest, TrapInsideTheLibrarysOwnCodeReachesTheWaiter )
{
#if defined( __SANITIZE_THREAD__ )
	GTEST_SKIP() << "traps are not translated under the thread sanitizer";
#endif
	CCoroutinesTaskProcessor processor( 1 );
	const struct {
		int dividend;
		int divisor;
		const Twk::CMessage& message;
	} cases[] = {
		{ 7, 0, MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO },
		{ INT_MIN, -1, MSG_DX_SEH_EXCEPTION_INT_OVERFLOW },
	};
	for( const auto& c : cases ) {
		std::atomic<bool> unwound{ false };
		auto handle = processor.SubmitFunction( [&c, &unwound] {
			bool witness = false;
			try {
				return Testing::DivideInLibrary( c.dividend, c.divisor, witness );
			} catch( ... ) {
				// The witness lives in the task's own frame, so it is copied out before the
				// exception is passed on. It shows that the library's local object was destroyed
				// while the trap unwound.
				unwound = witness;
				throw;
			}
		} );
		std::string text;
		EXPECT_TRUE( RaisesTaskError( [&] { handle->GetResult(); }, text ) );
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test.
		EXPECT_EQ( text.rfind( c.message.SubstParam( nullptr, 0 ).ToUtf8() + "\r\n", 0 ), 0u ) << text;
		EXPECT_TRUE( unwound.load() ) << text;
	}
	// An ordinary division on the same processor, after both traps, shows that its thread still
	// works.
	auto handle = processor.SubmitFunction( [] {
		bool witness = false;
		return Testing::DivideInLibrary( 9, 3, witness );
	} );
	EXPECT_EQ( handle->GetResult(), 3 );
}

TEST( CoroutinesTaskProcessorTest, WithoutThreadsTasksRunOnTheWaiterInArrayOrder )
{
	CCoroutinesTaskProcessor processor( 0 );
	std::vector<int> order;
	Twk::CArray<Twk::CPtr<ICoroutineTaskHandle<bool>>> handles;
	for( int i = 0; i < 5; i++ ) {
		handles.push_back( processor.SubmitFunction( [&order, i] {
			order.push_back( i );
			return true;
		} ) );
	}
	// With no threads, submitting only queues; nothing has run until someone waits.
	EXPECT_TRUE( order.empty() );
	CCoroutinesTaskProcessor::WaitAll( handles );
	EXPECT_EQ( order, ( std::vector<int>{ 0, 1, 2, 3, 4 } ) );
	// The task has already run in WaitAll, so this hands out the stored result.
	EXPECT_TRUE( handles[3]->GetResult() );
}

TEST( CoroutinesTaskProcessorTest, EveryTaskRunsExactlyOnceOnPoolAndWaiter )
{
	CCoroutinesTaskProcessor processor( 3 );
	constexpr int Count = 2000;
	// One counter per task: a task lost or claimed by both a pool thread and the waiter would show
	// as 0 or 2 at its own index.
	std::vector<std::atomic<int>> runs( Count );
	Twk::CArray<Twk::CPtr<ICoroutineTaskHandle<int>>> handles;
	for( int i = 0; i < Count; i++ ) {
		handles.push_back( processor.SubmitFunction( [&runs, i] {
			runs[static_cast<size_t>( i )]++;
			return i * 2;
		} ) );
	}
	CCoroutinesTaskProcessor::WaitAll( handles );
	for( int i = 0; i < Count; i++ ) {
		EXPECT_EQ( runs[static_cast<size_t>( i )].load(), 1 ) << i;
		EXPECT_EQ( handles[static_cast<size_t>( i )]->GetResult(), i * 2 );
	}
}

TEST( CoroutinesTaskProcessorTest, ResultsAreHandedOutCounted )
{
	CCoroutinesTaskProcessor processor( 2 );
	struct CImageLike : Twk::IObject {};
	auto handle = processor.SubmitFunction( [] { return Twk::CPtr<const Twk::IObject>( new CImageLike ); } );
	Twk::CPtr<const Twk::IObject> first = handle->GetResult();
	Twk::CPtr<const Twk::IObject> second = handle->GetResult();
	EXPECT_EQ( first, second );
	// The handle keeps its own reference and each GetResult adds one: 1 + 2 = 3.
	EXPECT_EQ( first->RefCount(), 3 );
}

TEST( CoroutinesTaskProcessorTest, FailedTaskRaisesItsErrorToEveryWaiter )
{
	// With 0 threads the waiter runs the failing task; with 2 a pool thread may do so. The error
	// must look the same either way.
	for( const int threads : { 0, 2 } ) {
		CCoroutinesTaskProcessor processor( threads );
		std::atomic<int> runs{ 0 };
		// The return type is written out because the body never returns a value, and without it
		// the result would be deduced as void.
		auto failing = processor.SubmitFunction( [&]() -> bool {
			runs++;
			Twk::GenerateCheck( Twk::ERR_BAD_ARCHIVE, u"model.arc" );
		} );
		const std::string expected = Twk::CCheckError( Twk::ERR_BAD_ARCHIVE, u"model.arc", u"", u"" ).what();
		// The second wait must raise the stored error again without running the task again, which
		// the run count below confirms.
		for( int wait = 0; wait < 2; wait++ ) {
			std::string text;
			EXPECT_TRUE( RaisesTaskError( [&] { failing->Wait(); }, text ) );
			EXPECT_EQ( text, expected );
		}
		EXPECT_EQ( runs.load(), 1 );
		// RunIfUnclaimed raises nothing of the task's.
		failing->RunIfUnclaimed();
	}
}

TEST( CoroutinesTaskProcessorTest, WaitAllRaisesTheFirstFailureAfterEveryTaskRanOrWasClaimed )
{
	CCoroutinesTaskProcessor processor( 1 );
	constexpr int Count = 20;
	std::vector<std::atomic<bool>> finished( Count );
	Twk::CArray<Twk::CPtr<ICoroutineTaskHandle<bool>>> handles;
	for( int i = 0; i < Count; i++ ) {
		handles.push_back( processor.SubmitFunction( [&finished, i] {
			// Task 12 might fail earlier in time on the pool, but the error reported is the first
			// in array order, the one from task 7.
			if( i == 7 || i == 12 ) {
				Twk::GenerateCheck( Twk::ERR_BAD_ARCHIVE, i == 7 ? u"seven" : u"twelve" );
			}
			finished[static_cast<size_t>( i )] = true;
			return true;
		} ) );
	}
	std::string text;
	EXPECT_TRUE( RaisesTaskError( [&] { CCoroutinesTaskProcessor::WaitAll( handles ); }, text ) );
	EXPECT_NE( text.find( "seven" ), std::string::npos );
	// Only the tasks ahead of the first failure are checked, as these are the ones WaitAll has
	// waited out before it reaches task 7.
	for( int i = 0; i < 7; i++ ) {
		EXPECT_TRUE( finished[static_cast<size_t>( i )].load() ) << i;
	}
}

TEST( CoroutinesTaskProcessorTest, DivisionByZeroReachesTheWaiterFromEitherThread )
{
#if defined( __SANITIZE_THREAD__ )
	GTEST_SKIP() << "traps are not translated under the thread sanitizer";
#endif
	// On the waiting thread.
	{
		CCoroutinesTaskProcessor processor( 0 );
		auto handle = processor.SubmitFunction( [] { return Divide( 1, 0 ); } );
		std::string text;
		EXPECT_TRUE( RaisesTaskError( [&] { handle->GetResult(); }, text ) );
		EXPECT_EQ( text.rfind( DivideByZeroDescription(), 0 ), 0u ) << text;
	}
	// On a pool thread, which goes on with the next task afterwards.
	CCoroutinesTaskProcessor processor( 1 );
	// The runner's id is written before this flag is set and read after the flag is seen, so the
	// plain variable needs no lock.
	std::atomic<bool> started{ false };
	std::thread::id runner;
	auto handle = processor.SubmitFunction( [&] {
		runner = std::this_thread::get_id();
		started = true;
		return Divide( 1, 0 );
	} );
	// Without this the waiting thread could claim the task and run it itself, and the check on the
	// thread id would fail.
	ASSERT_TRUE( WaitFor( [&] { return started.load(); } ) );
	std::string text;
	EXPECT_TRUE( RaisesTaskError( [&] { handle->Wait(); }, text ) );
	EXPECT_NE( runner, std::this_thread::get_id() );
	EXPECT_EQ( text.rfind( DivideByZeroDescription(), 0 ), 0u ) << text;
	std::atomic<bool> nextStarted{ false };
	// The only pool thread has just had a trap, so this task starts only if that thread survived
	// it.
	auto next = processor.SubmitFunction( [&] {
		nextStarted = true;
		return Divide( 9, 3 );
	} );
	ASSERT_TRUE( WaitFor( [&] { return nextStarted.load(); } ) );
	EXPECT_EQ( next->GetResult(), 3 );
}

TEST( CoroutinesTaskProcessorTest, RunIfUnclaimedReturnsWhileAPoolThreadRunsTheTask )
{
	CCoroutinesTaskProcessor processor( 1 );
	CGate gate;
	std::atomic<bool> started{ false };
	auto handle = processor.SubmitFunction( [&] {
		started = true;
		gate.Pass();
		return 5;
	} );
	ASSERT_TRUE( WaitFor( [&] { return started.load(); } ) );
	// The task is held at the gate, which opens on the next line. If this call waited for the
	// task, the test would hang here.
	handle->RunIfUnclaimed();
	gate.Open();
	EXPECT_EQ( handle->GetResult(), 5 );
}

TEST( CoroutinesTaskProcessorTest, DestructionCancelsQueuedTasksAndLetsTheRunningOneFinish )
{
	CGate gate;
	std::atomic<bool> started{ false };
	std::atomic<bool> currentFinished{ false };
	std::atomic<int> laterRuns{ 0 };
	auto processor = std::make_unique<CCoroutinesTaskProcessor>( 1 );
	auto current = processor->SubmitFunction( [&] {
		started = true;
		gate.Pass();
		currentFinished = true;
		return true;
	} );
	ASSERT_TRUE( WaitFor( [&] { return started.load(); } ) );
	// The only pool thread is held at the gate, so these five stay in the queue until the
	// processor is destroyed.
	for( int i = 0; i < 5; i++ ) {
		processor->SubmitFunction( [&] {
			laterRuns++;
			return true;
		} );
	}
	// Destroying the processor blocks until the running task ends, so the gate has to be opened
	// from another thread. The delay lets the destruction begin first, while the later tasks are
	// still queued.
	std::thread opener( [&] {
		std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
		gate.Open();
	} );
	processor.reset();
	opener.join();
	EXPECT_TRUE( currentFinished.load() );
	EXPECT_EQ( laterRuns.load(), 0 );
	// The handle outlives its processor and still gives the result.
	EXPECT_TRUE( current->GetResult() );
}

TEST( CoroutinesTaskProcessorTest, PreconditionsAreInternalErrors )
{
	EXPECT_INTERNAL_ERROR( CCoroutinesTaskProcessor( -1 ) );
	CCoroutinesTaskProcessor processor( 0 );
	// An empty task pointer is refused at submission, not later when the task would run.
	EXPECT_INTERNAL_ERROR( processor.Submit( Twk::CPtr<ICoroutineTask<int>>() ) );
}
