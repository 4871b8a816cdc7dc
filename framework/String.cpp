/*
 * Converts between UTF-8 bytes and UTF-16 units and supplies the searching, comparing, parsing and
 * formatting of CUnicodeString. Decoding runs through DecodeUtf8, which asks ValidSequenceLength
 * about each position and lets its caller choose the unit for a bad byte. Utf8ToUtf16 picks lone
 * low surrogates for that, and Utf16ToUtf8 turns them back into the same bytes, so the two must
 * agree on the escape range. Case folding touches ASCII letters alone and does not depend on the
 * locale.
 */
#include "framework/String.h"
#include "framework/Errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Twk {

namespace {

// The escape of byte 0x80, the lowest byte that can be invalid; the range ends at 0xDCFF for byte
// 0xFF. Decoding valid UTF-8 yields such units only as the second half of a pair, so a lone one is
// unambiguous.
constexpr char16_t EscapeBase = 0xDC80;

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one.
size_t ValidSequenceLength( std::string_view bytes, size_t i, char32_t& codePoint )
{
	// i must be below bytes.size(). codePoint may hold a partial value when 0 is returned.
	const auto b0 = static_cast<unsigned char>( bytes[i] );
	if( b0 < 0x80 ) {
		codePoint = b0;
		return 1;
	}
	size_t length;
	char32_t minimum;
	// 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only values past
	// U+10FFFF, so they fall through to the 0 return.
	if( b0 >= 0xC2 && b0 <= 0xDF ) {
		length = 2;
		codePoint = b0 & 0x1F;
		minimum = 0x80;
	} else if( b0 >= 0xE0 && b0 <= 0xEF ) {
		length = 3;
		codePoint = b0 & 0x0F;
		minimum = 0x800;
	} else if( b0 >= 0xF0 && b0 <= 0xF4 ) {
		length = 4;
		codePoint = b0 & 0x07;
		minimum = 0x10000;
	} else {
		return 0;
	}
	if( i + length > bytes.size() ) {
		return 0;
	}
	for( size_t k = 1; k < length; k++ ) {
		const auto b = static_cast<unsigned char>( bytes[i + k] );
		if( ( b & 0xC0 ) != 0x80 ) {
			return 0;
		}
		codePoint = ( codePoint << 6 ) | ( b & 0x3F );
	}
	// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
	if( codePoint < minimum || codePoint > 0x10FFFF || ( codePoint >= 0xD800 && codePoint <= 0xDFFF ) ) {
		return 0;
	}
	return length;
}

// Does not check for surrogates; Utf16ToUtf8 replaces or unescapes those first. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8( std::string& out, char32_t c )
{
	if( c < 0x80 ) {
		out += static_cast<char>( c );
	} else if( c < 0x800 ) {
		out += static_cast<char>( 0xC0 | ( c >> 6 ) );
		out += static_cast<char>( 0x80 | ( c & 0x3F ) );
	} else if( c < 0x10000 ) {
		out += static_cast<char>( 0xE0 | ( c >> 12 ) );
		out += static_cast<char>( 0x80 | ( ( c >> 6 ) & 0x3F ) );
		out += static_cast<char>( 0x80 | ( c & 0x3F ) );
	} else {
		out += static_cast<char>( 0xF0 | ( c >> 18 ) );
		out += static_cast<char>( 0x80 | ( ( c >> 12 ) & 0x3F ) );
		out += static_cast<char>( 0x80 | ( ( c >> 6 ) & 0x3F ) );
		out += static_cast<char>( 0x80 | ( c & 0x3F ) );
	}
}

char16_t AsciiLower( char16_t c )
{
	return ( c >= u'A' && c <= u'Z' ) ? static_cast<char16_t>( c + 32 ) : c;
}

} // namespace

