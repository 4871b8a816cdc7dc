// Text files to Unicode by their byte-order mark: UTF-16 little- or
// big-endian, UTF-8, else the system code page (UTF-8, other bytes as
// Latin-1). Used by the model data locator to read package descriptions.
#pragma once

#include "framework/String.h"

#include <cstdint>

namespace Twk {
class CBaseFile;
}

namespace Drennix::TextTools {

// Decodes length bytes by their byte-order mark; every NUL becomes a space.
// False only when the bytes are not text of the code page that the mark names.
bool DecodeText( const void* bytes, int length, Twk::CUnicodeString& text );
// Reads the whole file by its length and decodes it; a file above 2 GiB is
// refused unread with the file error EFBIG.
Twk::CUnicodeString ReadText( Twk::CBaseFile& file );
// Reads the file in chunks to its end and decodes it; more than maxLength
// bytes are refused with the file error EFBIG.
Twk::CUnicodeString ReadTextStream( Twk::CBaseFile& file, int64_t maxLength = INT32_MAX );

} // namespace Drennix::TextTools
