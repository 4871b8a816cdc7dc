// A named system mutex: the handle of one mutex, opened or created by name and
// closed with the object. The image document locks its folder across
// processes with one named after the folder path's digest; it waits for and
// releases the mutex through the handle.
#pragma once

#include "platform/windows/WinTypes.h"

#include "framework/String.h"

namespace Drennix {

class CMutex {
public:
	CMutex() = default;
	~CMutex();
	CMutex( const CMutex& ) = delete;
	CMutex& operator=( const CMutex& ) = delete;

	// Opens or creates the mutex (unnamed when the name is empty), not owned;
	// true when this call created it. The object must not hold a handle yet.
	bool Create( const Twk::CUnicodeString& name );
	// Closes the handle, if any; a failing close raises.
	void Close();

	Win::HANDLE Handle() const { return handle; }
	bool IsOpen() const { return handle != nullptr; }

private:
	Win::HANDLE handle = nullptr;
};

} // namespace Drennix
