// Base64 of RFC 4648 over a configurable alphabet and pad character. The model
// data locator decodes string blobs with it; the package writer encodes them.
#pragma once

#include "framework/String.h"

#include <cstddef>
#include <cstdint>

namespace Twk {
class CBaseFile;
}

namespace Solbrand {

// The standard alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/", built at load.
extern const Twk::CString Base64Alphabet;

class CBase64Coder {
public:
	// The alphabet must be 64 distinct characters; a pad character (0 for
	// none) must not be one of them (internal errors otherwise).
	CBase64Coder( const Twk::CString& alphabet, char padCharacter );

	// Decodes the text into the file. False for a length that is not a
	// multiple of 4 (with a pad character), a character outside the alphabet
	// (white space included) or a misplaced pad character; the bytes decoded
	// before the fault stay in the file. Without a pad character the last
	// group may hold 2 or 3 characters.
	bool Decode( const Twk::CString& text, Twk::CBaseFile& file ) const;
	// The same over UTF-16 text, whose units above 0xFF are outside any alphabet.
	bool Decode( const Twk::CUnicodeString& text, Twk::CBaseFile& file ) const;
	// The text of the bytes, padded when there is a pad character.
	Twk::CString Encode( const void* data, size_t size ) const;

private:
	template<class TUnit>
	bool DecodeUnits( const TUnit* text, size_t n, Twk::CBaseFile& file ) const;

	Twk::CString alphabet;
	int reverse[256];
	char pad;
};

} // namespace Solbrand
