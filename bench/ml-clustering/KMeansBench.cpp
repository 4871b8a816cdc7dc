// The Elkan k-means against cv::kmeans on 100 000 two-dimensional points:
// ink pixel positions of a rendered text page and a mixture of Gaussian
// blobs. Both start from the same centres (OpenCV from the labels of our
// first assignment, whose means are our first update), run to at most 100
// iterations and must end with the same labels; OpenCV's threads are counted
// in process CPU time.
#include "platform/ml/ClusteringData.h"
#include "platform/ml/ElkanKMeans.h"

#include "tests/support/TextPages.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <random>

namespace {

constexpr int PointCount = 100000;
constexpr int ClusterCount = 8;
constexpr int MaxIterations = 100;

// The flat x, y layout lets a two-column OpenCV matrix use the memory directly, without a copy.
struct CPoints {
	std::vector<float> xy;  // x, y for each point
};

// Every ink pixel of a text page, thinned evenly to PointCount.
CPoints PagePoints()
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 5 );
	std::vector<float> ink;
	for( int y = 0; y < page.Height; y++ ) {
		for( int x = 0; x < page.Width; x++ ) {
			// Higher values are darker, so 128 and above counts as ink.
			if( page.Row( y )[x] >= 128 ) {
				ink.push_back( static_cast<float>( x ) );
				ink.push_back( static_cast<float>( y ) );
			}
		}
	}
	CPoints points;
	const size_t inkCount = ink.size() / 2;
	for( int i = 0; i < PointCount; i++ ) {
		// Spreads the picks over the whole list: with 250,000 ink pixels, i = 3 takes pixel 7.
		// With fewer pixels than points some repeat, and at least one is needed. The product is
		// formed in size_t because it can exceed an int.
		const size_t at = static_cast<size_t>( i ) * inkCount / PointCount;
		points.xy.push_back( ink[2 * at] );
		points.xy.push_back( ink[2 * at + 1] );
	}
	return points;
}

CPoints MixturePoints()
{
	// The fixed seed makes each call return the same points, so the set checked in main is the set
	// timed later.
	std::mt19937 random( 99 );
	std::uniform_real_distribution<float> place( 0, 1000 );
	std::normal_distribution<float> spread( 0, 60 );
	std::vector<std::pair<float, float>> centres;
	for( int c = 0; c < ClusterCount; c++ ) {
		centres.emplace_back( place( random ), place( random ) );
	}
	CPoints points;
	for( int i = 0; i < PointCount; i++ ) {
		const auto& centre = centres[random() % ClusterCount];
		points.xy.push_back( centre.first + spread( random ) );
		points.xy.push_back( centre.second + spread( random ) );
	}
	return points;
}

// Rows are added in point order, so label i of the result belongs to point i and can be compared
// directly with OpenCV's.
Twk::CPtr<Image::CClusteringData> Data( const CPoints& points )
{
	Orlix::CSparseFloatMatrix matrix( 2 );
	for( int i = 0; i < PointCount; i++ ) {
		matrix.AddRow( Orlix::CFloatVectorDesc{ 2, nullptr, points.xy.data() + 2 * i } );
	}
	return Twk::CPtr<Image::CClusteringData>( new Image::CClusteringData( std::move( matrix ) ) );
}

// The labels of the nearest of our initial centres (rows c * n / k), first on ties.
cv::Mat InitialLabels( const CPoints& points )
{
	// The step is 12,500, so centre 3 is point 37,500, with its coordinates at xy[75000] and
	// xy[75001].
	const int step = PointCount / ClusterCount;
	cv::Mat labels( PointCount, 1, CV_32S );
	for( int i = 0; i < PointCount; i++ ) {
		// A negative value means no centre tried yet, which a squared distance can never be.
		// Comparing with a strict less keeps the lower index on a tie.
		double best = -1;
		for( int c = 0; c < ClusterCount; c++ ) {
			const double dx = static_cast<double>( points.xy[2 * i] ) - points.xy[2 * c * step];
			const double dy = static_cast<double>( points.xy[2 * i + 1] ) - points.xy[2 * c * step + 1];
			const double d = dx * dx + dy * dy;
			if( best < 0 || d < best ) {
				best = d;
				labels.at<int>( i ) = c;
			}
		}
	}
	return labels;
}

