#include "platform/windows/Guid.h"

#include "framework/FileSystem.h"

#include <cstring>

namespace Win {

HRESULT CoCreateGuid( GUID* guid )
{
	if( guid == nullptr ) {
		return E_POINTER;
	}
	Twk::CGuid bytes;
	try {
		bytes = Twk::CreateGuid();
	} catch( const Twk::CException& ) {
		return E_FAIL;
	}
	// Version 4 in the top bits of Data3 (little-endian), variant 1.
	bytes[7] = static_cast<uint8_t>( ( bytes[7] & 0x0F ) | 0x40 );
	bytes[8] = static_cast<uint8_t>( ( bytes[8] & 0x3F ) | 0x80 );
	std::memcpy( guid, bytes.data(), sizeof( GUID ) );
	return S_OK;
}

} // namespace Win
