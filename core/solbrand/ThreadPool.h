// The task library's thread pool: a ready queue and a due-time-ordered delayed
// queue of task handles, pool threads started up to a maximum while the ready
// queue stays long and retired above a minimum after an idle time-out, and a
// stop that cancels what is queued and joins every thread. The coroutine task
// processor owns one pool through the holder CThreadPool.
#pragma once

#include "core/solbrand/ConditionVariable.h"
#include "core/solbrand/ObjectList.h"
#include "core/solbrand/PoolThread.h"
#include "core/solbrand/TaskHandle.h"

#include <cstdint>

namespace Solbrand {

struct CThreadPoolParams {
	// Threads started at once and never retired; at least 1.
	int32_t MinThreadCount = 1;
	// Upper bound of pool threads; at least MinThreadCount.
	int32_t MaxThreadCount = 1;
	// Ready-queue length at or above which the queue counts as long; above 0.
	int32_t QueueLengthThreshold = 1;
	// Milliseconds the queue must have stayed long before a submission starts
	// one more thread; 0xFFFFFFFF in effect never.
	uint32_t SpawnDelay = 0xFFFFFFFF;
	// Milliseconds an idle thread waits for work before it may retire; 0xFFFFFFFF no limit.
	uint32_t IdleTimeout = 0xFFFFFFFF;
};

// Told when pool threads start and end; not owned by the pool.
class IThreadPoolObserver {
public:
	virtual ~IThreadPoolObserver() = default;
	virtual void ThreadStarted() = 0;
	virtual void ThreadFinishing() = 0;
};

// The pool as its clients see it. Due ticks are GetTicks64() values.
class IThreadPoolTaskQueue : public virtual Twk::IObject {
public:
	// A new task to run as soon as a thread is free; null when the pool is not running.
	virtual Twk::CPtr<ITaskHandle> AddTask( ITaskTarget* target ) = 0;
	// A new task to run when the tick reaches dueTick; null when the pool is not running.
	virtual Twk::CPtr<ITaskHandle> AddDelayedTask( ITaskTarget* target, uint64_t dueTick ) = 0;
	// Queues a handle of this pool to run again now; false when the pool is not running.
	virtual bool RequeueTask( ITaskHandle* handle ) = 0;
	// Queues a handle of this pool to run at dueTick (at least 1).
	virtual bool RescheduleTask( ITaskHandle* handle, uint64_t dueTick ) = 0;
	virtual uint64_t GetCurrentTick() = 0;
};

class CThreadPoolImpl : public IThreadPoolTaskQueue, public IThreadPoolTaskQueueInternal {
public:
	enum TState { S_Created = 0, S_Running = 1, S_Stopping = 2, S_Draining = 3, S_Stopped = 4 };

	CThreadPoolImpl( const CThreadPoolParams& params, IThreadPoolObserver* observer );
	~CThreadPoolImpl() override;

	// Starts MinThreadCount threads (state created only).
	void Start();
	// Cancels what is queued and what the threads run, and tells them to stop.
	void Stop();
	// Joins every thread; false only after 4294967295 ms.
	bool WaitStopped();

	Twk::CPtr<ITaskHandle> AddTask( ITaskTarget* target ) override;
	Twk::CPtr<ITaskHandle> AddDelayedTask( ITaskTarget* target, uint64_t dueTick ) override;
	bool RequeueTask( ITaskHandle* handle ) override;
	bool RescheduleTask( ITaskHandle* handle, uint64_t dueTick ) override;
	uint64_t GetCurrentTick() override;

	bool OnThreadStarted( CPoolThread* thread ) override;
	void OnThreadFinished( CPoolThread* thread ) override;
	bool GetNextTask( CPoolThread* thread, Twk::CPtr<CThreadPoolTaskHandle>& handle ) override;

	// Observation for tests and diagnostics.
	TState State() const;
	int ThreadCount() const;
	int ReadyCount() const;
	int DelayedCount() const;

private:
	const CThreadPoolParams params;
	IThreadPoolObserver* const observer;
	mutable Twk::CCriticalSection lock;
	TState state = S_Created;
	CConditionVariable workCondition;
	CConditionVariable taskCondition;
	CObjectList<CThreadPoolTaskHandle> readyQueue;
	CObjectList<CThreadPoolTaskHandle> delayedQueue;
	CPoolThread* timerOwner = nullptr;
	Twk::CPtr<CThreadPoolTaskHandle> timerHandle;
	CObjectList<CPoolThread> startingThreads;
	CObjectList<CPoolThread> runningThreads;
	CObjectList<CPoolThread> finishedThreads;
	int threadCount = 0;
	uint64_t shortQueueTick = 0;

	Twk::CPtr<CThreadPoolTaskHandle> NewHandle( ITaskTarget* target );
	CThreadPoolTaskHandle* OwnHandle( ITaskHandle* handle );
	void InsertDelayed( CThreadPoolTaskHandle* handle, uint64_t dueTick );
	void StartThread( std::unique_lock<Twk::CCriticalSection>& guard );
	void UpdateShortQueueTick( uint64_t now );
	bool WaitStoppedLocked( std::unique_lock<Twk::CCriticalSection>& guard );
	bool JoinList( CObjectList<CPoolThread>& list, bool takeOut, uint64_t deadline, std::unique_lock<Twk::CCriticalSection>& guard );
	void CallObserver( bool started );
};

// Creates, starts, stops and releases one pool.
class CThreadPool {
public:
	CThreadPool() = default;
	// Destroys a pool still held.
	~CThreadPool();
	CThreadPool( const CThreadPool& ) = delete;
	CThreadPool& operator=( const CThreadPool& ) = delete;

	// Builds and starts a pool; queue receives its client interface.
	void Create( Twk::CPtr<IThreadPoolTaskQueue>& queue, const CThreadPoolParams& params, IThreadPoolObserver* observer );
	// Stops the pool and waits for its threads; raises nothing.
	void Destroy() noexcept;

private:
	Twk::CCriticalSection lock;
	Twk::CPtr<CThreadPoolImpl> pool;
};

} // namespace Solbrand
