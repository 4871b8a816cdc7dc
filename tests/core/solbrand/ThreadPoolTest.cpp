/*
 * Takes the thread pool through its life with real threads: parameter checks, immediate and
 * delayed tasks, cancelling, running again, growing and shrinking, stopping, and a failed start.
 * Several tests use a single worker, which makes the order of runs predictable. A task blocked on
 * a gate keeps that worker busy while the test fills the queues, and WaitFor polls for states that
 * other threads bring about. The gate has to be opened before the test waits for the blocked
 * handle or for the pool's threads, or neither wait would end.
 */
#include "core/solbrand/ThreadPool.h"
#include "core/solbrand/Ticks.h"

#include "tests/core/solbrand/SolbrandTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TraceCollector.h"

#include "framework/Trace.h"

#include <atomic>
#include <vector>

using namespace Solbrand;
using SolbrandTest::CFunctionTarget;
using SolbrandTest::CGate;
using SolbrandTest::Target;
using SolbrandTest::WaitFor;

namespace {

// The two times default to the largest 32-bit value, which keeps spawning for a long queue and
// retiring of idle threads out of tests that do not ask for them.
CThreadPoolParams Params( int minThreads, int maxThreads, int threshold = 1, uint32_t spawnDelay = 0xFFFFFFFF, uint32_t idleTimeout = 0xFFFFFFFF )
{
	CThreadPoolParams params;
	params.MinThreadCount = minThreads;
	params.MaxThreadCount = maxThreads;
	params.QueueLengthThreshold = threshold;
	params.SpawnDelay = spawnDelay;
	params.IdleTimeout = idleTimeout;
	return params;
}

// A started pool that is stopped and joined when the test ends.
class CStartedPool {
public:
	explicit CStartedPool( const CThreadPoolParams& params ) : pool( new CThreadPoolImpl( params, nullptr ) ) { pool->Start(); }
	// Tests declare the pool before the gates and vectors their tasks capture, so this runs after
	// those are gone. A test therefore has to wait for its tasks before it returns.
	~CStartedPool()
	{
		pool->Stop();
		pool->WaitStopped();
	}
	CThreadPoolImpl* operator->() const { return pool.Ptr(); }
	CThreadPoolImpl* Ptr() const { return pool.Ptr(); }

private:
	Twk::CPtr<CThreadPoolImpl> pool;
};

} // namespace

TEST( ThreadPoolTest, ParametersAreChecked )
{
	// Each of the three calls breaks one rule: a minimum of 0, a maximum of 1 below a minimum of
	// 2, and a queue threshold of 0.
	EXPECT_INTERNAL_ERROR( CThreadPoolImpl( Params( 0, 1 ), nullptr ) );
	EXPECT_INTERNAL_ERROR( CThreadPoolImpl( Params( 2, 1 ), nullptr ) );
	EXPECT_INTERNAL_ERROR( CThreadPoolImpl( Params( 1, 1, 0 ), nullptr ) );
}

TEST( ThreadPoolTest, FixedPoolKeepsExactlyItsThreads )
{
	CStartedPool pool( Params( 3, 3 ) );
	EXPECT_EQ( pool->ThreadCount(), 3 );
	std::atomic<int> runs{ 0 };
	std::vector<Twk::CPtr<ITaskHandle>> handles;
	for( int i = 0; i < 200; i++ ) {
		handles.push_back( pool->AddTask( Target( [&] { runs++; } ).Ptr() ) );
	}
	for( auto& handle : handles ) {
		handle->Wait();
		// Wait returns only after the state has settled, so it can be checked without polling.
		EXPECT_EQ( handle->GetState(), TS_Idle );
	}
	EXPECT_EQ( runs.load(), 200 );
	EXPECT_EQ( pool->ThreadCount(), 3 );
}

