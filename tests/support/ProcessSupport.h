// Child processes of the tests: work run in a forked child, which ends with
// the work's answer as its exit code (99 when the work raised), and the
// pipes between them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

// Starts the work (returning int) in a forked child; answers its process id.
template<class TWork>
pid_t StartChildProcess( TWork&& work )
{
	const pid_t child = ::fork();
	if( child == 0 ) {
		int code = 0;
		try {
			code = work();
		} catch( ... ) {
			code = 99;
		}
		::_exit( code );
	}
	return child;
}

// Waits for the child; answers its status as waitpid gives it.
inline int WaitChildProcess( pid_t child )
{
	int status = 0;
	while( ::waitpid( child, &status, 0 ) < 0 ) {
		if( errno != EINTR ) {
			return -1;
		}
	}
	return status;
}

// Runs the work in a child and waits: its exit code, -1 when it was killed.
template<class TWork>
int InChildProcess( TWork&& work )
{
	const int status = WaitChildProcess( StartChildProcess( work ) );
	return WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
}

// Writes or reads all the bytes through a descriptor (a pipe between the
// processes); false when it closed or failed first.
template<class TByte, class TCall>
bool TransferFully( int fd, TByte* bytes, size_t size, TCall call )
{
	while( size > 0 ) {
		const ssize_t count = call( fd, bytes, size );
		if( count < 0 && errno == EINTR ) {
			continue;
		}
		if( count <= 0 ) {
			return false;
		}
		bytes += count;
		size -= static_cast<size_t>( count );
	}
	return true;
}

inline bool WriteFully( int fd, const void* data, size_t size )
{
	return TransferFully( fd, static_cast<const char*>( data ), size, ::write );
}

inline bool ReadFully( int fd, void* data, size_t size )
{
	return TransferFully( fd, static_cast<char*>( data ), size, ::read );
}

} // namespace TestSupport
