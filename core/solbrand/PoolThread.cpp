/*
 * Runs one operating-system thread that fetches handles from its pool and runs them one at a time.
 * Start launches Body, which reports in, loops over GetNextTask and RunTask and reports out; the
 * shared run state then tells joiners that the end has come. The object's lock guards the state
 * and the current task. The pool takes this lock while holding its own, so Body must not call a
 * handle's Cancel, which takes the pool lock, with this one held.
 */
#include "core/solbrand/PoolThread.h"
#include "core/solbrand/TaskHandle.h"
#include "core/solbrand/Warnings.h"

#include "platform/windows/Kernel.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <system_error>

namespace Solbrand {

namespace {

std::atomic<Testing::TThreadStartHook> threadStartHook{ nullptr };

} // namespace

struct CPoolThread::CRunState {
	std::mutex lock;
	std::condition_variable ended;
	bool finished = false;
};

void Testing::SetThreadStartHook( TThreadStartHook hook )
{
	threadStartHook.store( hook );
}

CPoolThread::CPoolThread( IThreadPoolTaskQueueInternal* pool ) :
	pool( pool ),
	runState( std::make_shared<CRunState>() )
{
	TWK_ASSERT( pool != nullptr );
}

CPoolThread::~CPoolThread()
{
	if( thread.joinable() && thread.get_id() == std::this_thread::get_id() ) {
		// The thread let go of its last count itself; it ends on its own.
		thread.detach();
	} else {
		try {
			if( state != S_Created ) {
				RequestStop();
			}
			Join( Win::INFINITE );
		} catch( const std::exception& e ) {
			ReportWarning( e );
		}
		if( thread.joinable() ) {
			thread.join();
		}
	}
	currentTask.Release();
}

void CPoolThread::Start()
{
	// Held until S_Started is stored; otherwise Body could set S_StopRequested first and have it
	// overwritten.
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( state == S_Created && currentTask == nullptr && !thread.joinable() );
	if( const Testing::TThreadStartHook hook = threadStartHook.load() ) {
		hook();
	}
	// The thread holds a count on its object for its whole run.
	AddRef();
	try {
		thread = std::thread( [this, run = runState] {
			Body();
			Release();
			{
				// After Release the object may be gone, so only the shared run state is touched
				// from here on. Joiners wake after the thread has dropped its own count.
				std::lock_guard<std::mutex> ended( run->lock );
				run->finished = true;
			}
			run->ended.notify_all();
		} );
	} catch( const std::system_error& e ) {
		Release();
		Win::ThrowLastError( e.code().value() == EAGAIN || e.code().value() == ENOMEM ? Win::ERROR_NOT_ENOUGH_MEMORY : Win::ERROR_ACCESS_DENIED );
	}
	state = S_Started;
}

void CPoolThread::Body()
{
	try {
		// On false the pool has already put the thread in its finished list, so OnThreadFinished
		// is not called.
		if( !pool->OnThreadStarted( this ) ) {
			std::lock_guard<Twk::CCriticalSection> guard( lock );
			state = S_StopRequested;
			return;
		}
		for( ;; ) {
			Twk::CPtr<CThreadPoolTaskHandle> handle;
			if( !pool->GetNextTask( this, handle ) ) {
				break;
			}
			{
				// The pool's Stop requests the stop first and then reads the current task. With
				// both sides under this lock, either the request is seen here and the handle is
				// cancelled, or Stop finds the handle in currentTask; it cannot slip through in
				// between.
				std::unique_lock<Twk::CCriticalSection> guard( lock );
				if( state == S_StopRequested ) {
					guard.unlock();
					if( handle != nullptr ) {
						handle->Cancel();
					}
					break;
				}
				currentTask = handle;
			}
			if( handle == nullptr ) {
				continue;
			}
			try {
				handle->RunTask();
			} catch( const std::exception& e ) {
				ReportWarning( e );
			}
			try {
				std::lock_guard<Twk::CCriticalSection> guard( lock );
				currentTask.Release();
				handle.Release();
			} catch( const std::exception& e ) {
				ReportWarning( e );
			}
		}
		pool->OnThreadFinished( this );
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		state = S_StopRequested;
		currentTask.Release();
	} catch( const std::exception& e ) {
		// The thread may still be in one of the pool's lists; JoinList removes it after joining.
		ReportWarning( e );
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		exitCode = 1;
	}
}

void CPoolThread::RequestStop()
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	TWK_ASSERT( state != S_Created );
	if( state == S_Started ) {
		state = S_StopRequested;
	}
}

bool CPoolThread::Join( uint64_t milliseconds )
{
	{
		std::lock_guard<Twk::CCriticalSection> guard( lock );
		if( state == S_Created || state == S_Joined ) {
			return true;
		}
	}
	// The lock is not held during the wait, because Body needs it to finish.
	if( !WaitForReturn( static_cast<uint32_t>( std::min<uint64_t>( milliseconds, Win::INFINITE ) ) ) ) {
		return false;
	}
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	state = S_Joined;
	return true;
}

bool CPoolThread::WaitForReturn( uint32_t milliseconds )
{
	{
		std::unique_lock<std::mutex> guard( runState->lock );
		const auto hasEnded = [this] { return runState->finished; };
		if( milliseconds == Win::INFINITE ) {
			runState->ended.wait( guard, hasEnded );
		} else if( !runState->ended.wait_for( guard, std::chrono::milliseconds( milliseconds ), hasEnded ) ) {
			return false;
		}
	}
	// Several joiners may meet here; one of them joins the system thread.
	std::lock_guard<std::mutex> guard( joinLock );
	if( thread.joinable() ) {
		thread.join();
	}
	return true;
}

CPoolThread::TState CPoolThread::State() const
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	return state;
}

Twk::CPtr<CThreadPoolTaskHandle> CPoolThread::CurrentTask() const
{
	std::lock_guard<Twk::CCriticalSection> guard( lock );
	return currentTask;
}

} // namespace Solbrand