namespace {

// UTF-8 to UTF-16; each byte that starts no valid sequence (always 0x80..0xFF)
// becomes the unit that invalidUnit makes of it.
template<class TInvalidUnit>
std::u16string DecodeUtf8( std::string_view bytes, TInvalidUnit invalidUnit )
{
	std::u16string out;
	// Enough for any input, since no sequence yields more units than it has bytes.
	out.reserve( bytes.size() );
	for( size_t i = 0; i < bytes.size(); ) {
		char32_t c = 0;
		const size_t length = ValidSequenceLength( bytes, i, c );
		if( length == 0 ) {
			out += invalidUnit( static_cast<unsigned char>( bytes[i] ) );
			// Skips one byte, not the length the lead byte announced, so valid text after a broken
			// sequence survives: E2 82 41 gives two invalid units and then "A".
			i++;
			continue;
		}
		if( c >= 0x10000 ) {
			// U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200
			// give DE00.
			c -= 0x10000;
			out += static_cast<char16_t>( 0xD800 + ( c >> 10 ) );
			out += static_cast<char16_t>( 0xDC00 + ( c & 0x3FF ) );
		} else {
			out += static_cast<char16_t>( c );
		}
		i += length;
	}
	return out;
}

} // namespace

std::u16string Utf8ToUtf16( std::string_view bytes )
{
	return DecodeUtf8( bytes, []( unsigned char byte ) { return static_cast<char16_t>( 0xDC00 + byte ); } );
}

bool MultiByteToUnicode( std::string_view bytes, unsigned codePage, CUnicodeString& text )
{
	switch( codePage ) {
		case CP_ACP:
			// Cannot fail: a byte outside valid UTF-8 becomes the unit of the same number, so a
			// stray E9 turns into U+00E9.
			text = CUnicodeString( DecodeUtf8( bytes, []( unsigned char byte ) { return static_cast<char16_t>( byte ); } ) );
			return true;
		case CP_UTF8: {
			bool valid = true;
			// text is assigned even when the result is false, with the replacements in place.
			text = CUnicodeString( DecodeUtf8( bytes, [&valid]( unsigned char ) {
				valid = false;
				return char16_t{ 0xFFFD };
			} ) );
			return valid;
		}
		default:
			GenerateInternalError( __FILE__, __LINE__, "unknown code page" );
	}
}

std::string Utf16ToUtf8( std::u16string_view units )
{
	std::string out;
	out.reserve( units.size() );
	for( size_t i = 0; i < units.size(); i++ ) {
		const char16_t u = units[i];
		// Pairs must be tested before escapes, because the second half of a pair may lie in the
		// escape range: U+10080 is D800 DC80, and its DC80 is not an escaped byte.
		if( u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF ) {
			const char32_t c = 0x10000 + ( ( static_cast<char32_t>( u ) - 0xD800 ) << 10 ) + ( units[i + 1] - 0xDC00 );
			AppendUtf8( out, c );
			i++;
		} else if( u >= EscapeBase && u <= EscapeBase + 0x7F ) {
			// An escaped byte that was not valid UTF-8 (always 0x80..0xFF).
			out += static_cast<char>( u - 0xDC00 );
		} else if( u >= 0xD800 && u <= 0xDFFF ) {
			AppendUtf8( out, 0xFFFD );
		} else {
			AppendUtf8( out, u );
		}
	}
	return out;
}

CUnicodeString CUnicodeString::FromUtf8( std::string_view bytes )
{
	return CUnicodeString( Utf8ToUtf16( bytes ) );
}

std::string CUnicodeString::ToUtf8() const
{
	return Utf16ToUtf8( units );
}

CUnicodeString CUnicodeString::Mid( int first, int count ) const
{
	// substr throws when the start is past the end, so such a start gives an empty string here. A
	// count that is too large is cut by substr, and a negative one means the rest.
	if( first < 0 || first >= Length() ) {
		return CUnicodeString();
	}
	return CUnicodeString( units.substr( static_cast<size_t>( first ), count < 0 ? std::u16string::npos : static_cast<size_t>( count ) ) );
}

int CUnicodeString::Find( const CUnicodeString& what, int from ) const
{
	// A negative start counts as 0; one past the end finds nothing and gives -1.
	const size_t pos = units.find( what.units, static_cast<size_t>( from < 0 ? 0 : from ) );
	return pos == std::u16string::npos ? -1 : static_cast<int>( pos );
}

int CUnicodeString::ReverseFind( char16_t c ) const
{
	const size_t pos = units.rfind( c );
	return pos == std::u16string::npos ? -1 : static_cast<int>( pos );
}

