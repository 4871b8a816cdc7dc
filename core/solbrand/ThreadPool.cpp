/*
 * Runs tasks on a set of threads that grows when the ready queue stays long and shrinks when
 * threads stay idle. Tasks enter the ready queue or a delayed queue sorted by due tick;
 * GetNextTask moves due handles over, hands one to the calling thread or lets it sleep on
 * workCondition. An idle thread that owns the timer sleeps no longer than until the first delayed
 * handle is due. One lock guards the state, the queues and the lists through which threads pass
 * from starting to running to finished. Shutting down takes two steps: Stop cancels the work, then
 * WaitStopped joins the threads.
 */
#include "core/solbrand/ThreadPool.h"
#include "core/solbrand/Ticks.h"
#include "core/solbrand/Warnings.h"

#include "platform/windows/Kernel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Solbrand {

namespace {

// WaitStopped gives up after this long.
constexpr uint64_t StopWaitLimit = 0xFFFFFFFF;

} // namespace

CThreadPoolImpl::CThreadPoolImpl( const CThreadPoolParams& params, IThreadPoolObserver* observer ) :
	params( params ),
	observer( observer )
{
	TWK_ASSERT( params.MinThreadCount >= 1 );
	TWK_ASSERT( params.MaxThreadCount >= params.MinThreadCount );
	TWK_ASSERT( params.QueueLengthThreshold >= 1 );
}

CThreadPoolImpl::~CThreadPoolImpl() = default;

void CThreadPoolImpl::Start()
{
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( state == S_Created );
	// Set before any thread starts, because OnThreadStarted rejects S_Created and GetNextTask
	// gives out work only while running or draining.
	state = S_Running;
	try {
		for( int i = 0; i < params.MinThreadCount; i++ ) {
			StartThread( guard );
		}
	} catch( ... ) {
		// The threads already started end once nothing is left to do.
		if( state == S_Running ) {
			state = S_Draining;
			workCondition.NotifyAll();
		}
		WaitStoppedLocked( guard );
		throw;
	}
	shortQueueTick = GetTicks64();
}

void CThreadPoolImpl::StartThread( std::unique_lock<Twk::CCriticalSection>& guard )
{
	TWK_ASSERT( guard.owns_lock() );
	// Counted before the lock is dropped, so a concurrent AddTask sees this thread and does not
	// exceed MaxThreadCount; a failed start takes the count back.
	threadCount++;
	Twk::CPtr<CPoolThread> thread( new CPoolThread( this ) );
	startingThreads.Append( thread.Ptr() );
	guard.unlock();
	try {
		thread->Start();
	} catch( ... ) {
		guard.lock();
		threadCount--;
		// A thread that never started is not waited for.
		if( startingThreads.Contains( thread.Ptr() ) ) {
			startingThreads.Remove( thread.Ptr() );
		}
		throw;
	}
	guard.lock();
}

Twk::CPtr<CThreadPoolTaskHandle> CThreadPoolImpl::NewHandle( ITaskTarget* target )
{
	return Twk::CPtr<CThreadPoolTaskHandle>( new CThreadPoolTaskHandle( target, this, &lock, &taskCondition, &workCondition, &readyQueue ) );
}

CThreadPoolTaskHandle* CThreadPoolImpl::OwnHandle( ITaskHandle* handle )
{
	TWK_ASSERT( handle != nullptr );
	auto* own = dynamic_cast<CThreadPoolTaskHandle*>( handle );
	TWK_ASSERT( own != nullptr && own->Pool() == static_cast<Twk::IObject*>( this ) );
	return own;
}

// shortQueueTick is when the ready queue was last seen below the threshold, so the time since then
// tells how long it has been too long.
void CThreadPoolImpl::UpdateShortQueueTick( uint64_t now )
{
	if( readyQueue.Count() < params.QueueLengthThreshold ) {
		shortQueueTick = now;
	}
}

Twk::CPtr<ITaskHandle> CThreadPoolImpl::AddTask( ITaskTarget* target )
{
	TWK_ASSERT( target != nullptr );
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	if( state != S_Running ) {
		return nullptr;
	}
	Twk::CPtr<CThreadPoolTaskHandle> handle = NewHandle( target );
	if( !handle->Schedule( 0 ) ) {
		TWK_INTERNAL_ERROR( "a new task refused scheduling" );
	}
	readyQueue.Append( handle.Ptr() );
	workCondition.NotifyOne();
	const uint64_t now = GetTicks64();
	UpdateShortQueueTick( now );
	// With a SpawnDelay of 500 and the queue last short at tick 1000, a task added at 1500 starts
	// no thread, one added at 1501 does. StartThread drops the lock, so it comes last.
	if( threadCount < params.MaxThreadCount && static_cast<int64_t>( now - shortQueueTick ) > static_cast<int64_t>( params.SpawnDelay ) ) {
		StartThread( guard );
	}
	return handle;
}

