// Kernel objects of the Windows-call layer under their Windows names: manual
// and auto-reset events, mutexes (named ones are lock files shared by every
// process of the user), waits, handles and tick counters. Used by the task
// library's events and the core library's named mutex.
#pragma once

#include "platform/windows/WinTypes.h"

#include "framework/String.h"

namespace Win {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Accepted for the signatures' sake; only null is supported.
struct SECURITY_ATTRIBUTES;

// Events: named events are not supported (ERROR_INVALID_PARAMETER).
HANDLE CreateEventW( SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name );
BOOL SetEvent( HANDLE event );
BOOL ResetEvent( HANDLE event );

// Mutexes: one owning thread with a recursion count. A named mutex is shared by
// every process of the user through a lock file in GetMutexLockDirectory();
// when it already existed (in this or another process) the call succeeds and
// the last error is ERROR_ALREADY_EXISTS. "Global\" and "Local\" name the same
// per-user namespace; any other backslash is ERROR_BAD_PATHNAME. Handles opened
// before a fork are not usable in the child.
HANDLE CreateMutexW( SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name );
BOOL ReleaseMutex( HANDLE mutex );

// WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_ABANDONED (a mutex whose owner died
// holding it: acquired all the same) or WAIT_FAILED with the last error set.
DWORD WaitForSingleObject( HANDLE object, DWORD milliseconds );
DWORD WaitForSingleObjectEx( HANDLE object, DWORD milliseconds, BOOL alertable );
BOOL CloseHandle( HANDLE object );

// Milliseconds of the monotonic clock; the 32-bit form wraps every 49.7 days.
DWORD GetTickCount();
uint64_t GetTickCount64();

// The folder of this user's mutex lock files: the setting "LockDirectory" of
// section "Image" when given (an absolute path), otherwise a folder
// "twk-locks-<uid>" under $TMPDIR (default /tmp); either is made with mode
// 0700 when missing and refused unless it is a real folder that the user owns
// and nobody else may enter. Raises the last-error check (ERROR_ACCESS_DENIED)
// when the folder is not safe to use.
Twk::CUnicodeString GetMutexLockDirectory();

// The number of open kernel handles of the process.
int GetOpenHandleCount();

} // namespace Win