TEST( ThreadPoolTest, DelayedTasksRunInDueOrderWhenDue )
{
	CStartedPool pool( Params( 1, 1 ) );
	std::mutex lock;
	std::vector<int> order;
	std::vector<bool> onTime;
	std::vector<Twk::CPtr<ITaskHandle>> handles;
	// One reading serves as the base for all three, so the due times stay exactly 100 ticks apart
	// however long the submissions take.
	const uint64_t now = pool->GetCurrentTick();
	// Due times far enough apart that a worker waking late on a busy machine
	// still finds only one of them due.
	for( const int delay : { 300, 100, 200 } ) {
		const uint64_t due = now + static_cast<uint64_t>( delay );
		// The delay and due time are copied because they are gone when the loop goes on, long
		// before the task runs.
		handles.push_back( pool->AddDelayedTask( Target( [&, delay, due] {
			std::lock_guard<std::mutex> guard( lock );
			order.push_back( delay );
			onTime.push_back( GetTicks64() >= due );
		} ).Ptr(), due ) );
	}
	for( auto& handle : handles ) {
		handle->Wait();
	}
	EXPECT_EQ( order, ( std::vector<int>{ 100, 200, 300 } ) );
	EXPECT_EQ( onTime, ( std::vector<bool>{ true, true, true } ) );
}

TEST( ThreadPoolTest, HandlesDueTogetherRunLatestAddedFirst )
{
	CStartedPool pool( Params( 1, 1 ) );
	CGate gate;
	// Holds the only worker, so that both delayed handles are queued before either can be taken.
	auto blocker = pool->AddTask( Target( [&] { gate.Pass(); } ).Ptr() );
	ASSERT_TRUE( WaitFor( [&] { return blocker->GetState() == TS_Running; } ) );
	std::mutex lock;
	std::vector<int> order;
	// This tick is already reached when the handles are added, so both are due as soon as the
	// worker is free.
	const uint64_t due = pool->GetCurrentTick();
	auto first = pool->AddDelayedTask( Target( [&] {
		std::lock_guard<std::mutex> guard( lock );
		order.push_back( 1 );
	} ).Ptr(), due );
	auto second = pool->AddDelayedTask( Target( [&] {
		std::lock_guard<std::mutex> guard( lock );
		order.push_back( 2 );
	} ).Ptr(), due );
	gate.Open();
	first->Wait();
	second->Wait();
	EXPECT_EQ( order, ( std::vector<int>{ 2, 1 } ) );
}

TEST( ThreadPoolTest, StopCancelsWhatHasNotRunAndLetsTheCurrentTaskFinish )
{
	Twk::CPtr<CThreadPoolImpl> pool( new CThreadPoolImpl( Params( 1, 1 ), nullptr ) );
	pool->Start();
	CGate gate;
	std::atomic<bool> currentFinished{ false };
	std::atomic<int> cancelAsked{ 0 };
	std::atomic<int> laterRuns{ 0 };
	auto current = pool->AddTask( Twk::CPtr<CFunctionTarget>( new CFunctionTarget(
		[&]( ITaskHandle* ) {
			gate.Pass();
			currentFinished = true;
			return true;
		},
		[&] {
			// Stop asks the running target to cancel. The answer false changes nothing here: the
			// run goes on to its end.
			cancelAsked++;
			return false;
		} ) ).Ptr() );
	// Without this wait Stop could find the task still queued and abort it like the others.
	ASSERT_TRUE( WaitFor( [&] { return current->GetState() == TS_Running; } ) );
	auto ready = pool->AddTask( Target( [&] { laterRuns++; } ).Ptr() );
	auto delayed = pool->AddDelayedTask( Target( [&] { laterRuns++; } ).Ptr(), pool->GetCurrentTick() + 60000 );
	std::thread stopper( [&] { pool->Stop(); } );
	// The gate is still closed, so this join also shows that Stop does not wait for the running
	// task.
	stopper.join();
	EXPECT_EQ( ready->GetState(), TS_Aborted );
	EXPECT_EQ( delayed->GetState(), TS_Aborted );
	EXPECT_EQ( cancelAsked.load(), 1 );
	// Submissions after the stop are refused.
	EXPECT_EQ( pool->AddTask( Target( [] {} ).Ptr() ), nullptr );
	EXPECT_EQ( pool->AddDelayedTask( Target( [] {} ).Ptr(), 1 ), nullptr );
	// An aborted handle can normally be queued again; here it is the stopped pool that refuses it.
	EXPECT_FALSE( pool->RequeueTask( ready.Ptr() ) );
	EXPECT_FALSE( pool->RescheduleTask( ready.Ptr(), 1 ) );
	// WaitStopped can succeed only after this, since the worker is still inside the gate.
	gate.Open();
	EXPECT_TRUE( pool->WaitStopped() );
	EXPECT_TRUE( currentFinished.load() );
	// The target returned true, so the handle ends idle although the pool was stopping.
	EXPECT_EQ( current->GetState(), TS_Idle );
	EXPECT_EQ( laterRuns.load(), 0 );
	EXPECT_EQ( pool->State(), CThreadPoolImpl::S_Stopped );
}

