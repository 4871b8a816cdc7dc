/*
 * Turns error ids and parameter texts into exceptions whose message is complete when they are
 * thrown. A Generate function constructs the exception; for a check error the constructor looks
 * the id's name up in one shared table, fills in the parameters and stores the result as UTF-8 for
 * what(). Internal and memory errors build their text without the table. CMessage uses the same
 * lookup and substitution but returns the text instead of throwing, and ReportFault only traces.
 */
#include "framework/Errors.h"
#include "framework/Trace.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace Twk {

const CError ERR_BAD_ARCHIVE( "ERR_BAD_ARCHIVE" );
const CError ERR_BAD_ARCHIVE_VERSION( "ERR_BAD_ARCHIVE_VERSION" );
const CError ERR_FILE_ERROR( "ERR_FILE_ERROR" );
const CError ERR_UNKNOWN_CLASS_NAME( "ERR_UNKNOWN_CLASS_NAME" );
const CError ERR_MODULE_LOAD_FAILED( "ERR_MODULE_LOAD_FAILED" );
const CError ERR_NO_GDI_RESOURCE( "ERR_NO_GDI_RESOURCE" );

namespace {

// The framework's message file: one text per id name, parameters as %1..%3.
const std::unordered_map<std::string_view, const char*>& MessageTable()
{
	// Built on first use and deliberately not deleted, so messages can still be formatted while
	// static objects are being destroyed. The keys are views of string literals and own no
	// characters.
	static const auto* table = new std::unordered_map<std::string_view, const char*>{
		{ "ERR_BAD_ARCHIVE", "The archive '%1' is damaged." },
		{ "ERR_BAD_ARCHIVE_VERSION", "The archive '%1' was written by a newer version." },
		{ "ERR_FILE_ERROR", "File error on '%1': %2" },
		{ "ERR_UNKNOWN_CLASS_NAME", "No class is registered under the name '%1'." },
		{ "ERR_MODULE_LOAD_FAILED", "The module '%1' could not be loaded: %2" },
		{ "ERR_NO_GDI_RESOURCE", "A bitmap resource could not be made." },
		{ "ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT", "The format of the image file '%1' is not recognised." },
		{ "ERR_IMAGE_BMP_FORMAT_UNAVAILABE", "The BMP format module is not available." },
		{ "ERR_IMAGE_INVALID_IMAGE_FILE", "The image file '%1' is damaged." },
		{ "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE", "'%1' is not a valid image document." },
		{ "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG", "The image is too big%1; the largest allowed size is %2%3." },
		{ "ERR_IMAGE_COMPONENT_NOT_AVAILABLE", "The image component is not available%1." },
		{ "ERR_IMAGE_FILE_CODEC_ERROR", "Image file codec error%1." },
		{ "ERR_IMAGE_ZIP_CODEC_ERROR", "Zip codec error%1." },
		{ "ERR_IMAGE_CCITT_CODEC_ERROR", "CCITT codec error%1." },
		{ "ERR_IMAGE_JPEG_CODEC_ERROR", "JPEG codec error%1." },
		{ "ERR_IMAGE_MATH_IPP_NOT_INITIALIZED", "The signal processing library is not initialised." },
		{ "ERR_IMAGE_MATH_IPP_INTERNAL_ERROR", "Signal processing error %1." },
		{ "ERR_DX_COROUTINE_EXCEPTION", "A task failed: %1" },
		{ "ERR_DX_YAMLHELPER_SCALAR_EXPECTED", "A scalar was expected in '%1' at '%2'." },
		{ "ERR_DX_YAMLHELPER_MAPPING_EXPECTED", "A mapping was expected in '%1' at '%2'." },
		{ "ERR_DX_YAMLHELPER_SEQUENCE_EXPECTED", "A sequence was expected in '%1' at '%2'." },
		{ "ERR_DX_YAMLHELPER_VIRTUAL_READONLY", "The YAML node in '%1' at '%2' cannot be changed." },
		{ "ERR_DX_YAMLHELPER_PARSE_ERROR", "The YAML in '%1' cannot be read at '%2': %3." },
		{ "MSG_DX_YAMLHELPER_YAML_IN_MEMORY", "<YAML in memory>" },
		{ "MSG_DX_YAMLHELPER_INVALID_VALUE", "Invalid value" },
		{ "MSG_DX_SEH_EXCEPTION_DATATYPE_MISALIGNMENT", "Data type misalignment" },
		{ "MSG_DX_SEH_EXCEPTION_BREAKPOINT", "Breakpoint" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION", "Access violation" },
		{ "MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR", "In-page error" },
		{ "MSG_DX_SEH_EXCEPTION_INVALID_HANDLE", "Invalid handle" },
		{ "MSG_DX_SEH_EXCEPTION_NO_MEMORY", "Out of memory" },
		{ "MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION", "Illegal instruction" },
		{ "MSG_DX_SEH_EXCEPTION_ARRAY_BOUNDS_EXCEEDED", "Array bounds exceeded" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_DENORMAL_OPERAND", "Floating-point denormal operand" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO", "Floating-point division by zero" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_INEXACT_RESULT", "Floating-point inexact result" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_INVALID_OPERATION", "Floating-point invalid operation" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW", "Floating-point overflow" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_STACK_CHECK", "Floating-point stack check" },
		{ "MSG_DX_SEH_EXCEPTION_FLT_UNDERFLOW", "Floating-point underflow" },
		{ "MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO", "Integer division by zero" },
		{ "MSG_DX_SEH_EXCEPTION_INT_OVERFLOW", "Integer overflow" },
		{ "MSG_DX_SEH_EXCEPTION_PRIV_INSTRUCTION", "Privileged instruction" },
		{ "MSG_DX_SEH_EXCEPTION_STACK_OVERFLOW", "Stack overflow" },
		{ "MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS", "Multiple floating-point traps" },
		{ "MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS", "Multiple floating-point faults" },
		{ "MSG_DX_SEH_EXCEPTION_MICROSOFT_CPP", "C++ exception" },
		{ "MSG_DX_SEH_EXCEPTION_GENERIC_DESCRIPTION", "Exception %1" },
		{ "MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS", " at address %1" },
		{ "MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS", " with parameters %1" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS", "Access violation at address %1: %3 of address %2" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT", "read" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT", "write" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT", "execute" },
		{ "MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT", "access" },
		{ "MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS", "In-page error: %1 at address %2, status %3" },
	};
	return *table;
}

// Reads three entries from params, so the array must hold that many; unused ones are empty texts.
// An optional placeholder then vanishes: "Zip codec error%1." with an empty first text gives "Zip
// codec error."
std::string FormatCheckText( const CError& id, const CUnicodeString* params )
{
	return SubstituteParams( GetMessageText( id.Name() ), params, 3 ).ToUtf8();
}

} // namespace

bool operator==( const CError& a, const CError& b )
{
	// Equal pointers settle the common case without reading the names; strcmp matches equal names
	// stored at different addresses.
	return a.name == b.name || std::strcmp( a.name, b.name ) == 0;
}

CUnicodeString GetMessageText( const char* idName )
{
	const auto& table = MessageTable();
	const auto found = table.find( idName );
	// An unlisted name is returned as its own text, so an id declared elsewhere still yields a
	// message that identifies it. idName must not be null, because the lookup measures its length.
	return CUnicodeString( found == table.end() ? idName : found->second );
}

// Makes one pass over the template and never rescans inserted text, so a file name containing "%2"
// stays as it is. With params "a" and "b" and count 2, "%1-%3" gives "a-".
CUnicodeString SubstituteParams( const CUnicodeString& text, const CUnicodeString* params, int count )
{
	CUnicodeString out;
	const auto& units = text.Units();
	for( size_t i = 0; i < units.size(); i++ ) {
		// Only a percent sign followed by 1 to 9 is a placeholder. A final "%", "%0" and the first
		// sign of "%%" are copied as ordinary text, and "%12" is parameter 1 followed by the
		// character 2.
		if( units[i] == u'%' && i + 1 < units.size() && units[i + 1] >= u'1' && units[i + 1] <= u'9' ) {
			const int index = units[i + 1] - u'1';
			if( index < count && params != nullptr ) {
				out += params[index];
			}
			// Skips the digit even when no parameter was inserted, so a missing one leaves nothing
			// of its placeholder behind.
			i++;
		} else {
			out += units[i];
		}
	}
	return out;
}

CUnicodeString CMessage::UnicodeStr() const
{
	return GetMessageText( name );
}

CUnicodeString CMessage::SubstParam( const CUnicodeString* params, int count ) const
{
	return SubstituteParams( GetMessageText( name ), params, count );
}

// Keeps the file pointer without copying the string, so it must outlive the exception, as __FILE__
// does. A null file shows as "?" in the text, while File() still returns null.
CInternalError::CInternalError( const char* file, int line, const char* detail ) :
	file( file ),
	line( line )
{
	std::string text = "Internal error in ";
	text += file == nullptr ? "?" : file;
	text += ", line " + std::to_string( line );
	if( detail != nullptr && *detail != '\0' ) {
		text += ": ";
		text += detail;
	}
	SetText( std::move( text ) );
}

CCheckError::CCheckError( const CError& id, const CUnicodeString& text1, const CUnicodeString& text2, const CUnicodeString& text3 ) :
	id( id ),
	params{ text1, text2, text3 }
{
	// Formats from the members, which are already initialised here, so Param() and the message
	// agree.
	SetText( FormatCheckText( id, params ) );
}

CMemoryException::CMemoryException()
{
	SetText( "Not enough memory." );
}

// Takes an errno value, which the caller must capture before another call changes it. The system's
// description becomes %2, so ENOENT on "a.txt" reads as "File error on 'a.txt': " plus that
// description. As a CCheckError, it is also caught by handlers for check errors.
CFileException::CFileException( int errorCode, const CUnicodeString& fileName ) :
	CCheckError( ERR_FILE_ERROR, fileName, CUnicodeString( std::strerror( errorCode ) ), CUnicodeString() ),
	errorCode( errorCode )
{
}

void GenerateInternalError( const char* file, int line, const char* detail )
{
	throw CInternalError( file, line, detail );
}

void GenerateCheck( const CError& id, const CUnicodeString& text1, const CUnicodeString& text2, const CUnicodeString& text3 )
{
	throw CCheckError( id, text1, text2, text3 );
}

void GenerateMemoryException()
{
	throw CMemoryException();
}

void GenerateFileException( int errorCode, const CUnicodeString& fileName )
{
	throw CFileException( errorCode, fileName );
}

void GenerateBadArchive( const CUnicodeString& archiveName )
{
	// The two omitted texts default to empty.
	GenerateCheck( ERR_BAD_ARCHIVE, archiveName );
}

void GenerateBadArchiveVersion( const CUnicodeString& archiveName )
{
	GenerateCheck( ERR_BAD_ARCHIVE_VERSION, archiveName );
}

void ReportFault( const char* file, int line, const char* detail ) noexcept
{
	// Null arguments are replaced first because %s needs a valid string. Nothing is thrown here,
	// and since the function is noexcept, an exception escaping from it would terminate the
	// process.
	Trace( "Fault in %s, line %d: %s\n", file == nullptr ? "?" : file, line, detail == nullptr ? "" : detail );
}

} // namespace Twk
