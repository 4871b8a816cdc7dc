/*
 * Formats each text on the caller's stack, then delivers it under one mutex, so concurrent texts
 * arrive one at a time. The mutex is not recursive: a sink must not call Trace or SetTraceSink.
 */
#include "framework/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Twk {

namespace {

std::mutex& TraceLock()
{
	// Not deleted, so destructors of statics can still trace.
	static auto* lock = new std::mutex;
	return *lock;
}

std::function<void( const std::string& )>& TraceSink()
{
	static auto* sink = new std::function<void( const std::string& )>;
	return *sink;
}

} // namespace

void Trace( const char* format, ... ) noexcept
{
	try {
		char buffer[1024];
		va_list args;
		va_start( args, format );
		// Longer texts are cut to 1023 characters and the null.
		std::vsnprintf( buffer, sizeof( buffer ), format, args );
		va_end( args );
		std::lock_guard<std::mutex> guard( TraceLock() );
		if( TraceSink() ) {
			TraceSink()( buffer );
		}
		if( std::getenv( "TWK_TRACE" ) != nullptr ) {
			std::fputs( buffer, stderr );
		}
	} catch( ... ) {
		// The trace never fails its caller.
	}
}

void SetTraceSink( std::function<void( const std::string& )> sink )
{
	std::lock_guard<std::mutex> guard( TraceLock() );
	TraceSink() = std::move( sink );
}

} // namespace Twk
