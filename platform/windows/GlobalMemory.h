// Movable global memory blocks of the Windows-call layer, as a host hands a
// packed device-independent bitmap over: a block behind a handle, locked for
// its address, asked for its size and freed.
#pragma once

#include "platform/windows/WinTypes.h"

#include <cstddef>

namespace Win {

using HGLOBAL = void*;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// A new block of bytes (zeroed with GMEM_ZEROINIT); null and
// ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
HGLOBAL GlobalAlloc( UINT flags, size_t bytes );
// The block's address, its lock count raised; null and ERROR_INVALID_HANDLE
// for a handle that is no block.
void* GlobalLock( HGLOBAL block );
// Lowers the lock count; false once it reaches 0 (last error 0 then).
BOOL GlobalUnlock( HGLOBAL block );
// The size asked at allocation; 0 for a handle that is no block.
size_t GlobalSize( HGLOBAL block );
// Null on success, else the handle (ERROR_INVALID_HANDLE).
HGLOBAL GlobalFree( HGLOBAL block );

} // namespace Win
