// The kernel objects behind handles and the process's handle table; private to
// the Windows-call layer.
#pragma once

#include "platform/windows/Kernel.h"

#include <memory>

namespace Win::Internal {

class CKernelObject {
public:
	virtual ~CKernelObject() = default;
	// A wait of the calling thread; WAIT_FAILED with the last error set on failure.
	virtual DWORD Wait( DWORD milliseconds ) = 0;
};

// A new handle for the object (the table keeps it alive until CloseHandle).
HANDLE InsertHandle( std::shared_ptr<CKernelObject> object );
// The object of a handle, or null with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<CKernelObject> LookupHandle( HANDLE handle );

template<class T>
std::shared_ptr<T> LookupHandleAs( HANDLE handle )
{
	std::shared_ptr<T> object = std::dynamic_pointer_cast<T>( LookupHandle( handle ) );
	if( object == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
	}
	return object;
}

} // namespace Win::Internal
