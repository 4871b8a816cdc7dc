/*
 * Reads the command line of a fitting tool, then runs the given function between the framework's
 * start and shutdown and returns its exit code.
 */
#include "tools/fit/ToolMain.h"

#include "framework/Module.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace Fit {

int RunFittingTool( int argc, char** argv, const char* program, const TToolRun& run )
{
	std::string output;
	std::vector<std::string> checked;
	for( int i = 1; i < argc; i++ ) {
		const bool hasValue = i + 1 < argc;
		if( std::strcmp( argv[i], "--output" ) == 0 && hasValue ) {
			// Takes the value and steps over it; a flag that comes last without one ends in the
			// usage message.
			output = std::filesystem::absolute( argv[++i] ).string();
		} else if( std::strcmp( argv[i], "--check" ) == 0 && hasValue ) {
			checked.push_back( std::filesystem::absolute( argv[++i] ).string() );
		} else {
			std::fprintf( stderr, "usage: %s [--output DIR] [--check DIR]...\n", program );
			return 2;
		}
	}
	Twk::StartUp();
	// Stays 1 when run throws a standard exception, which is reported before the shutdown.
	int result = 1;
	try {
		result = run( output, checked );
	} catch( const std::exception& e ) {
		// Pushes out buffered output first, so it comes before the error message.
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
	}
	Twk::ShutDown();
	return result;
}

} // namespace Fit
