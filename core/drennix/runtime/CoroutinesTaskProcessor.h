// The coroutine task processor: runs small jobs in parallel on a thread pool
// of its own and on the waiting thread, which runs every task that no pool
// thread has claimed yet. Each task runs exactly once; an error raised inside
// it (an arithmetic trap included, see SehException.h) is kept with the task
// and raised to every waiter as ERR_DX_COROUTINE_EXCEPTION. Inpainting and
// texture smoothing run their work items through it. Task bodies that may
// trap must be compiled with -fnon-call-exceptions.
#pragma once

#include "core/solbrand/TaskHandle.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace Solbrand {
class CThreadPool;
class IThreadPoolObserver;
class IThreadPoolTaskQueue;
} // namespace Solbrand

namespace Drennix {

class ICoroutineTaskHandleBase : public virtual Twk::IObject {
public:
	// Returns when the task has run (running it here when nobody claimed it);
	// raises the task's error.
	virtual void Wait() = 0;
	// Runs the task here unless a pool thread has claimed it; raises nothing
	// of the task's.
	virtual void RunIfUnclaimed() = 0;
};

template<class TResult>
class ICoroutineTaskHandle : public virtual ICoroutineTaskHandleBase {
public:
	// As Wait, then the task's result.
	virtual TResult GetResult() = 0;
};

// A task: one job whose result the handle keeps.
template<class TResult>
class ICoroutineTask : public virtual Twk::IObject {
public:
	using TResultType = TResult;
	virtual TResult Run() = 0;
};

// A task made of a function object.
template<class TFunction>
class CLambdaCoroutineTask : public ICoroutineTask<std::invoke_result_t<TFunction&>> {
public:
	using TResult = std::invoke_result_t<TFunction&>;
	explicit CLambdaCoroutineTask( TFunction function ) : function( std::move( function ) ) {}
	TResult Run() override { return function(); }

private:
	TFunction function;
};

// The pool's target for one task: decides once who runs it and keeps its error.
class CTaskWrapperBase : public Solbrand::ITaskTarget, public virtual ICoroutineTaskHandleBase {
public:
	// The single place where the task runs. A pool thread (handle given) does
	// nothing when the task is claimed already. Always answers true.
	bool Run( Solbrand::ITaskHandle* handle ) override;
	// A running task cannot be interrupted.
	bool Cancel( Solbrand::ITaskHandle* /*handle*/ ) override { return false; }
	void Wait() override;
	void RunIfUnclaimed() override;

	// The stored error, if the task failed.
	std::exception_ptr StoredException() const { return storedException; }

protected:
	// Runs the task and keeps its result.
	virtual void Execute() = 0;

private:
	std::mutex claimLock;
	bool claimed = false;
	std::mutex runLock;
	bool done = false;
	std::exception_ptr storedException;
	Twk::CUnicodeString storedMessage;

	void CheckError() const;
};

template<class TResult>
class CTaskWrapper : public CTaskWrapperBase, public ICoroutineTaskHandle<TResult> {
public:
	explicit CTaskWrapper( const Twk::CPtr<ICoroutineTask<TResult>>& task ) : task( task ) { TWK_ASSERT( task != nullptr ); }

	TResult GetResult() override
	{
		Wait();
		return result;
	}

protected:
	void Execute() override { result = task->Run(); }

private:
	Twk::CPtr<ICoroutineTask<TResult>> task;
	TResult result{};
};

class CCoroutinesTaskProcessor {
public:
	// threadCount pool threads (0: every task runs on the thread that waits
	// for it); callers pass the threads they want minus one, since the waiting
	// thread works too. The observer, if any, is told of the pool's threads and
	// is deleted with the processor.
	explicit CCoroutinesTaskProcessor( int threadCount, Solbrand::IThreadPoolObserver* observer = nullptr );
	// Stops the pool: tasks still queued never run, running ones finish.
	~CCoroutinesTaskProcessor();
	CCoroutinesTaskProcessor( const CCoroutinesTaskProcessor& ) = delete;
	CCoroutinesTaskProcessor& operator=( const CCoroutinesTaskProcessor& ) = delete;

	template<class TResult>
	Twk::CPtr<ICoroutineTaskHandle<TResult>> Submit( const Twk::CPtr<ICoroutineTask<TResult>>& task )
	{
		TWK_ASSERT( task != nullptr );
		Twk::CPtr<CTaskWrapper<TResult>> wrapper( new CTaskWrapper<TResult>( task ) );
		Enqueue( wrapper.Ptr() );
		return Twk::CPtr<ICoroutineTaskHandle<TResult>>( wrapper.Ptr() );
	}

	// A task made of a function object.
	template<class TFunction>
	auto SubmitFunction( TFunction function )
	{
		using TResult = std::invoke_result_t<TFunction&>;
		return Submit( Twk::CPtr<ICoroutineTask<TResult>>( new CLambdaCoroutineTask<TFunction>( std::move( function ) ) ) );
	}

	// Runs every unclaimed task here, in array order, then waits for each in
	// array order; the first failed task raises its error and the handles after
	// it are not waited for.
	template<class THandle>
	static void WaitAll( const Twk::CArray<Twk::CPtr<THandle>>& handles )
	{
		for( const auto& handle : handles ) {
			handle->RunIfUnclaimed();
		}
		for( const auto& handle : handles ) {
			handle->Wait();
		}
	}

private:
	std::unique_ptr<Solbrand::IThreadPoolObserver> observer;
	std::unique_ptr<Solbrand::CThreadPool> pool;
	Twk::CPtr<Solbrand::IThreadPoolTaskQueue> queue;

	void Enqueue( CTaskWrapperBase* wrapper );
};

} // namespace Drennix
