// Framework strings: CUnicodeString holds UTF-16 code units (hashes and archives
// depend on them); CString holds bytes. At the OS boundary text becomes UTF-8;
// bytes that are not valid UTF-8 map to U+DC80 + byte and back, so any byte
// string survives the trip through UTF-16.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Twk {

using CString = std::string;

class CUnicodeString {
public:
	CUnicodeString() = default;
	CUnicodeString( const char16_t* text ) : units( text == nullptr ? u"" : text ) {}
	CUnicodeString( std::u16string_view text ) : units( text ) {}
	CUnicodeString( std::u16string text ) : units( std::move( text ) ) {}
	// ASCII or UTF-8 text (invalid bytes are kept as U+DC80 + byte).
	CUnicodeString( const char* utf8 ) : CUnicodeString( FromUtf8( utf8 == nullptr ? "" : utf8 ) ) {}

	static CUnicodeString FromUtf8( std::string_view bytes );
	static CUnicodeString FromUtf16( const char16_t* units, size_t count ) { return CUnicodeString( std::u16string_view( units, count ) ); }
	// UTF-8 bytes; U+DC80..U+DCFF become the byte they escape, other lone
	// surrogates become U+FFFD.
	std::string ToUtf8() const;

	int Length() const { return static_cast<int>( units.size() ); }
	bool IsEmpty() const { return units.empty(); }
	const char16_t* Ptr() const { return units.c_str(); }
	const std::u16string& Units() const { return units; }
	std::u16string& Units() { return units; }
	char16_t operator[]( int i ) const { return units[static_cast<size_t>( i )]; }
	void Empty() { units.clear(); }

	CUnicodeString& operator+=( const CUnicodeString& other ) { units += other.units; return *this; }
	CUnicodeString& operator+=( char16_t c ) { units += c; return *this; }
	friend CUnicodeString operator+( CUnicodeString a, const CUnicodeString& b ) { a += b; return a; }

	CUnicodeString Left( int count ) const { return CUnicodeString( units.substr( 0, static_cast<size_t>( count ) ) ); }
	CUnicodeString Mid( int first, int count = -1 ) const;
	int Find( const CUnicodeString& what, int from = 0 ) const;
	int ReverseFind( char16_t c ) const;
	bool StartsWith( const CUnicodeString& prefix ) const { return units.starts_with( prefix.units ); }
	bool EndsWith( const CUnicodeString& suffix ) const { return units.ends_with( suffix.units ); }
	// Case-insensitive compare over ASCII letters (the case rule of file names and setting texts).
	int CompareNoCase( const CUnicodeString& other ) const;
	bool EqualsNoCase( const CUnicodeString& other ) const { return CompareNoCase( other ) == 0; }
	CUnicodeString ToLower() const;
	CUnicodeString Trimmed() const;

	// Text to value: false when the text is not a value of that kind.
	// Booleans are "true"/"false", "yes"/"no", "on"/"off" or "1"/"0", in any case.
	bool Value( bool& result ) const;
	bool Value( int& result ) const;
	bool Value( int64_t& result ) const;
	bool Value( double& result ) const;

	static CUnicodeString FromInt( int64_t value );
	// printf-style formatting into UTF-16 (arguments as for snprintf).
	static CUnicodeString Format( const char* format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

	friend bool operator==( const CUnicodeString& a, const CUnicodeString& b ) = default;
	friend std::strong_ordering operator<=>( const CUnicodeString& a, const CUnicodeString& b ) { return a.units <=> b.units; }

private:
	std::u16string units;
};

// UTF-8 conversions that keep every byte (see the file comment).
std::u16string Utf8ToUtf16( std::string_view bytes );
std::string Utf16ToUtf8( std::u16string_view units );

// Code pages of the byte-string conversion.
constexpr unsigned CP_ACP = 0;  // the system's: UTF-8, every other byte as Latin-1
constexpr unsigned CP_UTF8 = 65001;
// Bytes to text in a code page; false when the bytes are not text of that code
// page (invalid UTF-8 under CP_UTF8, each bad byte then U+FFFD).
bool MultiByteToUnicode( std::string_view bytes, unsigned codePage, CUnicodeString& text );

} // namespace Twk

template<>
struct std::hash<Twk::CUnicodeString> {
	size_t operator()( const Twk::CUnicodeString& s ) const noexcept { return std::hash<std::u16string>()( s.Units() ); }
};
