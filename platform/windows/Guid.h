// GUIDs under their Windows names, over the framework's random GUIDs; used
// where a Part names CoCreateGuid.
#pragma once

#include "platform/windows/WinTypes.h"

namespace Win {

struct GUID {
	DWORD Data1;
	WORD Data2;
	WORD Data3;
	BYTE Data4[8];
};
static_assert( sizeof( GUID ) == 16 );

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_POINTER = static_cast<HRESULT>( 0x80004003 );
constexpr HRESULT E_FAIL = static_cast<HRESULT>( 0x80004005 );

// A random (version 4) GUID; E_FAIL when the system has no random bytes.
HRESULT CoCreateGuid( GUID* guid );

} // namespace Win
