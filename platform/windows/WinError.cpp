/*
 * Keeps one error code per thread, so a failure on one thread does not overwrite another's, and
 * turns a code into an exception.
 */
#include "platform/windows/WinTypes.h"

#include <string>

namespace Win {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

DWORD GetLastError()
{
	return lastError;
}

void SetLastError( DWORD code )
{
	lastError = code;
}

CLastErrorException::CLastErrorException( DWORD code ) :
	code( code )
{
	SetText( "System call failed with error " + std::to_string( code ) + "." );
}

void ThrowLastError( DWORD code )
{
	// Code 8 takes the framework's memory exception, so it never arrives as a CLastErrorException.
	if( code == ERROR_NOT_ENOUGH_MEMORY ) {
		Twk::GenerateMemoryException();
	}
	throw CLastErrorException( code );
}

void ThrowLastError()
{
	ThrowLastError( lastError );
}

} // namespace Win
