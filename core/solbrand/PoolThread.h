// A pool thread: asks its pool for work and runs the handles it is given,
// until the pool lets it go or it is told to stop. The pool (ThreadPool.h)
// starts, stops and joins it and keeps it in its thread lists.
#pragma once

#include "core/solbrand/ObjectList.h"

#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Solbrand {

class CPoolThread;
class CThreadPoolTaskHandle;

// The pool as its threads see it.
class IThreadPoolTaskQueueInternal : public virtual Twk::IObject {
public:
	// The thread reports in; false tells it to end at once.
	virtual bool OnThreadStarted( CPoolThread* thread ) = 0;
	// The thread is about to end.
	virtual void OnThreadFinished( CPoolThread* thread ) = 0;
	// Blocks until the thread has a task (true with a handle), should ask again
	// (true without one) or should end (false).
	virtual bool GetNextTask( CPoolThread* thread, Twk::CPtr<CThreadPoolTaskHandle>& handle ) = 0;
};

class CPoolThread : public Twk::IObject {
public:
	enum TState { S_Created = 0, S_Started = 1, S_StopRequested = 2, S_Joined = 3 };

	explicit CPoolThread( IThreadPoolTaskQueueInternal* pool );
	~CPoolThread() override;

	// Starts the operating-system thread (state created only).
	void Start();
	// Started becomes stop requested; later states stay.
	void RequestStop();
	// Waits for the thread's end at most the limit (cut to 0xFFFFFFFF, which
	// means no limit); false when it did not end in time.
	bool Join( uint64_t milliseconds );

	TState State() const;
	// The handle the thread is running, if any.
	Twk::CPtr<CThreadPoolTaskHandle> CurrentTask() const;
	// 0, or 1 when an exception of the pool's own calls ended the thread.
	int ExitCode() const { return exitCode; }

	CObjectListNode<CPoolThread>& ListNode() { return listNode; }
	const CObjectListNode<CPoolThread>& ListNode() const { return listNode; }

private:
	// Outlives the thread object: the operating-system thread signals its end here.
	struct CRunState;

	CObjectListNode<CPoolThread> listNode;
	Twk::CPtr<IThreadPoolTaskQueueInternal> pool;
	mutable Twk::CCriticalSection lock;
	TState state = S_Created;
	Twk::CPtr<CThreadPoolTaskHandle> currentTask;
	int exitCode = 0;
	std::shared_ptr<CRunState> runState;
	std::thread thread;
	std::mutex joinLock;

	void Body();
	bool WaitForReturn( uint32_t milliseconds );
};

namespace Testing {

// Called before each pool thread is started; a hook that raises makes the start fail.
using TThreadStartHook = void ( * )();
void SetThreadStartHook( TThreadStartHook hook );

} // namespace Testing

} // namespace Solbrand
