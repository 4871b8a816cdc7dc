// The Windows-call layer's basic types, error codes and the thread's last-error
// value, and the framework's mapping of a failed call to an exception. The
// kernel objects (Kernel.h) and the GDI bitmaps (Gdi.h) build on it.
#pragma once

#include "framework/Errors.h"

#include <cstdint>

namespace Win {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using WCHAR = char16_t;
using HANDLE = void*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOT_OWNER = 288;

// The calling thread's last-error value, as the calls below leave it.
DWORD GetLastError();
void SetLastError( DWORD code );

// The framework's last-error check: a failed system call with its code.
class CLastErrorException : public Twk::CException {
public:
	explicit CLastErrorException( DWORD code );
	DWORD Code() const { return code; }

private:
	DWORD code;
};

// Raises the framework's memory exception for ERROR_NOT_ENOUGH_MEMORY and its
// last-error check for any other code.
[[noreturn]] void ThrowLastError( DWORD code );
// The same for the thread's current last-error value.
[[noreturn]] void ThrowLastError();

} // namespace Win
