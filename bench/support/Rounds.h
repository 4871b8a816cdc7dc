// Timing in interleaved rounds: every benchmark registered through Rounds()
// runs as a repetition of each round, the rounds of all benchmarks shuffled
// together (so that the load of a shared machine falls on every side alike),
// whole-process CPU time, with the minimum beside the median. At the end the
// ratios of named pairs (ours over a peer) are printed, minimum to minimum
// and median to median, with the processor's vector level and the load.
#pragma once

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchSupport {

constexpr int RoundCount = 15;

// Process CPU time in milliseconds, RoundCount repetitions, a minimum among
// the statistics.
inline benchmark::internal::Benchmark* Rounds( benchmark::internal::Benchmark* benchmark, double minTime = 0.2 )
{
	return benchmark->Repetitions( RoundCount )
		->MinTime( minTime )
		->MeasureProcessCPUTime()
		->Unit( benchmark::kMillisecond )
		->ComputeStatistics( "min", []( const std::vector<double>& values ) { return *std::min_element( values.begin(), values.end() ); } );
}

// The processor's vector level.
inline const char* SimdLevel()
{
	__builtin_cpu_init();
	return __builtin_cpu_supports( "avx512bw" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE2";
}

inline std::string LoadAverage()
{
	std::ifstream file( "/proc/loadavg" );
	std::string one, five, fifteen;
	file >> one >> five >> fifteen;
	return one + " " + five + " " + fifteen;
}

// A pair of benchmark names (the function name with its arguments, as
// printed without the repetition suffix) whose times are compared.
struct CRatio {
	std::string Label;
	std::string Ours;
	std::string Peer;
};

// The console report, keeping the minimum and the median CPU time of the
// rounds per benchmark.
class CRoundsReporter : public benchmark::ConsoleReporter {
public:
	explicit CRoundsReporter( std::vector<CRatio> ratios ) : ratios( std::move( ratios ) ) {}

	void ReportRuns( const std::vector<Run>& runs ) override
	{
		for( const Run& run : runs ) {
			if( run.run_type != Run::RT_Aggregate || run.error_occurred ) {
				continue;
			}
			std::string name = run.run_name.function_name;
			if( !run.run_name.args.empty() ) {
				name += "/" + run.run_name.args;
			}
			if( run.aggregate_name == "min" ) {
				times[name].first = run.GetAdjustedCPUTime();
			} else if( run.aggregate_name == "median" ) {
				times[name].second = run.GetAdjustedCPUTime();
			}
		}
		ConsoleReporter::ReportRuns( runs );
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		std::printf( "\nsimd: %s; load average %s; ours / peer, min / median of %d rounds:\n", SimdLevel(), LoadAverage().c_str(), RoundCount );
		for( const CRatio& ratio : ratios ) {
			const auto ours = times.find( ratio.Ours );
			const auto peer = times.find( ratio.Peer );
			if( ours == times.end() || peer == times.end() ) {
				continue;
			}
			const auto [oursMin, oursMedian] = ours->second;
			const auto [peerMin, peerMedian] = peer->second;
			std::printf( "%-60s %8.2f / %8.2f ms over %8.2f / %8.2f ms: %.2f / %.2f\n", ratio.Label.c_str(), oursMin, oursMedian, peerMin,
				peerMedian, oursMin / peerMin, oursMedian / peerMedian );
		}
		std::fflush( stdout );
	}

private:
	std::vector<CRatio> ratios;
	// Minimum and median.
	std::map<std::string, std::pair<double, double>> times;
};

// RunBenchmarks with the rounds interleaved and only their statistics shown
// (unless the command line says otherwise), the ratios printed at the end.
template<class Prepare, class Release>
int RunInRounds( int argc, char** argv, const std::vector<CRatio>& ratios, Prepare prepare, Release release )
{
	std::vector<char*> arguments( argv, argv + argc );
	static char interleaved[] = "--benchmark_enable_random_interleaving=true";
	static char statistics[] = "--benchmark_display_aggregates_only=true";
	arguments.insert( arguments.begin() + ( argc > 0 ? 1 : 0 ), { interleaved, statistics } );
	int count = static_cast<int>( arguments.size() );
	arguments.push_back( nullptr );
	benchmark::Initialize( &count, arguments.data() );
	Twk::StartUp();
	const bool ready = prepare();
	if( ready ) {
		benchmark::AddCustomContext( "simd", SimdLevel() );
		CRoundsReporter reporter( ratios );
		benchmark::RunSpecifiedBenchmarks( &reporter );
	}
	release();
	Twk::ShutDown();
	benchmark::Shutdown();
	return ready ? 0 : 1;
}

} // namespace BenchSupport