Twk::CPtr<ITaskHandle> CThreadPoolImpl::AddDelayedTask( ITaskTarget* target, uint64_t dueTick )
{
	TWK_ASSERT( target != nullptr );
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	if( state != S_Running ) {
		return nullptr;
	}
	Twk::CPtr<CThreadPoolTaskHandle> handle = NewHandle( target );
	InsertDelayed( handle.Ptr(), dueTick );
	return handle;
}

bool CThreadPoolImpl::RequeueTask( ITaskHandle* handle )
{
	CThreadPoolTaskHandle* own = OwnHandle( handle );
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	if( state != S_Running ) {
		return false;
	}
	// A running handle becomes TS_RunAgain and enters the queue while its run goes on; RunTask
	// sees to the second run.
	if( !own->Schedule( 0 ) ) {
		TWK_INTERNAL_ERROR( "the task is already queued" );
	}
	if( CObjectList<CThreadPoolTaskHandle>* list = own->ListNode().List() ) {
		list->Remove( own );
	}
	readyQueue.Append( own );
	workCondition.NotifyOne();
	UpdateShortQueueTick( GetTicks64() );
	return true;
}

bool CThreadPoolImpl::RescheduleTask( ITaskHandle* handle, uint64_t dueTick )
{
	TWK_ASSERT( dueTick >= 1 );
	CThreadPoolTaskHandle* own = OwnHandle( handle );
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	if( state != S_Running ) {
		return false;
	}
	InsertDelayed( own, dueTick );
	return true;
}

void CThreadPoolImpl::InsertDelayed( CThreadPoolTaskHandle* handle, uint64_t dueTick )
{
	// A handle already queued (or marked to run again) keeps its state and
	// only moves to its new place.
	handle->Schedule( dueTick );
	if( CObjectList<CThreadPoolTaskHandle>* list = handle->ListNode().List() ) {
		list->Remove( handle );
	}
	// After the last handle that is not due later: equal due ticks keep their order.
	CThreadPoolTaskHandle* after = delayedQueue.Last();
	// With ticks 10, 20, 20, 30 in the queue, a new 20 stops at the second 20 and goes in before
	// 30.
	while( after != nullptr && after->DueTick() > dueTick ) {
		after = after->ListNode().Previous();
	}
	delayedQueue.InsertAfter( after, handle );
	// Some idle thread re-arms the timer for the new first handle.
	timerOwner = nullptr;
	timerHandle.Release();
	workCondition.NotifyOne();
}

uint64_t CThreadPoolImpl::GetCurrentTick()
{
	return GetTicks64();
}

