// The running median of the contour smoother at a large radius: 400 contours
// of 1,500 samples with a window of 40,001 (radius 20,000), beside a sorted
// window kept by insertion and removal (a memmove per sample), with the same
// outputs checked first.
#include "platform/ipp/IppSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr int ContourCount = 400;
constexpr int ContourLength = 1500;
constexpr int Radius = 20000;
// Far longer than a contour: after all 1,500 samples, 38,501 of the 40,001 window values are still
// the initial copies.
constexpr int Mask = 2 * Radius + 1;

// Coordinates of closed, jagged outlines, as the smoother's median sees them.
std::vector<std::vector<float>> Contours()
{
	// The fixed seed gives the same contours on each run.
	std::mt19937 random( 5 );
	std::uniform_int_distribution<int> jitter( -2, 2 );
	std::vector<std::vector<float>> contours( ContourCount );
	for( int c = 0; c < ContourCount; c++ ) {
		const double radius = 200 + c;
		for( int i = 0; i < ContourLength; i++ ) {
			const double angle = 2 * 3.14159265358979 * i / ContourLength;
			// Rounding plus a whole jitter gives whole numbers with many repeats; contour 0 starts
			// between 198 and 202.
			contours[c].push_back( static_cast<float>( std::round( radius * std::cos( angle ) ) + jitter( random ) ) );
		}
	}
	return contours;
}

// The window kept sorted by insertion and removal, copies of the first sample
// before it.
void SortedWindowMedian( const std::vector<float>& input, std::vector<float>& output, std::vector<float>& ring, std::vector<float>& sorted )
{
	// At the top of each pass the first delayCount entries of sorted are in order and the last
	// slot is free.
	const int delayCount = Mask - 1;
	ring.assign( Mask, input[0] );
	sorted.assign( Mask, input[0] );
	// The first sample goes into slot 40,000; next then wraps to 0, the oldest value.
	int next = delayCount;
	for( size_t n = 0; n < input.size(); n++ ) {
		const float sample = input[n];
		float* place = std::upper_bound( sorted.data(), sorted.data() + delayCount, sample );
		// The ranges overlap, hence memmove; a sample larger than all others moves zero bytes.
		std::memmove( place + 1, place, sizeof( float ) * ( sorted.data() + delayCount - place ) );
		*place = sample;
		ring[next] = sample;
		next = next + 1 == Mask ? 0 : next + 1;
		// Read between insertion and removal, while all 40,001 values are present, so index 20,000
		// is the exact middle.
		output[n] = sorted[delayCount / 2];
		// The ring and the sorted window hold the same values, so the search finds a match, and
		// any equal copy may go.
		float* gone = std::lower_bound( sorted.data(), sorted.data() + Mask, ring[next] );
		std::memmove( gone, gone + 1, sizeof( float ) * ( sorted.data() + Mask - gone - 1 ) );
	}
}

void RunningMedian( const std::vector<float>& input, std::vector<float>& output, Ipp8u* buffer )
{
	if( ippsFilterMedian_32f( input.data(), output.data(), static_cast<int>( input.size() ), Mask, nullptr, nullptr, buffer ) != ippStsNoErr ) {
		throw std::runtime_error( "median failed" );
	}
}

// The constructor body compares both methods on every contour, so a mismatch throws before
// anything is timed.
struct CFixture {
	std::vector<std::vector<float>> contours = Contours();
	std::vector<float> output = std::vector<float>( ContourLength );
	std::vector<Ipp8u> buffer;
	CFixture()
	{
		int size = 0;
		ippsFilterMedianGetBufferSize( Mask, ipp32f, &size );
		buffer.resize( static_cast<size_t>( size ) );
		std::vector<float> ring;
		std::vector<float> sorted;
		std::vector<float> expected( ContourLength );
		for( const auto& contour : contours ) {
			RunningMedian( contour, output, buffer.data() );
			SortedWindowMedian( contour, expected, ring, sorted );
			// Exact comparison is right: a median over an odd window is one of the inputs, not a
			// computed value.
			if( output != expected ) {
				throw std::runtime_error( "the two medians differ" );
			}
		}
	}
};

CFixture& Fixture()
{
	// Built on first use, ahead of the timed loop, and shared by both benchmarks.
	static CFixture fixture;
	return fixture;
}

void BM_RunningMedian( benchmark::State& state )
{
	CFixture& f = Fixture();
	for( auto _ : state ) {
		for( const auto& contour : f.contours ) {
			RunningMedian( contour, f.output, f.buffer.data() );
		}
		benchmark::DoNotOptimize( f.output.data() );
	}
}
BENCHMARK( BM_RunningMedian )->Unit( benchmark::kMillisecond );

void BM_SortedWindowMedian( benchmark::State& state )
{
	CFixture& f = Fixture();
	// Kept outside the loop so that their memory is reused between contours.
	std::vector<float> ring;
	std::vector<float> sorted;
	for( auto _ : state ) {
		for( const auto& contour : f.contours ) {
			SortedWindowMedian( contour, f.output, ring, sorted );
		}
		benchmark::DoNotOptimize( f.output.data() );
	}
}
BENCHMARK( BM_SortedWindowMedian )->Unit( benchmark::kMillisecond );

} // namespace

BENCHMARK_MAIN();
