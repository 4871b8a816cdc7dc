// Framework errors. Every failure is a C++ exception derived from CException,
// whose what() is the formatted message: the internal error (a broken
// precondition, with source file and line), the check error (an error id with up
// to three texts), the memory exception and the file error. Message texts live
// in the framework's message table, keyed by the id's name.
#pragma once

#include "framework/String.h"

#include <exception>
#include <string>

namespace Twk {

// A named error id. Ids compare by name, so one id declared in two modules is one id.
class CError {
public:
	explicit CError( const char* name ) : name( name ) {}
	const char* Name() const { return name; }
	friend bool operator==( const CError& a, const CError& b );

private:
	const char* name;
};

// A named message id whose text lives in the framework's message table.
class CMessage {
public:
	explicit CMessage( const char* name ) : name( name ) {}
	const char* Name() const { return name; }
	// The message text without parameters.
	CUnicodeString UnicodeStr() const;
	// The message text with %1, %2, ... replaced by the given texts.
	CUnicodeString SubstParam( const CUnicodeString* params, int count ) const;

private:
	const char* name;
};

// The text kept for an id name; the name itself when the table has none.
CUnicodeString GetMessageText( const char* idName );
// %1..%9 replaced by params; a missing parameter becomes the empty text.
CUnicodeString SubstituteParams( const CUnicodeString& text, const CUnicodeString* params, int count );

class CException : public std::exception {
public:
	const char* what() const noexcept override { return text.c_str(); }
	CUnicodeString Message() const { return CUnicodeString::FromUtf8( text ); }

protected:
	CException() = default;
	void SetText( std::string newText ) { text = std::move( newText ); }

private:
	std::string text;
};

class CInternalError : public CException {
public:
	CInternalError( const char* file, int line, const char* detail );
	const char* File() const { return file; }
	int Line() const { return line; }

private:
	const char* file;
	int line;
};

class CCheckError : public CException {
public:
	CCheckError( const CError& id, const CUnicodeString& text1, const CUnicodeString& text2, const CUnicodeString& text3 );
	const CError& ErrorId() const { return id; }
	bool Is( const CError& other ) const { return id == other; }
	const CUnicodeString& Param( int index ) const { return params[index]; }

private:
	CError id;
	CUnicodeString params[3];
};

class CMemoryException : public CException {
public:
	CMemoryException();
};

class CFileException : public CCheckError {
public:
	CFileException( int errorCode, const CUnicodeString& fileName );
	int ErrorCode() const { return errorCode; }
	const CUnicodeString& FileName() const { return Param( 0 ); }

private:
	int errorCode;
};

// Framework error ids.
extern const CError ERR_BAD_ARCHIVE;         // %1: archive name
extern const CError ERR_BAD_ARCHIVE_VERSION; // %1: archive name
extern const CError ERR_FILE_ERROR;          // %1: file name, %2: system text
extern const CError ERR_UNKNOWN_CLASS_NAME;  // %1: class name
extern const CError ERR_MODULE_LOAD_FAILED;  // %1: module path, %2: reason
extern const CError ERR_NO_GDI_RESOURCE;

[[noreturn]] void GenerateInternalError( const char* file, int line, const char* detail = nullptr );
[[noreturn]] void GenerateCheck( const CError& id, const CUnicodeString& text1 = CUnicodeString(),
	const CUnicodeString& text2 = CUnicodeString(), const CUnicodeString& text3 = CUnicodeString() );
[[noreturn]] void GenerateMemoryException();
[[noreturn]] void GenerateFileException( int errorCode, const CUnicodeString& fileName );
[[noreturn]] void GenerateBadArchive( const CUnicodeString& archiveName );
[[noreturn]] void GenerateBadArchiveVersion( const CUnicodeString& archiveName );

// Reports a fault found where no exception may leave (destructors) to the trace.
void ReportFault( const char* file, int line, const char* detail ) noexcept;

} // namespace Twk

// Raises the internal error naming this source line.
#define TWK_INTERNAL_ERROR( detail ) ::Twk::GenerateInternalError( __FILE__, __LINE__, detail )
// Raises the internal error naming this source line unless the condition holds.
#define TWK_ASSERT( condition ) \
	do { \
		if( !( condition ) ) { \
			::Twk::GenerateInternalError( __FILE__, __LINE__, #condition ); \
		} \
	} while( false )