TEST( ThreadPoolTest, FailingTargetAbortsItsHandleAndTheThreadGoesOn )
{
	// Created before the pool and so destroyed after it, when the worker that writes to the trace
	// has been joined.
	TestSupport::CTraceCollector trace;
	CStartedPool pool( Params( 1, 1 ) );
	// The result type is spelled out because the body only throws and has no return statement to
	// deduce bool from.
	auto failing = pool->AddTask( Twk::CPtr<CFunctionTarget>( new CFunctionTarget( []( ITaskHandle* ) -> bool {
		Twk::GenerateCheck( Twk::ERR_BAD_ARCHIVE, u"task.arc" );
	} ) ).Ptr() );
	std::atomic<bool> nextRan{ false };
	// The pool has a single worker, so this task can run only if that thread survived the
	// exception.
	auto next = pool->AddTask( Target( [&] { nextRan = true; } ).Ptr() );
	failing->Wait();
	next->Wait();
	EXPECT_EQ( failing->GetState(), TS_Aborted );
	EXPECT_TRUE( nextRan.load() );
	EXPECT_NE( trace.Text().find( "task.arc" ), std::string::npos );
	// A target that answers false aborts its handle too.
	auto refusing = pool->AddTask( Twk::CPtr<CFunctionTarget>( new CFunctionTarget( []( ITaskHandle* ) { return false; } ) ).Ptr() );
	refusing->Wait();
	EXPECT_EQ( refusing->GetState(), TS_Aborted );
}

TEST( ThreadPoolTest, CancelOfQueuedAndRunningHandles )
{
	CStartedPool pool( Params( 1, 1 ) );
	CGate gate;
	auto running = pool->AddTask( Twk::CPtr<CFunctionTarget>( new CFunctionTarget(
		[&]( ITaskHandle* ) {
			gate.Pass();
			return true;
		},
		[] { return true; } ) ).Ptr() );
	ASSERT_TRUE( WaitFor( [&] { return running->GetState() == TS_Running; } ) );
	std::atomic<bool> queuedRan{ false };
	auto queued = pool->AddTask( Target( [&] { queuedRan = true; } ).Ptr() );
	// The worker is held at the gate, so the handle is certain to be still queued when it is
	// cancelled.
	EXPECT_TRUE( queued->Cancel() );
	queued->Wait();
	EXPECT_EQ( queued->GetState(), TS_Aborted );
	// A running handle answers what its target says, and the run goes on.
	EXPECT_TRUE( running->Cancel() );
	EXPECT_EQ( running->GetState(), TS_Running );
	gate.Open();
	running->Wait();
	EXPECT_EQ( running->GetState(), TS_Idle );
	// Waiting on an idle or aborted handle returns at once.
	running->Wait();
	queued->Wait();
	EXPECT_FALSE( queuedRan.load() );
	// Cancelling has to take the handle out of the ready queue as well as change its state.
	EXPECT_EQ( pool->ReadyCount(), 0 );
}