bool CThreadPoolImpl::GetNextTask( CPoolThread* thread, Twk::CPtr<CThreadPoolTaskHandle>& handle )
{
	handle.Release();
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	// Each wait gives up the lock, so every pass looks at the state, the queues and the timer
	// afresh.
	while( state == S_Running || state == S_Draining ) {
		const uint64_t now = GetTicks64();
		// Due handles go to the front of the ready queue, earliest first.
		while( delayedQueue.First() != nullptr && delayedQueue.First()->DueTick() <= now ) {
			Twk::CPtr<CThreadPoolTaskHandle> due = delayedQueue.RemoveFirst();
			readyQueue.Prepend( due.Ptr() );
			workCondition.NotifyOne();
		}
		// One handle is left out because this thread is about to take it: with a threshold of 3, a
		// queue of 3 counts as short here but not in UpdateShortQueueTick.
		if( readyQueue.Count() - 1 < params.QueueLengthThreshold ) {
			shortQueueTick = now;
		}
		if( !readyQueue.IsEmpty() ) {
			handle = readyQueue.RemoveFirst();
			// A thread going off to work cannot watch the timer. An owner gives it up; if another
			// thread owns it, nothing more is needed; with no owner and delayed handles left, an
			// idle thread is woken to take it.
			if( timerOwner == thread ) {
				timerOwner = nullptr;
				timerHandle.Release();
			} else if( timerOwner != nullptr ) {
				return true;
			}
			if( !delayedQueue.IsEmpty() ) {
				// Another idle thread takes over the timer.
				workCondition.NotifyOne();
			}
			return true;
		}
		if( state == S_Draining && delayedQueue.IsEmpty() ) {
			break;
		}
		uint32_t limit = params.IdleTimeout;
		CThreadPoolTaskHandle* first = delayedQueue.First();
		// A timer set for a handle that is no longer first is taken over. While draining, each
		// waiting thread sets its wait by the first delayed handle.
		if( first != nullptr
			&& ( timerOwner == nullptr || timerOwner == thread || timerHandle.Ptr() != first || state == S_Draining ) )
		{
			timerOwner = thread;
			timerHandle = first;
			// Due handles have already left the queue, so the difference is at least 1 and cannot
			// wrap. At tick 1000, with the first due at 1200 and an IdleTimeout of 5000, the limit
			// is 200.
			limit = static_cast<uint32_t>( std::min<uint64_t>( params.IdleTimeout, first->DueTick() - now ) );
		}
		const bool woken = limit != 0 && workCondition.Wait( lock, limit );
		// For the timer owner a timeout may mean that the first handle is due, so it looks again
		// and does not leave.
		if( woken || timerOwner == thread ) {
			continue;
		}
		if( threadCount <= params.MinThreadCount ) {
			// The thread stays and asks again.
			return true;
		}
		// Checked and lowered under the same lock: with a minimum of 2 and three threads timing
		// out, the first leaves and the others see 2 and stay.
		threadCount--;
		return false;
	}
	if( timerOwner == thread ) {
		timerOwner = nullptr;
		timerHandle.Release();
	}
	return false;
}

