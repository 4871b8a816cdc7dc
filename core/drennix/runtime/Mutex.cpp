/*
 * Owns one Windows mutex handle, from Create until Close or the destructor.
 */
#include "core/drennix/runtime/Mutex.h"

#include "platform/windows/Kernel.h"

namespace Drennix {

CMutex::~CMutex()
{
	if( handle != nullptr ) {
		Win::CloseHandle( handle );
	}
}

bool CMutex::Create( const Twk::CUnicodeString& name )
{
	TWK_ASSERT( handle == nullptr );
	handle = Win::CreateMutexW( nullptr, Win::FALSE, name.IsEmpty() ? nullptr : name.Ptr() );
	if( handle == nullptr ) {
		Win::ThrowLastError();
	}
	// Creating a name that exists succeeds and opens that mutex; the last error alone tells, so it
	// is read before any other call.
	return Win::GetLastError() != Win::ERROR_ALREADY_EXISTS;
}

void CMutex::Close()
{
	if( handle == nullptr ) {
		return;
	}
	const Win::HANDLE closing = handle;
	// Cleared first, so the destructor does not close it again after an error.
	handle = nullptr;
	if( Win::CloseHandle( closing ) == Win::FALSE ) {
		Win::ThrowLastError();
	}
}

} // namespace Drennix
