// Task handles of the thread pool: the client's target, the small state
// machine that says whether a task is queued, running, to run again, aborted
// or idle, and the handle's place in the pool's queues. Made by the pool
// (ThreadPool.h) and run by its pool threads (PoolThread.h).
#pragma once

#include "core/solbrand/ObjectList.h"

#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Solbrand {

class CConditionVariable;
class ITaskHandle;

enum TTaskState : uint32_t {
	TS_Queued = 0, // in the ready or the delayed queue
	TS_Running = 1, // a pool thread runs the target
	TS_RunAgain = 2, // running, and queued again to run once more afterwards
	TS_Aborted = 3, // cancelled before it ran, or the last run reported failure
	TS_Idle = 4 // new, or the last run completed
};

// The client's side of a task.
class ITaskTarget : public virtual Twk::IObject {
public:
	// Does the work; true when it completed.
	virtual bool Run( ITaskHandle* handle ) = 0;
	// Asks a running target to give up; answers whether it will.
	virtual bool Cancel( ITaskHandle* handle ) = 0;
};

// The client's view of a queued task.
class ITaskHandle : public virtual Twk::IObject {
public:
	virtual TTaskState GetState() = 0;
	// A queued task is taken out of its queue and aborted (true); otherwise
	// the target is asked to give up.
	virtual bool Cancel() = 0;
	// Returns once the task is neither queued nor running.
	virtual void Wait() = 0;
};

// The scheduling part of a handle; used under the pool lock.
class CTaskHandle {
public:
	uint64_t DueTick() const { return dueTick; }
	TTaskState State() const { return state; }
	// Stores the due tick and moves the state as scheduling does; false when
	// the handle is already queued or already marked to run again.
	bool Schedule( uint64_t due );

protected:
	explicit CTaskHandle( ITaskTarget* target );

	Twk::CPtr<ITaskTarget> target;
	uint64_t dueTick = 0;
	TTaskState state = TS_Idle;
};

class CThreadPoolTaskHandle : public ITaskHandle, public CTaskHandle {
public:
	// pool is kept alive by the handle; the lock, the two condition variables
	// and the ready queue are the pool's own.
	CThreadPoolTaskHandle( ITaskTarget* target, Twk::IObject* pool, Twk::CCriticalSection* poolLock, CConditionVariable* taskCondition,
		CConditionVariable* workCondition, CObjectList<CThreadPoolTaskHandle>* readyQueue );
	~CThreadPoolTaskHandle() override;

	TTaskState GetState() override;
	bool Cancel() override;
	void Wait() override;

	// Runs the target once on a pool thread (the handle is out of its queue).
	void RunTask();

	Twk::IObject* Pool() const { return pool.Ptr(); }
	CObjectListNode<CThreadPoolTaskHandle>& ListNode() { return listNode; }
	const CObjectListNode<CThreadPoolTaskHandle>& ListNode() const { return listNode; }

private:
	CObjectListNode<CThreadPoolTaskHandle> listNode;
	Twk::CPtr<Twk::IObject> pool;
	Twk::CCriticalSection* poolLock;
	CConditionVariable* taskCondition;
	CConditionVariable* workCondition;
	CObjectList<CThreadPoolTaskHandle>* readyQueue;
};

} // namespace Solbrand
