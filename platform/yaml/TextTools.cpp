/*
 * Turns bytes into Unicode text in two steps: the file readers gather the bytes into one buffer,
 * and DecodeText picks the encoding from the first two or three of them. Both readers keep the
 * byte count within int, because DecodeText takes its length as one. The mark itself never reaches
 * the text.
 */
#include "platform/yaml/TextTools.h"

#include "framework/Errors.h"
#include "framework/File.h"

#include <cerrno>
#include <string>
#include <vector>

namespace Drennix::TextTools {

namespace {

// UTF-16 units from byte pairs after the mark; a trailing odd byte is ignored.
void DecodeUtf16( const uint8_t* data, int length, bool bigEndian, Twk::CUnicodeString& text )
{
	std::u16string units;
	units.reserve( static_cast<size_t>( ( length - 2 ) / 2 ) );
	// Starts behind the two mark bytes. With length 5, bytes 2 and 3 make a unit and byte 4 is
	// dropped.
	for( int i = 2; i + 1 < length; i += 2 ) {
		const char16_t low = data[bigEndian ? i + 1 : i];
		const char16_t high = data[bigEndian ? i : i + 1];
		const char16_t unit = static_cast<char16_t>( high << 8 | low );
		units += unit == 0 ? u' ' : unit;
	}
	text = Twk::CUnicodeString( std::move( units ) );
}

constexpr size_t StreamChunk = 8192;

} // namespace

bool DecodeText( const void* bytes, int length, Twk::CUnicodeString& text )
{
	TWK_ASSERT( length >= 0 );
	TWK_ASSERT( bytes != nullptr || length == 0 );
	const auto* data = static_cast<const uint8_t*>( bytes );
	// The length is tested first, so an input shorter than a mark is not read past its end.
	if( length >= 2 && data[0] == 0xFF && data[1] == 0xFE ) {
		DecodeUtf16( data, length, false, text );
		return true;
	}
	if( length >= 2 && data[0] == 0xFE && data[1] == 0xFF ) {
		DecodeUtf16( data, length, true, text );
		return true;
	}
	unsigned codePage = Twk::CP_ACP;
	int start = 0;
	if( length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ) {
		codePage = Twk::CP_UTF8;
		start = 3;
	}
	std::string narrow( reinterpret_cast<const char*>( data ) + start, static_cast<size_t>( length - start ) );
	for( char& c : narrow ) {
		if( c == '\0' ) {
			c = ' ';
		}
	}
	return Twk::MultiByteToUnicode( narrow, codePage, text );
}

Twk::CUnicodeString ReadText( Twk::CBaseFile& file )
{
	const int64_t length = file.GetLength();
	if( length > INT32_MAX ) {
		Twk::GenerateFileException( EFBIG, file.GetFileName() );
	}
	std::vector<uint8_t> buffer( static_cast<size_t>( length ) );
	// An empty vector may have no storage, so an empty file is not read at all. The buffer then
	// shrinks to what was really read.
	const size_t read = buffer.empty() ? 0 : file.Read( buffer.data(), buffer.size() );
	buffer.resize( read );
	Twk::CUnicodeString text;
	DecodeText( buffer.data(), static_cast<int>( buffer.size() ), text );
	return text;
}

Twk::CUnicodeString ReadTextStream( Twk::CBaseFile& file, int64_t maxLength )
{
	TWK_ASSERT( maxLength >= 0 && maxLength <= INT32_MAX );
	std::vector<uint8_t> buffer;
	for( ;; ) {
		const size_t held = buffer.size();
		buffer.resize( held + StreamChunk );
		const size_t read = file.Read( buffer.data() + held, StreamChunk );
		buffer.resize( held + read );
		// Tested after every chunk, so at most one chunk above the limit is held. With maxLength
		// 10000, the second full chunk makes 16384 bytes and is refused; exactly 10000 bytes pass.
		if( static_cast<int64_t>( buffer.size() ) > maxLength ) {
			Twk::GenerateFileException( EFBIG, file.GetFileName() );
		}
		if( read == 0 ) {
			break;
		}
	}
	Twk::CUnicodeString text;
	DecodeText( buffer.data(), static_cast<int>( buffer.size() ), text );
	return text;
}

} // namespace Drennix::TextTools
