/*
 * Lets threads wait, with an optional timeout, until another thread notifies them. Each Wait puts
 * a waiter from its own stack into a ring guarded by lock and sleeps on a pooled event; a notifier
 * unlinks the waiter and then sets that event. Being unlinked, not the event, is what counts as
 * notified. A notification with no waiter in the ring is not remembered.
 */
#include "core/solbrand/ConditionVariable.h"
#include "core/solbrand/Ticks.h"

#include "platform/windows/Kernel.h"

namespace Solbrand {

void CConditionVariable::Link( CWaiter& waiter )
{
	CWaiter* expected = nullptr;
	if( oldest == nullptr ) {
		waiter.previous = &waiter;
		if( !waiter.next.compare_exchange_strong( expected, &waiter ) ) {
			TWK_INTERNAL_ERROR( "waiter linked twice" );
		}
		oldest = &waiter;
		return;
	}
	// At the end of the ring: just before the oldest waiter.
	CWaiter* newest = oldest->previous;
	if( !waiter.next.compare_exchange_strong( expected, oldest ) ) {
		TWK_INTERNAL_ERROR( "waiter linked twice" );
	}
	waiter.previous = newest;
	expected = oldest;
	// When A is alone, newest is A as well: linking B sets B.next to A and A.next to B, and
	// A.previous = B below closes the ring. oldest stays, so waiters are woken in order of
	// arrival.
	if( !newest->next.compare_exchange_strong( expected, &waiter ) ) {
		TWK_INTERNAL_ERROR( "broken waiter ring" );
	}
	oldest->previous = &waiter;
}

void CConditionVariable::Unlink( CWaiter& waiter )
{
	CWaiter* next = waiter.next.load( std::memory_order_relaxed );
	if( next == &waiter ) {
		oldest = nullptr;
	} else {
		waiter.previous->next.store( next, std::memory_order_relaxed );
		next->previous = waiter.previous;
		if( oldest == &waiter ) {
			oldest = next;
		}
	}
	waiter.previous = nullptr;
	// Must be the last access to the waiter: once next is null, its thread may return from Wait
	// without taking the lock, and the waiter is gone.
	if( !waiter.next.compare_exchange_strong( next, nullptr, std::memory_order_acq_rel ) ) {
		TWK_INTERNAL_ERROR( "waiter changed while unlinked" );
	}
}

bool CConditionVariable::Wait( Twk::CCriticalSection& callerLock, uint32_t milliseconds )
{
	TWK_ASSERT( milliseconds != 0 );
	const bool finite = milliseconds != Infinite;
	uint32_t start = finite ? GetTickCount32() : 0;
	uint32_t remaining = milliseconds;

	CWaiter waiter;
	waiter.lease = CManualEventPool::Instance().Lease();
	std::unique_lock<std::mutex> guard( lock );
	// Linked before callerLock is released, so a notifier that needs callerLock to change the
	// state cannot slip in before the waiter is in the ring.
	Link( waiter );
	callerLock.unlock();

	bool result = false;
	try {
		for( bool firstPass = true;; firstPass = false ) {
			if( finite ) {
				const uint32_t now = GetTickCount32();
				// Unsigned, so a wrap of the 32-bit counter does no harm.
				const uint32_t elapsed = now - start;
				if( elapsed >= remaining ) {
					break;
				}
				// start moves along with remaining, so no time is charged twice: a 100 ms wait
				// that wakes after 30 goes on with 70.
				remaining -= elapsed;
				start = now;
			}
			guard.unlock();
			if( !firstPass ) {
				waiter.lease->Event().Reset();
			}
			const Win::DWORD waitResult = waiter.lease->Event().Wait( finite ? remaining : Win::INFINITE );
			if( !IsLinked( waiter ) ) {
				// A notifier has taken the waiter.
				result = true;
				break;
			}
			guard.lock();
			// Checked again under the lock, since a notifier may have come after the first check;
			// a timeout must not unlink a waiter already taken, and the notification wins.
			if( !IsLinked( waiter ) ) {
				result = true;
				break;
			}
			if( finite && waitResult == Win::WAIT_TIMEOUT ) {
				break;
			}
		}
		if( !result ) {
			// Timed out; the lock is held here.
			remaining = 0;
			Unlink( waiter );
		}
	} catch( ... ) {
		if( !guard.owns_lock() ) {
			guard.lock();
		}
		if( IsLinked( waiter ) ) {
			Unlink( waiter );
		}
		guard.unlock();
		callerLock.lock();
		throw;
	}
	// The lock is given up before callerLock is taken; the opposite order to the one at entry
	// could deadlock with another thread entering Wait.
	if( guard.owns_lock() ) {
		guard.unlock();
	}
	callerLock.lock();
	waiter.lease.Release();
	return result;
}

void CConditionVariable::Wake( CWaiter& waiter, std::unique_lock<std::mutex>& guard, bool releaseLock )
{
	// A count of our own keeps the event from being recycled before it is set.
	CManualEventPool::CLease* lease = waiter.lease.Ptr();
	lease->AddRef();
	CManualEventPool::CLeasePtr held( lease );
	// From here on waiter may no longer exist, so the event is reached through lease alone.
	Unlink( waiter );
	if( releaseLock ) {
		guard.unlock();
	}
	lease->Event().Set();
	held.Release();
}

void CConditionVariable::NotifyOne()
{
	std::unique_lock<std::mutex> guard( lock );
	if( oldest != nullptr ) {
		Wake( *oldest, guard, true );
	}
}

void CConditionVariable::NotifyAll()
{
	std::unique_lock<std::mutex> guard( lock );
	// Each Wake moves oldest on, and holding the lock throughout keeps new waiters out, so just
	// those present at the start are woken.
	while( oldest != nullptr ) {
		Wake( *oldest, guard, false );
	}
}

int CConditionVariable::WaiterCount() const
{
	std::lock_guard<std::mutex> guard( lock );
	if( oldest == nullptr ) {
		return 0;
	}
	int count = 1;
	for( const CWaiter* w = oldest->next.load( std::memory_order_relaxed ); w != oldest; w = w->next.load( std::memory_order_relaxed ) ) {
		count++;
	}
	return count;
}

} // namespace Solbrand
