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

// The machine's widest vector level, for the line every benchmark prints.
inline const char* MachineLevel()
{
	if( __builtin_cpu_supports( "avx512f" ) && __builtin_cpu_supports( "avx512bw" ) ) {
		return "AVX-512";
	}
	return __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE";
}

// Prints the instruction-set level the library's side ran at.
inline void PrintSimdLevel( const char* ours )
{
	std::printf( "simd: %s (machine: %s)\n", ours, MachineLevel() );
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
