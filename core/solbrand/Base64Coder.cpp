/*
 * Turns bytes into Base64 text and back over one alphabet, with reverse mapping a character code
 * to its 6-bit value or to -1. Both Decode overloads run the same template: a loop collects the
 * bytes of the earlier groups in a local buffer, and the last group is treated apart, since only
 * there may padding or a short group occur. A bad character gives false after the bytes of the
 * groups before it have been written.
 */
#include "core/solbrand/Base64Coder.h"

#include "framework/Errors.h"
#include "framework/File.h"

#include <type_traits>

namespace Solbrand {

const Twk::CString Base64Alphabet( "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" );

namespace {

// Decoded bytes are handed to the file in blocks of this size.
constexpr size_t WriteBlock = 3 * 1024;

} // namespace

CBase64Coder::CBase64Coder( const Twk::CString& alphabet, char padCharacter ) :
	alphabet( alphabet ),
	pad( padCharacter )
{
	TWK_ASSERT( alphabet.size() == 64 );
	for( int& value : reverse ) {
		value = -1;
	}
	for( size_t i = 0; i < alphabet.size(); i++ ) {
		const auto c = static_cast<unsigned char>( alphabet[i] );
		TWK_ASSERT( reverse[c] == -1 );
		reverse[c] = static_cast<int>( i );
	}
	// With pad absent from the table, value answers -1 for it, so padding that comes too early
	// fails like any foreign character.
	TWK_ASSERT( pad == 0 || reverse[static_cast<unsigned char>( pad )] == -1 );
}

bool CBase64Coder::Decode( const Twk::CString& text, Twk::CBaseFile& file ) const
{
	return DecodeUnits( text.data(), text.size(), file );
}

bool CBase64Coder::Decode( const Twk::CUnicodeString& text, Twk::CBaseFile& file ) const
{
	return DecodeUnits( text.Units().data(), text.Units().size(), file );
}

template<class TUnit>
bool CBase64Coder::DecodeUnits( const TUnit* text, size_t n, Twk::CBaseFile& file ) const
{
	// A single character left over carries 6 bits, too few for a byte, so a remainder of 1 is
	// refused even without padding.
	if( pad != 0 ? n % 4 != 0 : n % 4 == 1 ) {
		return false;
	}
	uint8_t block[WriteBlock];
	size_t held = 0;
	const auto flush = [&] {
		if( held > 0 ) {
			file.Write( block, held );
			held = 0;
		}
	};
	const auto value = [&]( size_t i ) {
		// The unsigned type keeps a char of 0x80 or above from becoming a negative index.
		const auto unit = static_cast<std::make_unsigned_t<TUnit>>( text[i] );
		return unit > 0xFF ? -1 : reverse[unit];
	};
	// Groups before the last one give three bytes each.
	const size_t lastGroup = n == 0 ? 0 : ( n - 1 ) / 4 * 4;
	// A full last group is held back too: n = 8 and n = 6 both give a lastGroup of 4, n = 4 gives
	// 0.
	size_t i = 0;
	for( ; i < lastGroup; i += 4 ) {
		const int a = value( i );
		const int b = value( i + 1 );
		const int c = value( i + 2 );
		const int d = value( i + 3 );
		// A single -1 makes the whole OR negative, so one test covers the four values.
		if( ( a | b | c | d ) < 0 ) {
			flush();
			return false;
		}
		const uint32_t bits = static_cast<uint32_t>( a ) << 18 | static_cast<uint32_t>( b ) << 12 | static_cast<uint32_t>( c ) << 6 | static_cast<uint32_t>( d );
		block[held++] = static_cast<uint8_t>( bits >> 16 );
		block[held++] = static_cast<uint8_t>( bits >> 8 );
		block[held++] = static_cast<uint8_t>( bits );
		// WriteBlock must stay a multiple of 3: held grows by three and has to meet it exactly, or
		// a later group would run past the block.
		if( held == WriteBlock ) {
			flush();
		}
	}
	flush();
	if( n == 0 ) {
		return true;
	}
	// The last group: two characters give one byte, a third one byte more, a
	// fourth one more again; pad characters may stand only in its last two
	// places, the fourth when the third is one.
	const size_t count = n - lastGroup;
	const auto isPad = [&]( size_t k ) { return pad != 0 && k < count && text[i + k] == static_cast<TUnit>( static_cast<unsigned char>( pad ) ); };
	const int a = value( i );
	const int b = value( i + 1 );
	if( a < 0 || b < 0 ) {
		return false;
	}
	uint8_t last[3];
	// For "Zg==" in the standard alphabet a is 25 and b is 32, so 100 | 2 gives the one byte 0x66.
	last[0] = static_cast<uint8_t>( a << 2 | b >> 4 );
	size_t bytes = 1;
	if( count > 2 && !isPad( 2 ) ) {
		const int c = value( i + 2 );
		if( c < 0 ) {
			return false;
		}
		last[1] = static_cast<uint8_t>( b << 4 | c >> 2 );
		bytes = 2;
		if( count > 3 && !isPad( 3 ) ) {
			const int d = value( i + 3 );
			if( d < 0 ) {
				return false;
			}
			last[2] = static_cast<uint8_t>( c << 6 | d );
			bytes = 3;
		}
	} else if( count > 3 && !isPad( 3 ) ) {
		// The third place is a pad but the fourth is not, as in "Zg=A".
		return false;
	}
	file.Write( last, bytes );
	i += count;
	TWK_ASSERT( i == n );
	return true;
}

Twk::CString CBase64Coder::Encode( const void* data, size_t size ) const
{
	const auto* bytes = static_cast<const uint8_t*>( data );
	Twk::CString text;
	text.reserve( ( size + 2 ) / 3 * 4 );
	size_t i = 0;
	for( ; i + 3 <= size; i += 3 ) {
		const uint32_t bits = static_cast<uint32_t>( bytes[i] ) << 16 | static_cast<uint32_t>( bytes[i + 1] ) << 8 | bytes[i + 2];
		text += alphabet[bits >> 18];
		text += alphabet[bits >> 12 & 63];
		text += alphabet[bits >> 6 & 63];
		text += alphabet[bits & 63];
	}
	const size_t rest = size - i;
	if( rest > 0 ) {
		// With one byte left, bytes[i + 1] would lie past the input. That byte gives two
		// characters and two pads; two bytes give three characters and one pad.
		const uint32_t bits = static_cast<uint32_t>( bytes[i] ) << 16 | ( rest == 2 ? static_cast<uint32_t>( bytes[i + 1] ) << 8 : 0 );
		text += alphabet[bits >> 18];
		text += alphabet[bits >> 12 & 63];
		if( rest == 2 ) {
			text += alphabet[bits >> 6 & 63];
		} else if( pad != 0 ) {
			text += pad;
		}
		if( pad != 0 ) {
			text += pad;
		}
	}
	return text;
}

} // namespace Solbrand
