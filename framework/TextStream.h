// CTextStream: text written as UTF-8 to a file or kept in memory, with the
// framework's formatting of numbers: integers in decimal, doubles in the
// shortest form that reads back exactly. Progress logs of long computations
// write to it.
#pragma once

#include "framework/String.h"

#include <string>

namespace Twk {

class CBaseFile;

class CTextStream {
public:
	// A stream kept in memory.
	CTextStream() = default;
	// A stream that writes through to the file.
	explicit CTextStream( CBaseFile& file ) : file( &file ) {}
	CTextStream( const CTextStream& ) = delete;
	CTextStream& operator=( const CTextStream& ) = delete;

	CTextStream& operator<<( const char* text );
	CTextStream& operator<<( const CUnicodeString& text );
	CTextStream& operator<<( int value );
	CTextStream& operator<<( double value );

	// What a stream in memory holds.
	const std::string& Text() const { return text; }

private:
	CBaseFile* file = nullptr;
	std::string text;

	void Put( const std::string& bytes );
};

} // namespace Twk