// Called without the pool lock, so a slow observer does not hold up the pool. A standard exception
// from it becomes a warning and does not end the thread.
void CThreadPoolImpl::CallObserver( bool started )
{
	if( observer == nullptr ) {
		return;
	}
	try {
		if( started ) {
			observer->ThreadStarted();
		} else {
			observer->ThreadFinishing();
		}
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
}

bool CThreadPoolImpl::OnThreadStarted( CPoolThread* thread )
{
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( state != S_Created && state != S_Stopped );
	TWK_ASSERT( startingThreads.Contains( thread ) );
	Twk::CPtr<CPoolThread> keep( thread );
	startingThreads.Remove( thread );
	// The thread came too late to work. It goes straight to the finished list to be joined, and
	// the observer hears of neither its start nor its end.
	if( state == S_Stopping ) {
		finishedThreads.Append( thread );
		return false;
	}
	runningThreads.Append( thread );
	guard.unlock();
	CallObserver( true );
	return true;
}

void CThreadPoolImpl::OnThreadFinished( CPoolThread* thread )
{
	CallObserver( false );
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( state != S_Created && state != S_Stopped );
	TWK_ASSERT( runningThreads.Contains( thread ) );
	// Reap the threads that finished before this one.
	while( !finishedThreads.IsEmpty() ) {
		Twk::CPtr<CPoolThread> finished = finishedThreads.RemoveFirst();
		guard.unlock();
		// Join can block, so the lock is released around it. This thread enters the list only
		// after the loop, so it never tries to join itself.
		finished->Join( Win::INFINITE );
		finished.Release();
		guard.lock();
	}
	Twk::CPtr<CPoolThread> keep( thread );
	runningThreads.Remove( thread );
	finishedThreads.Append( thread );
}

void CThreadPoolImpl::Stop()
{
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	if( state == S_Created || state == S_Stopped ) {
		return;
	}
	state = S_Stopping;
	workCondition.NotifyAll();
	CObjectList<CThreadPoolTaskHandle> cancelled;
	// Moving the handles points their nodes at the local list, so Cancel can still unlink them,
	// even when a client calls it while the lock is dropped below. That is why the loop there
	// takes the first handle anew each time.
	delayedQueue.MoveAllTo( cancelled );
	readyQueue.MoveAllTo( cancelled );
	for( CPoolThread* thread = runningThreads.First(); thread != nullptr; thread = thread->ListNode().Next() ) {
		thread->RequestStop();
		Twk::CPtr<CThreadPoolTaskHandle> current = thread->CurrentTask();
		// A handle marked to run again may have come over with the queues already, and it can be
		// in only one list.
		if( current != nullptr && current->ListNode().List() == nullptr ) {
			cancelled.Append( current.Ptr() );
		}
	}
	timerOwner = nullptr;
	timerHandle.Release();
	for( ;; ) {
		Twk::CPtr<CThreadPoolTaskHandle> handle = cancelled.RemoveFirst();
		if( handle == nullptr ) {
			break;
		}
		guard.unlock();
		handle->Cancel();
		handle.Release();
		guard.lock();
	}
}

bool CThreadPoolImpl::WaitStopped()
{
	std::unique_lock<Twk::CCriticalSection> guard( lock );
	return WaitStoppedLocked( guard );
}

// Joins the list's threads until it is empty (true) or the time is up (false). With takeOut a
// thread is removed before the join and put back on a timeout; without it, the thread normally
// moves itself to the finished list as it ends.
bool CThreadPoolImpl::JoinList( CObjectList<CPoolThread>& list, bool takeOut, uint64_t deadline, std::unique_lock<Twk::CCriticalSection>& guard )
{
	for( ;; ) {
		Twk::CPtr<CPoolThread> thread( list.First() );
		if( thread == nullptr ) {
			return true;
		}
		if( takeOut ) {
			list.Remove( thread.Ptr() );
		} else if( thread->State() == CPoolThread::S_Created ) {
			// Another caller is starting it right now; it reports in or goes.
			guard.unlock();
			std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
			guard.lock();
			continue;
		}
		const uint64_t now = GetTicks64();
		if( now >= deadline ) {
			if( takeOut ) {
				list.Prepend( thread.Ptr() );
			}
			return false;
		}
		guard.unlock();
		const bool joined = thread->Join( deadline - now );
		guard.lock();
		if( !joined ) {
			if( takeOut && thread->ListNode().List() == nullptr ) {
				list.Prepend( thread.Ptr() );
			}
			return false;
		}
		// A thread that ended through an error of the pool's own calls is
		// still in its list; it has ended all the same.
		if( !takeOut && thread->ListNode().List() == &list ) {
			list.Remove( thread.Ptr() );
		}
	}
}

bool CThreadPoolImpl::WaitStoppedLocked( std::unique_lock<Twk::CCriticalSection>& guard )
{
	TWK_ASSERT( params.MinThreadCount >= 1 );
	if( state == S_Created || state == S_Stopped ) {
		return true;
	}
	const uint64_t deadline = GetTicks64() + StopWaitLimit;
	// A thread joined from the running list usually turns up in the finished list, so the rounds
	// go on until all three are empty at once. Nothing here tells threads to stop; Stop or the
	// draining state must have done so before.
	while( !startingThreads.IsEmpty() || !runningThreads.IsEmpty() || !finishedThreads.IsEmpty() ) {
		if( GetTicks64() >= deadline ) {
			return false;
		}
		JoinList( startingThreads, false, deadline, guard );
		JoinList( runningThreads, false, deadline, guard );
		JoinList( finishedThreads, true, deadline, guard );
	}
	state = S_Stopped;
	return true;
}

CThreadPoolImpl::TState CThreadPoolImpl::State() const
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	return state;
}

int CThreadPoolImpl::ThreadCount() const
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	return threadCount;
}

int CThreadPoolImpl::ReadyCount() const
{
	return readyQueue.Count();
}

int CThreadPoolImpl::DelayedCount() const
{
	return delayedQueue.Count();
}

CThreadPool::~CThreadPool()
{
	Destroy();
}

void CThreadPool::Create( Twk::CPtr<IThreadPoolTaskQueue>& queue, const CThreadPoolParams& params, IThreadPoolObserver* observer )
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( pool == nullptr );
	Twk::CPtr<CThreadPoolImpl> created( new CThreadPoolImpl( params, observer ) );
	created->Start();
	// Stored only after Start has succeeded; if it raises, pool and queue stay as they were.
	pool = created;
	queue = created;
}

void CThreadPool::Destroy() noexcept
{
	Twk::CPtr<CThreadPoolImpl> held;
	try {
		{
			std::lock_guard<Twk::CCriticalSection> guard( lock );
			if( pool == nullptr ) {
				return;
			}
			pool->Stop();
			held = pool;
		}
		// The wait runs without this object's lock, and held keeps the pool alive meanwhile.
		const bool stopped = held->WaitStopped();
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		if( stopped && pool == held ) {
			pool.Release();
		}
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
	// Also reached when the wait timed out or raised. Pool threads that still run hold their own
	// count on the pool.
	try {
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		pool.Release();
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
}

} // namespace Solbrand