TEST( ThreadPoolTest, RequeueAndRescheduleRunAHandleAgain )
{
	CStartedPool pool( Params( 1, 1 ) );
	std::atomic<int> runs{ 0 };
	CThreadPoolImpl* queue = pool.Ptr();
	auto handle = pool->AddTask( Twk::CPtr<CFunctionTarget>( new CFunctionTarget( [&]( ITaskHandle* self ) {
		// Runs 1 and 2 queue the handle again, run 3 schedules it 5 ticks ahead, and run 4 does
		// neither, so the chain stops at 4.
		const int run = ++runs;
		if( run < 3 ) {
			// Queued again while running: a second run follows this one.
			EXPECT_TRUE( queue->RequeueTask( self ) );
		} else if( run == 3 ) {
			EXPECT_TRUE( queue->RescheduleTask( self, queue->GetCurrentTick() + 5 ) );
		}
		return true;
	} ) ).Ptr() );
	ASSERT_TRUE( WaitFor( [&] { return runs.load() == 4; } ) );
	// The counter reaches 4 at the start of the fourth run, so the run itself still has to end
	// before the state is read.
	handle->Wait();
	EXPECT_EQ( handle->GetState(), TS_Idle );
	EXPECT_TRUE( pool->RequeueTask( handle.Ptr() ) );
	ASSERT_TRUE( WaitFor( [&] { return runs.load() == 5; } ) );
	// A due tick of 0 is rejected as an internal error, not treated as due at once.
	EXPECT_INTERNAL_ERROR( pool->RescheduleTask( handle.Ptr(), 0 ) );
	// A handle of another pool is refused.
	CStartedPool other( Params( 1, 1 ) );
	auto foreign = other->AddTask( Target( [] {} ).Ptr() );
	EXPECT_INTERNAL_ERROR( pool->RequeueTask( foreign.Ptr() ) );
}

TEST( ThreadPoolTest, LongQueueSpawnsThreadsUpToTheMaximum )
{
	CStartedPool pool( Params( 1, 3, 1, 0 ) );
	CGate gate;
	std::vector<Twk::CPtr<ITaskHandle>> handles;
	std::atomic<int> running{ 0 };
	// Blocked tasks keep the ready queue long; every submission a tick later spawns.
	const auto addBlocked = [&] {
		handles.push_back( pool->AddTask( Target( [&] {
			running++;
			gate.Pass();
		} ).Ptr() ) );
		// Lets the tick move on, so that the next submission can spawn a thread even with a spawn
		// delay of 0.
		std::this_thread::sleep_for( std::chrono::milliseconds( 2 ) );
	};
	// Every poll submits one more blocked task, because it is the submissions that make the pool
	// grow.
	ASSERT_TRUE( WaitFor( [&] {
		addBlocked();
		return pool->ThreadCount() == 3;
	} ) );
	// The queue stays over the threshold, so only the maximum keeps these ten submissions from
	// adding a fourth thread.
	for( int i = 0; i < 10; i++ ) {
		addBlocked();
	}
	EXPECT_EQ( pool->ThreadCount(), 3 );
	// Each thread is stuck in one task, so exactly three tasks can have begun however many are
	// queued.
	EXPECT_TRUE( WaitFor( [&] { return running.load() == 3; } ) );
	gate.Open();
	for( auto& handle : handles ) {
		handle->Wait();
	}
}

TEST( ThreadPoolTest, IdleThreadsAboveTheMinimumRetire )
{
	CStartedPool pool( Params( 1, 4, 1, 0, 30 ) );
	CGate gate;
	std::vector<Twk::CPtr<ITaskHandle>> handles;
	ASSERT_TRUE( WaitFor( [&] {
		handles.push_back( pool->AddTask( Target( [&] { gate.Pass(); } ).Ptr() ) );
		std::this_thread::sleep_for( std::chrono::milliseconds( 2 ) );
		return pool->ThreadCount() == 4;
	} ) );
	gate.Open();
	for( auto& handle : handles ) {
		handle->Wait();
	}
	// Polled because the three surplus threads leave only after their idle time of 30 has passed.
	EXPECT_TRUE( WaitFor( [&] { return pool->ThreadCount() == 1; } ) );
	// The pool still works with its last thread.
	std::atomic<bool> ran{ false };
	pool->AddTask( Target( [&] { ran = true; } ).Ptr() )->Wait();
	EXPECT_TRUE( ran.load() );
}

