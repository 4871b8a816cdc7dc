/*
 * Keeps a task's state as the task is queued, run, cancelled and queued again. State changes
 * happen under the pool's lock, while the target's own Run and Cancel are called outside the
 * locked sections. Two shared conditions carry the news: taskCondition to clients waiting for a
 * task, workCondition to pool threads waiting for work.
 */
#include "core/solbrand/TaskHandle.h"
#include "core/solbrand/ConditionVariable.h"
#include "core/solbrand/Warnings.h"

#include <mutex>

namespace Solbrand {

CTaskHandle::CTaskHandle( ITaskTarget* target ) :
	target( target )
{
	TWK_ASSERT( target != nullptr );
}

// The due tick is stored even when the answer is false. A running handle becomes TS_RunAgain, so
// one further run can be pending, not several.
bool CTaskHandle::Schedule( uint64_t due )
{
	dueTick = due;
	switch( state ) {
		case TS_Queued:
		case TS_RunAgain:
			return false;
		case TS_Running:
			state = TS_RunAgain;
			return true;
		case TS_Aborted:
		case TS_Idle:
			state = TS_Queued;
			return true;
	}
	TWK_INTERNAL_ERROR( "bad task state" );
}

CThreadPoolTaskHandle::CThreadPoolTaskHandle( ITaskTarget* target, Twk::IObject* pool, Twk::CCriticalSection* poolLock,
		CConditionVariable* taskCondition, CConditionVariable* workCondition, CObjectList<CThreadPoolTaskHandle>* readyQueue ) :
	CTaskHandle( target ),
	pool( pool ),
	poolLock( poolLock ),
	taskCondition( taskCondition ),
	workCondition( workCondition ),
	readyQueue( readyQueue )
{
	// While queued, the handle and the pool hold each other; leaving the queue breaks that ring.
	TWK_ASSERT( pool != nullptr && poolLock != nullptr && taskCondition != nullptr && workCondition != nullptr && readyQueue != nullptr );
}

CThreadPoolTaskHandle::~CThreadPoolTaskHandle() = default;

TTaskState CThreadPoolTaskHandle::GetState()
{
	std::lock_guard<Twk::CCriticalSection> guard( *poolLock );
	return state;
}

bool CThreadPoolTaskHandle::Cancel()
{
	{
		std::lock_guard<Twk::CCriticalSection> guard( *poolLock );
		// This may be a pool queue or the local list in CThreadPoolImpl::Stop; the node knows
		// which.
		if( CObjectList<CThreadPoolTaskHandle>* list = listNode.List() ) {
			list->Remove( this );
		}
		switch( state ) {
			case TS_Queued:
				state = TS_Aborted;
				taskCondition->NotifyAll();
				workCondition->NotifyOne();
				return true;
			case TS_RunAgain:
				// The second run is dropped; the first goes on.
				state = TS_Running;
				break;
			case TS_Running:
			case TS_Aborted:
			case TS_Idle:
				break;
			default:
				TWK_INTERNAL_ERROR( "bad task state" );
		}
	}
	try {
		return target->Cancel( this );
	} catch( const std::exception& e ) {
		ReportWarning( e );
		return false;
	}
}

void CThreadPoolTaskHandle::Wait()
{
	std::lock_guard<Twk::CCriticalSection> guard( *poolLock );
	// All handles of the pool share the condition, so a wake-up may concern another task and the
	// state is checked again.
	while( state == TS_Queued || state == TS_Running ) {
		taskCondition->Wait( *poolLock, CConditionVariable::Infinite );
	}
}

void CThreadPoolTaskHandle::RunTask()
{
	{
		std::lock_guard<Twk::CCriticalSection> guard( *poolLock );
		// The state may have changed since the handle left its queue. Cancel may have made it
		// TS_Aborted, or it is TS_RunAgain because another thread is still in the first run; that
		// thread then queues it again when its run ends.
		if( state != TS_Queued ) {
			return;
		}
		state = TS_Running;
	}
	bool completed = false;
	try {
		completed = target->Run( this );
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
	std::lock_guard<Twk::CCriticalSection> guard( *poolLock );
	switch( state ) {
		case TS_Running:
			state = completed ? TS_Idle : TS_Aborted;
			taskCondition->NotifyAll();
			break;
		case TS_RunAgain:
			state = TS_Queued;
			if( listNode.List() == nullptr ) {
				// Another thread took the handle from the queue while this run
				// went on: queue it again so that its second run is not lost.
				readyQueue->Append( this );
				workCondition->NotifyOne();
			}
			break;
		default:
			taskCondition->NotifyAll();
			TWK_INTERNAL_ERROR( "bad task state after a run" );
	}
}

} // namespace Solbrand
