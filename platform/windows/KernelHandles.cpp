// The handle table, events, waits and tick counters of the Windows-call layer.
#include "platform/windows/HandleTable.h"
#include "platform/windows/KernelObject.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace Win {

namespace Internal {

namespace {

// Never destroyed: handles may be closed by static destructors of any module.
CHandleTable<CKernelObject>& HandleTable()
{
	static auto* table = new CHandleTable<CKernelObject>;
	return *table;
}

// An event is one flag guarded by the mutex; the condition variable only tells waiters to look at
// the flag again.
class CEventObject : public CKernelObject {
public:
	CEventObject( bool manualReset, bool signaled ) : manualReset( manualReset ), signaled( signaled ) {}

	DWORD Wait( DWORD milliseconds ) override
	{
		std::unique_lock<std::mutex> guard( lock );
		// The flag is tested before blocking and after each wakeup, so a timeout of 0 just polls
		// and a spurious wakeup does not end the wait.
		const auto isSignaled = [this] { return signaled; };
		if( milliseconds == INFINITE ) {
			changed.wait( guard, isSignaled );
		} else if( !changed.wait_for( guard, std::chrono::milliseconds( milliseconds ), isSignaled ) ) {
			return WAIT_TIMEOUT;
		}
		// Cleared under the same lock that saw it set, so one signal of an auto-reset event lets
		// exactly one waiter through.
		if( !manualReset ) {
			signaled = false;
		}
		return WAIT_OBJECT_0;
	}
	void Set()
	{
		{
			std::lock_guard<std::mutex> guard( lock );
			// The signal is kept when nobody waits. It is a flag, not a count: two calls before
			// any wait release one auto-reset waiter, not two.
			signaled = true;
		}
		// A manual-reset flag stays set for every waiter; an auto-reset one can be consumed by a
		// single thread, so waking more would be useless.
		if( manualReset ) {
			changed.notify_all();
		} else {
			changed.notify_one();
		}
	}
	void Reset()
	{
		std::lock_guard<std::mutex> guard( lock );
		signaled = false;
	}

private:
	const bool manualReset;
	std::mutex lock;
	std::condition_variable changed;
	bool signaled;
};

uint64_t MonotonicMilliseconds()
{
	timespec now{};
	clock_gettime( CLOCK_MONOTONIC, &now );
	// 12 s and 345678901 ns give 12000 + 345 = 12345; the fraction is cut off, not rounded.
	return static_cast<uint64_t>( now.tv_sec ) * 1000 + static_cast<uint64_t>( now.tv_nsec ) / 1000000;
}

} // namespace

HANDLE InsertHandle( std::shared_ptr<CKernelObject> object )
{
	// This table starts from 0, so its first handle is 4 and null is never a valid one.
	return reinterpret_cast<HANDLE>( HandleTable().Insert( std::move( object ) ) );
}

std::shared_ptr<CKernelObject> LookupHandle( HANDLE handle )
{
	std::shared_ptr<CKernelObject> object = handle == nullptr ? nullptr : HandleTable().Find( handle );
	if( object == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
	}
	return object;
}

} // namespace Internal

using namespace Internal;

HANDLE CreateEventW( SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name )
{
	// An empty name counts as no name.
	if( attributes != nullptr || ( name != nullptr && *name != u'\0' ) ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return nullptr;
	}
	try {
		return InsertHandle( std::make_shared<CEventObject>( manualReset != FALSE, initialState != FALSE ) );
	} catch( const std::bad_alloc& ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return nullptr;
	}
}

BOOL SetEvent( HANDLE event )
{
	// The cast in LookupHandleAs makes a mutex handle fail here with ERROR_INVALID_HANDLE.
	const auto object = LookupHandleAs<CEventObject>( event );
	if( object == nullptr ) {
		return FALSE;
	}
	object->Set();
	return TRUE;
}

BOOL ResetEvent( HANDLE event )
{
	const auto object = LookupHandleAs<CEventObject>( event );
	if( object == nullptr ) {
		return FALSE;
	}
	object->Reset();
	return TRUE;
}

DWORD WaitForSingleObject( HANDLE object, DWORD milliseconds )
{
	// The object stays alive for the wait even when another thread closes the handle.
	const auto found = LookupHandle( object );
	// The virtual call picks the event's or the mutex's own way of waiting.
	return found == nullptr ? WAIT_FAILED : found->Wait( milliseconds );
}

DWORD WaitForSingleObjectEx( HANDLE object, DWORD milliseconds, BOOL /*alertable: no APCs here*/ )
{
	return WaitForSingleObject( object, milliseconds );
}

BOOL CloseHandle( HANDLE object )
{
	// Values are not reused, so closing a handle twice fails the second time instead of hitting a
	// newer object.
	std::shared_ptr<CKernelObject> removed = object == nullptr ? nullptr : HandleTable().Remove( object, []( const CKernelObject& ) { return true; } );
	if( removed == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return FALSE;
	}
	// The object goes (outside the table lock) when no wait holds it any more.
	removed.reset();
	return TRUE;
}

DWORD GetTickCount()
{
	// Keeps the low 32 bits. Unsigned differences stay right across one wrap: from 0xFFFFFFF0 to
	// 0x10 is 0x20, or 32 ms.
	return static_cast<DWORD>( MonotonicMilliseconds() );
}

uint64_t GetTickCount64()
{
	return MonotonicMilliseconds();
}

int GetOpenHandleCount()
{
	// Counts handles, not objects: a named mutex opened twice counts as two.
	return HandleTable().Count();
}

} // namespace Win
