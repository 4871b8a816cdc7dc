/*
 * Lets a pool thread and the waiting threads share one wrapper per task, so that whichever comes
 * first does the work. Both sides go through CTaskWrapperBase::Run: claimLock guards the decision
 * who takes the task, runLock is held while it runs, and a waiter looks at the stored error only
 * after its own call of Run has returned.
 */
#include "core/drennix/runtime/CoroutinesTaskProcessor.h"
#include "core/drennix/runtime/DrennixIds.h"
#include "core/drennix/runtime/SehException.h"

#include "core/solbrand/ThreadPool.h"

namespace Drennix {

bool CTaskWrapperBase::Run( Solbrand::ITaskHandle* handle )
{
	{
		std::lock_guard<std::mutex> guard( claimLock );
		if( handle != nullptr && claimed ) {
			return true;
		}
		claimed = true;
	}
	// A waiter comes here even when the task is claimed: it blocks until the running thread lets
	// go, then finds done set.
	std::lock_guard<std::mutex> guard( runLock );
	if( !done ) {
		try {
			CSehGuard sehGuard;
			Execute();
		} catch( const std::exception& e ) {
			// Kept for every waiter; a later failure replaces an earlier one.
			storedException = std::current_exception();
			storedMessage = Twk::CUnicodeString::FromUtf8( e.what() );
		} catch( ... ) {
			// Marked done before rethrowing, so no later waiter runs the task again.
			done = true;
			throw;
		}
		done = true;
	}
	return true;
}

void CTaskWrapperBase::CheckError() const
{
	TWK_ASSERT( done );
	if( storedException != nullptr ) {
		Twk::GenerateCheck( ERR_DX_COROUTINE_EXCEPTION, storedMessage, Twk::CUnicodeString(), Twk::CUnicodeString() );
	}
}

void CTaskWrapperBase::Wait()
{
	Run( nullptr );
	CheckError();
}

void CTaskWrapperBase::RunIfUnclaimed()
{
	{
		std::lock_guard<std::mutex> guard( claimLock );
		if( claimed ) {
			return;
		}
	}
	// A pool thread may have claimed the task since the check; a null handle is not turned away,
	// so this then waits for that run.
	Run( nullptr );
}

CCoroutinesTaskProcessor::CCoroutinesTaskProcessor( int threadCount, Solbrand::IThreadPoolObserver* poolObserver ) :
	observer( poolObserver )
{
	TWK_ASSERT( threadCount >= 0 );
	if( threadCount == 0 ) {
		return;
	}
	// Exactly threadCount threads: none is added, none retires.
	Solbrand::CThreadPoolParams params;
	params.MinThreadCount = threadCount;
	params.MaxThreadCount = threadCount;
	params.QueueLengthThreshold = 1;
	params.SpawnDelay = 0xFFFFFFFF;
	params.IdleTimeout = 0xFFFFFFFF;
	pool = std::make_unique<Solbrand::CThreadPool>();
	pool->Create( queue, params, observer.get() );
}

CCoroutinesTaskProcessor::~CCoroutinesTaskProcessor()
{
	queue.Release();
	if( pool != nullptr ) {
		pool->Destroy();
		pool.reset();
	}
	// The pool was given a raw pointer to the observer, so the observer goes last.
	observer.reset();
}

void CCoroutinesTaskProcessor::Enqueue( CTaskWrapperBase* wrapper )
{
	if( queue != nullptr ) {
		// The pool's handle is not needed: the wrapper is the caller's handle.
		queue->AddTask( wrapper );
	}
}

} // namespace Drennix
