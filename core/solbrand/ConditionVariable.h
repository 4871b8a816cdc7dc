// The task library's condition variable: each waiter sleeps on an event leased
// from the process's event pool, and notifications wake the waiters strictly
// oldest first. The thread pool waits on two of them with its pool lock.
#pragma once

#include "core/solbrand/ManualEvent.h"

#include "framework/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Solbrand {

class CConditionVariable {
public:
	static constexpr uint32_t Infinite = 0xFFFFFFFF;

	CConditionVariable() = default;
	CConditionVariable( const CConditionVariable& ) = delete;
	CConditionVariable& operator=( const CConditionVariable& ) = delete;

	// The caller holds callerLock (once); the wait releases it while it sleeps
	// and holds it again on return, also when it raises. True when a
	// notification woke the caller, false when the time (milliseconds, not 0;
	// Infinite for none) ran out.
	bool Wait( Twk::CCriticalSection& callerLock, uint32_t milliseconds );
	// Wakes the oldest waiter, if any; nothing is remembered for later waiters.
	void NotifyOne();
	void NotifyAll();

	// The number of threads waiting now.
	int WaiterCount() const;

private:
	struct CWaiter {
		CManualEventPool::CLeasePtr lease;
		std::atomic<CWaiter*> next{ nullptr };
		CWaiter* previous = nullptr;
	};

	mutable std::mutex lock;
	CWaiter* oldest = nullptr;

	void Link( CWaiter& waiter );
	void Unlink( CWaiter& waiter );
	static bool IsLinked( const CWaiter& waiter ) { return waiter.next.load( std::memory_order_acquire ) != nullptr; }
	void Wake( CWaiter& waiter, std::unique_lock<std::mutex>& guard, bool releaseLock );
};

} // namespace Solbrand
