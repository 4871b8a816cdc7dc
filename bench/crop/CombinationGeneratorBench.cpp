// The best-first combination generator yielding the 1000 best combinations
// of four sets of 64 side candidates, beside a brute force that sums all
// 64^4 combinations and keeps the 1000 best in a bounded heap. Both sides
// are checked to give the same combinations before any timing.
#include "platform/ml/SimpleGenerator.h"

#include "platform/ml/Random.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <vector>

namespace {

constexpr int SetCount = 4;
constexpr int VariantCount = 64;
constexpr size_t Wanted = 1000;

struct CCandidate {
	double Value = 0.0;
	int Index = 0;
};

using CSets = std::vector<std::vector<CCandidate>>;
using CCombination = std::array<int, SetCount>;

// Candidate values like side weights, 0 to 255, in no order.
const CSets& Sets()
{
	static const CSets sets = [] {
		Orlix::CRandom random( 70 );
		CSets result( SetCount );
		for( auto& set : result ) {
			for( int i = 0; i < VariantCount; i++ ) {
				set.push_back( CCandidate{ random.UniformInt( 0, 255000 ) / 1000.0, i } );
			}
		}
		return result;
	}();
	return sets;
}

std::vector<CCombination> Generate( const CSets& sets )
{
	Orlix::CSimpleGenerator<CCandidate, VariantCount> generator;
	generator.VariantSets.assign( sets.begin(), sets.end() );
	std::vector<CCombination> result;
	result.reserve( Wanted );
	Twk::CArray<CCandidate> out;
	while( result.size() < Wanted && generator.GetNextSet( out ) ) {
		result.push_back( { out[0].Index, out[1].Index, out[2].Index, out[3].Index } );
	}
	return result;
}

struct CScored {
	double Value;
	CCombination Combination;
	bool operator>( const CScored& other ) const { return Value > other.Value; }
};

// Every combination summed, the best kept in a min-heap of Wanted.
std::vector<CCombination> BruteForce( const CSets& sets )
{
	std::priority_queue<CScored, std::vector<CScored>, std::greater<CScored>> best;
	for( const CCandidate& a : sets[0] ) {
		for( const CCandidate& b : sets[1] ) {
			const double ab = a.Value + b.Value;
			for( const CCandidate& c : sets[2] ) {
				const double abc = ab + c.Value;
				for( const CCandidate& d : sets[3] ) {
					const double value = abc + d.Value;
					if( best.size() < Wanted ) {
						best.push( CScored{ value, { a.Index, b.Index, c.Index, d.Index } } );
					} else if( value > best.top().Value ) {
						best.pop();
						best.push( CScored{ value, { a.Index, b.Index, c.Index, d.Index } } );
					}
				}
			}
		}
	}
	std::vector<CCombination> result;
	result.reserve( best.size() );
	for( ; !best.empty(); best.pop() ) {
		result.push_back( best.top().Combination );
	}
	std::reverse( result.begin(), result.end() );
	return result;
}

void SimpleGenerator( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Generate( Sets() ) );
	}
}
BENCHMARK( SimpleGenerator )->Unit( benchmark::kMicrosecond );

void BruteForceHeap( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( BruteForce( Sets() ) );
	}
}
BENCHMARK( BruteForceHeap )->Unit( benchmark::kMillisecond );

bool Prepare()
{
	// The generator is scalar code; the level says what the machine offers.
	benchmark::AddCustomContext( "simd", __builtin_cpu_supports( "avx512f" ) ? "scalar (machine: AVX-512)"
		: __builtin_cpu_supports( "avx2" )                                   ? "scalar (machine: AVX2)"
																			 : "scalar" );
	std::vector<CCombination> generated = Generate( Sets() );
	std::vector<CCombination> brute = BruteForce( Sets() );
	BenchSupport::Require( generated.size() == Wanted && brute.size() == Wanted, "combination counts" );
	std::sort( generated.begin(), generated.end() );
	std::sort( brute.begin(), brute.end() );
	BenchSupport::Require( generated == brute, "the best combinations" );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {} );
}
