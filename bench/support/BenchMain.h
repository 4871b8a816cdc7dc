// What the benchmark programs share: the check that stops a program whose two
// sides disagree, and the common main: the framework is started before
// `prepare` (which checks that both sides give equal outputs, and may build
// the inputs) and shut down after `release` (which frees what the benchmarks
// kept, while the framework still runs).
#pragma once

#include "framework/Module.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace BenchSupport {

// Stops the program before any timing when the two sides disagree.
inline void Require( bool condition, const char* what )
{
	if( !condition ) {
		std::fprintf( stderr, "outputs differ: %s\n", what );
		std::abort();
	}
}

template<class Prepare, class Release>
int RunBenchmarks( int argc, char** argv, Prepare prepare, Release release )
{
	benchmark::Initialize( &argc, argv );
	Twk::StartUp();
	const bool ready = prepare();
	if( ready ) {
		benchmark::RunSpecifiedBenchmarks();
	}
	release();
	Twk::ShutDown();
	benchmark::Shutdown();
	return ready ? 0 : 1;
}

} // namespace BenchSupport
