// Child processes of the tests: work run in a forked child, which ends with
// the work's answer as its exit code (99 when the work raised).
#pragma once

#include <cerrno>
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

} // namespace TestSupport
