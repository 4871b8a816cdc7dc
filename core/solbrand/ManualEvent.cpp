/*
 * Wraps a manual-reset kernel event and keeps used events on a free list, so that a waiter can
 * often sleep without a new kernel object being made. Lease hands out the lease that has been free
 * longest or creates one, and when the last counted pointer goes, the lease returns through
 * Release and GiveBack. The pool lock guards the list and its length; the lease's own count is
 * atomic and changes without that lock.
 */
#include "core/solbrand/ManualEvent.h"
#include "core/solbrand/Warnings.h"

#include "platform/windows/Kernel.h"

namespace Solbrand {

CManualEvent::~CManualEvent()
{
	try {
		Close();
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
}

void CManualEvent::Create()
{
	TWK_ASSERT( handle == nullptr );
	handle = Win::CreateEventW( nullptr, Win::TRUE, Win::FALSE, nullptr );
	if( handle == nullptr ) {
		Win::ThrowLastError();
	}
}

void CManualEvent::Set()
{
	TWK_ASSERT( handle != nullptr );
	if( Win::SetEvent( handle ) == Win::FALSE ) {
		Win::ThrowLastError();
	}
}

void CManualEvent::Reset()
{
	TWK_ASSERT( handle != nullptr );
	if( Win::ResetEvent( handle ) == Win::FALSE ) {
		Win::ThrowLastError();
	}
}

Win::DWORD CManualEvent::Wait( Win::DWORD milliseconds )
{
	TWK_ASSERT( handle != nullptr );
	const Win::DWORD result = Win::WaitForSingleObjectEx( handle, milliseconds, Win::FALSE );
	if( result == Win::WAIT_FAILED ) {
		Win::ThrowLastError();
	}
	return result;
}

void CManualEvent::Close()
{
	if( handle == nullptr ) {
		return;
	}
	const Win::BOOL closed = Win::CloseHandle( handle );
	// Read at once, since emptying the name could change the thread's last error. The handle is
	// cleared before anything is raised, so the destructor does not close it a second time.
	const Win::DWORD error = Win::GetLastError();
	handle = nullptr;
	name.Empty();
	Win::SetLastError( error );
	if( closed == Win::FALSE ) {
		Win::ThrowLastError( error );
	}
}

CManualEventPool::CLeasePtr::~CLeasePtr()
{
	try {
		Release();
	} catch( const std::exception& e ) {
		ReportWarning( e );
	}
}

void CManualEventPool::CLeasePtr::Release()
{
	if( CLease* held = lease ) {
		lease = nullptr;
		held->Release();
	}
}

void CManualEventPool::CLease::Release()
{
	const int left = count.fetch_sub( 1, std::memory_order_acq_rel ) - 1;
	TWK_ASSERT( left >= 0 );
	if( left == 0 ) {
		pool->GiveBack( this );
	}
}

CManualEventPool::~CManualEventPool()
{
	while( first != nullptr ) {
		CLease* lease = first;
		first = lease->next;
		delete lease;
	}
	last = nullptr;
}

CManualEventPool& CManualEventPool::Instance()
{
	static CManualEventPool pool;
	return pool;
}

CManualEventPool::CLeasePtr CManualEventPool::Lease()
{
	{
		std::lock_guard<std::mutex> guard( lock );
		if( CLease* lease = first ) {
			// Reset comes before the unlinking: if it raises, the lease is still on the list and
			// freeCount still fits.
			lease->event.Reset();
			first = lease->next;
			if( first == nullptr ) {
				last = nullptr;
			} else {
				first->previous = nullptr;
			}
			lease->next = nullptr;
			freeCount--;
			// A free lease has count 0, so this makes it 1; a new lease already starts at 1.
			lease->AddRef();
			return CLeasePtr( lease );
		}
	}
	CLease* lease = new CLease( this );
	try {
		lease->event.Create();
	} catch( ... ) {
		delete lease;
		throw;
	}
	return CLeasePtr( lease );
}

int CManualEventPool::FreeCount() const
{
	std::lock_guard<std::mutex> guard( lock );
	return freeCount;
}

void CManualEventPool::GiveBack( CLease* lease )
{
	// Lease relies on pooled events being open, so a lease without one is deleted.
	if( !lease->event.IsOpen() ) {
		delete lease;
		return;
	}
	std::lock_guard<std::mutex> guard( lock );
	// Appended, so free leases are reused in the order they came back.
	lease->previous = last;
	lease->next = nullptr;
	if( last == nullptr ) {
		first = lease;
	} else {
		last->next = lease;
	}
	last = lease;
	freeCount++;
}

} // namespace Solbrand