int CUnicodeString::CompareNoCase( const CUnicodeString& other ) const
{
	const size_t n = std::min( units.size(), other.units.size() );
	for( size_t i = 0; i < n; i++ ) {
		const char16_t a = AsciiLower( units[i] );
		const char16_t b = AsciiLower( other.units[i] );
		if( a != b ) {
			return a < b ? -1 : 1;
		}
	}
	// With equal common parts the shorter string sorts first: "ab" comes before "ABC".
	if( units.size() == other.units.size() ) {
		return 0;
	}
	return units.size() < other.units.size() ? -1 : 1;
}

CUnicodeString CUnicodeString::ToLower() const
{
	std::u16string out = units;
	for( auto& c : out ) {
		c = AsciiLower( c );
	}
	return CUnicodeString( std::move( out ) );
}

CUnicodeString CUnicodeString::Trimmed() const
{
	size_t b = 0;
	size_t e = units.size();
	auto space = []( char16_t c ) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
	while( b < e && space( units[b] ) ) {
		b++;
	}
	// For an all-blank string b has already reached e, so this loop does not run and the result is
	// empty.
	while( e > b && space( units[e - 1] ) ) {
		e--;
	}
	return CUnicodeString( units.substr( b, e - b ) );
}

// result is written only on success, as in the other Value overloads, so a caller may preset a
// default.
bool CUnicodeString::Value( bool& result ) const
{
	const CUnicodeString t = Trimmed().ToLower();
	if( t == u"true" || t == u"yes" || t == u"on" || t == u"1" ) {
		result = true;
		return true;
	}
	if( t == u"false" || t == u"no" || t == u"off" || t == u"0" ) {
		result = false;
		return true;
	}
	return false;
}

bool CUnicodeString::Value( int64_t& result ) const
{
	const std::string text = Trimmed().ToUtf8();
	if( text.empty() ) {
		return false;
	}
	// strtoll reports overflow through errno and does not clear it on success, so an old error
	// would otherwise reject a good number.
	errno = 0;
	char* end = nullptr;
	const long long value = std::strtoll( text.c_str(), &end, 10 );
	// The whole text must be consumed: "12abc" stops at "a" and fails, as does a text with no
	// digits.
	if( errno != 0 || end == nullptr || *end != '\0' ) {
		return false;
	}
	result = value;
	return true;
}

bool CUnicodeString::Value( int& result ) const
{
	int64_t wide = 0;
	// Parsed in 64 bits first, so 3000000000 is read properly and then refused by the range test.
	if( !Value( wide ) || wide < INT32_MIN || wide > INT32_MAX ) {
		return false;
	}
	result = static_cast<int>( wide );
	return true;
}

bool CUnicodeString::Value( double& result ) const
{
	const std::string text = Trimmed().ToUtf8();
	if( text.empty() ) {
		return false;
	}
	char* end = nullptr;
	// strtod also accepts forms such as "inf" and "0x10", and takes its decimal point from the
	// current C locale.
	const double value = std::strtod( text.c_str(), &end );
	if( end == nullptr || *end != '\0' ) {
		return false;
	}
	result = value;
	return true;
}

CUnicodeString CUnicodeString::FromInt( int64_t value )
{
	return CUnicodeString( std::to_string( value ).c_str() );
}

CUnicodeString CUnicodeString::Format( const char* format, ... )
{
	va_list args;
	va_start( args, format );
	va_list copy;
	// The first vsnprintf only measures. It uses up the argument list it is given, so it gets the
	// copy and args stays fresh for the second call.
	va_copy( copy, args );
	const int length = std::vsnprintf( nullptr, 0, format, copy );
	va_end( copy );
	// One more byte for the terminating null, which the view below leaves out. A formatting error,
	// reported as a negative length, ends as an empty string.
	std::vector<char> buffer( static_cast<size_t>( length < 0 ? 0 : length ) + 1 );
	std::vsnprintf( buffer.data(), buffer.size(), format, args );
	va_end( args );
	return FromUtf8( std::string_view( buffer.data(), buffer.size() - 1 ) );
}

} // namespace Twk