// With an epsilon of 0 the run ends early only when the centres stop moving; otherwise the
// iteration limit ends it.
cv::TermCriteria Criteria()
{
	return cv::TermCriteria( cv::TermCriteria::COUNT + cv::TermCriteria::EPS, MaxIterations, 0 );
}

// Checks once that both end with the same labels.
void CheckEqual( const CPoints& points, const char* name )
{
	const auto data = Data( points );
	Orlix::CElkanKMeansClustering kMeans( ClusterCount, MaxIterations, 2.220446049250313e-16 );
	Orlix::CClusteringResult result;
	const bool converged = kMeans.Clusterize( data.Ptr(), result );
	// Wraps the points without copying, so they must outlive the matrix. The cast only satisfies
	// the constructor; kmeans reads the samples and does not write them.
	cv::Mat samples( PointCount, 2, CV_32F, const_cast<float*>( points.xy.data() ) );
	cv::Mat labels = InitialLabels( points );
	// The labels are both input and output: they fix the starting state and are overwritten with
	// the final result. A single attempt leaves no random restart.
	cv::kmeans( samples, ClusterCount, labels, Criteria(), 1, cv::KMEANS_USE_INITIAL_LABELS );
	int differences = 0;
	for( int i = 0; i < PointCount; i++ ) {
		// Labels are compared by number, with no matching of clusters, because both methods start
		// from the same centres in the same order.
		differences += result.Data[static_cast<size_t>( i )] != labels.at<int>( i ) ? 1 : 0;
	}
	std::fprintf( stderr, "%s: converged %d, %d clusters, labels differing from OpenCV's: %d of %d\n", name, converged ? 1 : 0,
		static_cast<int>( result.Clusters.size() ), differences, PointCount );
	// A lost cluster also counts as a failure. Exiting here stops the program before any benchmark
	// runs.
	if( differences != 0 || result.Clusters.size() != static_cast<size_t>( ClusterCount ) ) {
		std::fprintf( stderr, "%s: the outputs differ\n", name );
		std::exit( 1 );
	}
}

// Takes the function that makes the points, so they are generated before the timed loop.
void ElkanKMeans( benchmark::State& state, CPoints ( *make )() )
{
	const CPoints points = make();
	const auto data = Data( points );
	int64_t distances = 0;
	for( auto _ : state ) {
		// A new object for each pass starts every run from the same state.
		Orlix::CElkanKMeansClustering kMeans( ClusterCount, MaxIterations, 2.220446049250313e-16 );
		Orlix::CClusteringResult result;
		benchmark::DoNotOptimize( kMeans.Clusterize( data.Ptr(), result ) );
		// Keeps the count of the last run; the input is the same each time.
		distances = kMeans.GetDistanceCount();
	}
	state.counters["distances"] = static_cast<double>( distances );
}

void OpenCvKMeans( benchmark::State& state, CPoints ( *make )() )
{
	const CPoints points = make();
	cv::Mat samples( PointCount, 2, CV_32F, const_cast<float*>( points.xy.data() ) );
	// The starting labels are computed once, outside the timing.
	const cv::Mat initial = InitialLabels( points );
	for( auto _ : state ) {
		// kmeans overwrites its labels, so each pass needs a new copy; without it the second pass
		// would start from the finished answer.
		cv::Mat labels = initial.clone();
		benchmark::DoNotOptimize( cv::kmeans( samples, ClusterCount, labels, Criteria(), 1, cv::KMEANS_USE_INITIAL_LABELS ) );
	}
}

BENCHMARK_CAPTURE( ElkanKMeans, PageInk, PagePoints )->Name( "KMeans100k/PageInk/Elkan" )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK_CAPTURE( OpenCvKMeans, PageInk, PagePoints )->Name( "KMeans100k/PageInk/OpenCV" )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK_CAPTURE( ElkanKMeans, Mixture, MixturePoints )->Name( "KMeans100k/Mixture/Elkan" )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK_CAPTURE( OpenCvKMeans, Mixture, MixturePoints )->Name( "KMeans100k/Mixture/OpenCV" )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	// Both point sets are checked before the benchmark library starts, so times are reported only
	// for matching results.
	CheckEqual( PagePoints(), "page ink" );
	CheckEqual( MixturePoints(), "mixture" );
	benchmark::Initialize( &argc, argv );
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
