/*
 * Each operator turns its value into bytes and passes them to Put, which alone chooses between the
 * file and memory.
 */
#include "framework/TextStream.h"

#include "framework/File.h"

#include <charconv>

namespace Twk {

void CTextStream::Put( const std::string& bytes )
{
	if( file != nullptr ) {
		file->Write( bytes.data(), bytes.size() );
	} else {
		text += bytes;
	}
}

CTextStream& CTextStream::operator<<( const char* value )
{
	Put( value == nullptr ? std::string() : std::string( value ) );
	return *this;
}

CTextStream& CTextStream::operator<<( const CUnicodeString& value )
{
	Put( value.ToUtf8() );
	return *this;
}

CTextStream& CTextStream::operator<<( int value )
{
	Put( std::to_string( value ) );
	return *this;
}

CTextStream& CTextStream::operator<<( double value )
{
	char buffer[32];
	// The shortest form takes at most 24 characters, as in -2.2250738585072014e-308, so it fits.
	// No null is written: result.ptr marks the end.
	const auto result = std::to_chars( buffer, buffer + sizeof( buffer ), value );
	Put( std::string( buffer, result.ptr ) );
	return *this;
}

} // namespace Twk
