// Eight threads fitting one input at once, each with its own random state,
// get the line, score and final state of a lone run.
#include "image/crop/RansacLineApproximator.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using Drennix::Geometry::CFloatLine;
using Image::CRansacPoint;

// Fits a line to one set of 300 points on the main thread, then five times on each of eight
// threads, and compares the outcomes. Fit works on its own copy of the random state and returns
// what the run leaves in it, so the threads share only the points and parameters as input.
struct CFit {
	CFloatLine Line;
	double Score = 0;
	uint64_t State = 0;
};

CFit Fit( const Twk::CArray<CRansacPoint>& points, const Image::CRansacLineApproximatorParams& params, uint64_t state )
{
	CFit fit;
	fit.State = state;
	Image::ApproximateLineByRansac( fit.State, fit.Line, points, params, fit.Score );
	return fit;
}

TEST( RansacThreadsTest, ThreadsWithTheirOwnStatesGetTheResultOfALoneRun )
{
	// Points near a line with a third of outliers.
	std::mt19937 random( 7 );
	std::uniform_real_distribution<double> coordinate( 0, 200 );
	std::normal_distribution<double> noise( 0, 0.5 );
	Twk::CArray<CRansacPoint> points;
	for( int i = 0; i < 300; i++ ) {
		const double x = coordinate( random );
		// Every third y is random; the others follow 20 + 0.7 x, so x = 100 gives about 90.
		points.push_back( CRansacPoint{ x, i % 3 == 0 ? coordinate( random ) : 20 + 0.7 * x + noise( random ), 1.0 + i % 5 } );
	}
	Image::CRansacLineApproximatorParams params;
	params.Tolerance = 1.0;
	params.InlierRatio = 0.1;
	params.Probability = 0.99;
	const CFit alone = Fit( points, params, 12345 );

	constexpr int ThreadCount = 8;
	// Sized before the threads start, so each thread writes its own element and nothing moves.
	std::vector<CFit> fits( ThreadCount );
	std::vector<std::thread> threads;
	for( int t = 0; t < ThreadCount; t++ ) {
		threads.emplace_back( [&, t] {
			for( int run = 0; run < 5; run++ ) {
				fits[static_cast<size_t>( t )] = Fit( points, params, 12345 );
			}
		} );
	}
	// The fits may be read only after every join.
	for( std::thread& thread : threads ) {
		thread.join();
	}
	for( const CFit& fit : fits ) {
		EXPECT_EQ( fit.Line.A(), alone.Line.A() );
		EXPECT_EQ( fit.Line.B(), alone.Line.B() );
		EXPECT_EQ( fit.Line.C(), alone.Line.C() );
		EXPECT_EQ( fit.Score, alone.Score );
		EXPECT_EQ( fit.State, alone.State );
	}
}

} // namespace
