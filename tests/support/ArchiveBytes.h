// Archive helpers of the record tests: storing into bytes, loading from bytes,
// and forging records field by field.
#pragma once

#include "framework/Archive.h"
#include "framework/File.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

using CBytes = std::vector<uint8_t>;

// The bytes that write puts through a storing archive.
template<class TWrite>
CBytes StoreBytes( TWrite&& write )
{
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		write( archive );
	}
	return file.Bytes();
}

// Runs read over a loading archive of bytes; answers the bytes left unread.
template<class TRead>
int64_t LoadBytes( const CBytes& bytes, TRead&& read )
{
	Twk::CMemoryFile file( bytes );
	file.SetFileName( u"test.archive" );
	Twk::CArchive archive( file, Twk::CArchive::load );
	read( archive );
	return archive.BytesLeft();
}

// An object's own record.
inline CBytes StoreRecord( Twk::IObject& object )
{
	return StoreBytes( [&object]( Twk::CArchive& archive ) { object.Serialize( archive ); } );
}

// Loads an object's own record from bytes; answers the bytes left unread.
inline int64_t LoadRecord( Twk::IObject& object, const CBytes& bytes )
{
	return LoadBytes( bytes, [&object]( Twk::CArchive& archive ) { object.Serialize( archive ); } );
}

// Bytes from hexadecimal digits; spaces between them are ignored.
inline CBytes Hex( const std::string& text )
{
	CBytes bytes;
	std::string digits;
	for( const char c : text ) {
		if( c != ' ' ) {
			digits += c;
		}
	}
	for( size_t i = 0; i + 1 < digits.size(); i += 2 ) {
		bytes.push_back( static_cast<uint8_t>( std::stoi( digits.substr( i, 2 ), nullptr, 16 ) ) );
	}
	return bytes;
}

// The bytes of first, then those of second.
inline CBytes operator+( CBytes first, const CBytes& second )
{
	first.insert( first.end(), second.begin(), second.end() );
	return first;
}

// The first count bytes.
inline CBytes Truncated( const CBytes& bytes, size_t count )
{
	return CBytes( bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>( count ) );
}

} // namespace TestSupport