TEST( ThreadPoolTest, StopAndWaitOnAPoolNeverStarted )
{
	Twk::CPtr<CThreadPoolImpl> pool( new CThreadPoolImpl( Params( 2, 2 ), nullptr ) );
	// Stopping a pool that was never started leaves it in its created state, so the Start further
	// down is still accepted.
	pool->Stop();
	EXPECT_TRUE( pool->WaitStopped() );
	EXPECT_EQ( pool->State(), CThreadPoolImpl::S_Created );
	// Refused because no thread has been started yet, not because of the Stop above.
	EXPECT_EQ( pool->AddTask( Target( [] {} ).Ptr() ), nullptr );
	pool->Start();
	EXPECT_INTERNAL_ERROR( pool->Start() );
	pool->Stop();
	EXPECT_TRUE( pool->WaitStopped() );
	EXPECT_EQ( pool->State(), CThreadPoolImpl::S_Stopped );
}

namespace {

std::atomic<int> startsBeforeFailure{ 0 };

void FailThirdStart()
{
	// fetch_sub gives the value before the decrement: from 2 the calls see 2, 1 and 0, so the
	// third throws, and so would any later one.
	if( startsBeforeFailure.fetch_sub( 1 ) <= 0 ) {
		Twk::GenerateMemoryException();
	}
}

} // namespace

TEST( ThreadPoolTest, FailedThreadStartDrainsThePool )
{
	startsBeforeFailure = 2;
	Testing::SetThreadStartHook( FailThirdStart );
	CThreadPool holder;
	Twk::CPtr<IThreadPoolTaskQueue> queue;
	// Two of the four threads have passed the hook when the error comes. Create must pass the
	// error on and leave the queue pointer null.
	EXPECT_EQ( TestSupport::RaisedError( [&] { holder.Create( queue, Params( 4, 4 ), nullptr ); } ), "memory" );
	// The hook is global, so it is removed before anything else can start a thread.
	Testing::SetThreadStartHook( nullptr );
	EXPECT_EQ( queue, nullptr );
	// Destroy has to cope with a holder whose Create failed.
	holder.Destroy();
}

TEST( ThreadPoolTest, HolderCreatesOnceAndDestroysCleanly )
{
	// Declared outside the inner block so that it outlives the holder, whose threads report to it
	// until they finish.
	struct CObserver : IThreadPoolObserver {
		std::atomic<int> started{ 0 };
		std::atomic<int> finishing{ 0 };
		void ThreadStarted() override { started++; }
		void ThreadFinishing() override { finishing++; }
	} observer;
	{
		CThreadPool holder;
		Twk::CPtr<IThreadPoolTaskQueue> queue;
		holder.Create( queue, Params( 2, 2 ), &observer );
		ASSERT_NE( queue, nullptr );
		// Polled because Create can return before both threads have reported.
		EXPECT_TRUE( WaitFor( [&] { return observer.started.load() == 2; } ) );
		EXPECT_INTERNAL_ERROR( holder.Create( queue, Params( 2, 2 ), nullptr ) );
		std::atomic<int> runs{ 0 };
		queue->AddTask( Target( [&] { runs++; } ).Ptr() )->Wait();
		EXPECT_EQ( runs.load(), 1 );
		holder.Destroy();
		// The test's own reference keeps the queue object alive after Destroy; it refuses new
		// tasks but can still be called.
		EXPECT_EQ( queue->AddTask( Target( [] {} ).Ptr() ), nullptr );
		// A second Destroy must do nothing, and the holder's own end follows right after it.
		holder.Destroy();
	}
	EXPECT_EQ( observer.started.load(), 2 );
	EXPECT_EQ( observer.finishing.load(), 2 );
}

TEST( PoolThreadTest, JoinOfAThreadNeverStartedAnswersAtOnce )
{
	Twk::CPtr<CThreadPoolImpl> pool( new CThreadPoolImpl( Params( 1, 1 ), nullptr ) );
	Twk::CPtr<CPoolThread> thread( new CPoolThread( pool.Ptr() ) );
	// With no thread behind the object there is nothing to wait for, so even a wait time of 0
	// succeeds.
	EXPECT_TRUE( thread->Join( 0 ) );
	// Asking for a stop requires a started thread, and the failed call must leave the state as it
	// was.
	EXPECT_INTERNAL_ERROR( thread->RequestStop() );
	EXPECT_EQ( thread->State(), CPoolThread::S_Created );
}
