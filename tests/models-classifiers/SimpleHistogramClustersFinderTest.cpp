// The simple histogram clusters: smoothing, clusters from valley to valley,
// merge scores, recalculation on the input and trimming of thin tails.
#include "image/models/SimpleHistogramClustersFinder.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

namespace {

using Image::CHistogramCluster;
using Image::CSimpleHistogramClustersFinder;

// A peak of the given height and width (standard deviation) at centre.
void AddPeak( Twk::CArray<int>& histogram, double centre, double width, double height )
{
	for( size_t b = 0; b < histogram.size(); b++ ) {
		const double d = ( static_cast<double>( b ) - centre ) / width;
		histogram[b] += static_cast<int>( std::lround( height * std::exp( -0.5 * d * d ) ) );
	}
}

// Runs the steps as the callers do up to the merge.
CSimpleHistogramClustersFinder Merged( const Twk::CArray<int>& histogram )
{
	CSimpleHistogramClustersFinder finder( histogram );
	finder.SmoothHistogram();
	finder.FindInitialClusters();
	finder.MergeClusters();
	return finder;
}

TEST( SimpleHistogramClustersFinderTest, SmoothingSpreadsABinOneTwoOne )
{
	CSimpleHistogramClustersFinder finder( { 0, 0, 4, 0, 0 } );
	finder.SmoothHistogram();
	EXPECT_EQ( finder.Smoothed(), ( Twk::CArray<int>{ 0, 1, 2, 1, 0 } ) );
	// Halves round away from zero: 2 / 4 beside the bin gives 1.
	CSimpleHistogramClustersFinder halves( { 0, 0, 2, 0, 0 } );
	halves.SmoothHistogram();
	EXPECT_EQ( halves.Smoothed(), ( Twk::CArray<int>{ 0, 1, 1, 1, 0 } ) );
	EXPECT_EQ( halves.Histogram(), ( Twk::CArray<int>{ 0, 0, 2, 0, 0 } ) );
}

TEST( SimpleHistogramClustersFinderTest, TooShortNegativeOrEmptyHistogramsAreInternalErrors )
{
	EXPECT_INTERNAL_ERROR( CSimpleHistogramClustersFinder( { 5 } ) );
	EXPECT_INTERNAL_ERROR( CSimpleHistogramClustersFinder( { 5, -1, 3 } ) );
	CSimpleHistogramClustersFinder empty( { 0, 0, 0 } );
	EXPECT_INTERNAL_ERROR( empty.SmoothHistogram() );
	CSimpleHistogramClustersFinder unsmoothed( { 1, 2, 1 } );
	EXPECT_INTERNAL_ERROR( unsmoothed.FindInitialClusters() );
}

TEST( SimpleHistogramClustersFinderTest, InitialClustersOfOnePeakAPeakInTheLastBinAndTwoPeaks )
{
	Twk::CArray<int> single( 256, 0 );
	AddPeak( single, 100, 12, 1000 );
	Twk::CArray<int> last( 256, 0 );
	last[255] = 50;
	Twk::CArray<int> two( 256, 0 );
	AddPeak( two, 60, 6, 800 );
	AddPeak( two, 190, 6, 800 );
	const struct {
		const char* name;
		const Twk::CArray<int>& histogram;
		Twk::CArray<std::pair<int, int>> bounds;
	} rows[] = {
		{ "one peak", single, { { 0, 255 } } },
		{ "the last bin", last, { { 0, 255 } } },
		// Checked below: the valley is a flat run of zeros.
		{ "two peaks", two, {} },
	};
	for( const auto& row : rows ) {
		SCOPED_TRACE( row.name );
		CSimpleHistogramClustersFinder finder( row.histogram );
		finder.SmoothHistogram();
		finder.FindInitialClusters();
		Twk::CArray<std::pair<int, int>> bounds;
		int64_t count = 0;
		for( const CHistogramCluster& cluster : finder.Clusters() ) {
			bounds.emplace_back( cluster.Start, cluster.End );
			count += cluster.Count;
		}
		// A flat valley counts at its last bin.
		if( std::string( row.name ) == "two peaks" ) {
			ASSERT_EQ( bounds.size(), 2u );
			EXPECT_GT( bounds[0].second, 60 + 3 * 6 );
			EXPECT_LT( bounds[1].first, 190 - 3 * 6 );
			EXPECT_EQ( bounds[1].first, bounds[0].second + 1 );
		} else {
			EXPECT_EQ( bounds, row.bounds );
		}
		EXPECT_EQ( finder.Total(), count );
		EXPECT_GT( count, 0 );
	}
	// Two separated peaks with a zero valley stay two (r = 0 scores -1).
	const CSimpleHistogramClustersFinder finder = Merged( two );
	ASSERT_EQ( finder.Clusters().size(), 2u );
	EXPECT_EQ( finder.GetMergeScore( finder.Clusters()[0], finder.Clusters()[1] ), -1 );
}

TEST( SimpleHistogramClustersFinderTest, AMinorClusterBetweenTwoLargeOnesMergesFirst )
{
	// Two large overlapping peaks with a small bump between them.
	Twk::CArray<int> histogram( 256, 0 );
	AddPeak( histogram, 70, 14, 2000 );
	AddPeak( histogram, 170, 14, 2000 );
	AddPeak( histogram, 120, 1.5, 60 );
	CSimpleHistogramClustersFinder finder( histogram );
	finder.SmoothHistogram();
	finder.FindInitialClusters();
	const Twk::CArray<CHistogramCluster> initial = finder.Clusters();
	ASSERT_EQ( initial.size(), 3u );
	EXPECT_LT( initial[1].Count, finder.Total() / 200 );
	EXPECT_GE( finder.GetMergeScore( initial[0], initial[1] ), 10000 );
	EXPECT_GE( finder.GetMergeScore( initial[1], initial[2] ), 10000 );
	// Without the bump the large ones score at most 5000.
	CHistogramCluster joined = initial[1];
	joined.End = initial[2].End;
	joined.Count += initial[2].Count;
	joined.WeightedSum += initial[2].WeightedSum;
	joined.PeakValue = initial[2].PeakValue;
	joined.PeakPosition = initial[2].PeakPosition;
	EXPECT_LE( finder.GetMergeScore( initial[0], joined ), 5000 );
	finder.MergeClusters();
	// The bump went into a neighbour; the large ones stay apart.
	ASSERT_EQ( finder.Clusters().size(), 2u );
	EXPECT_TRUE( finder.Clusters()[0].End == initial[1].End || finder.Clusters()[1].Start == initial[1].Start );
}

TEST( SimpleHistogramClustersFinderTest, CountsAboveThirtyTwoBitsAreSummedInSixtyFourBits )
{
	CSimpleHistogramClustersFinder finder( Twk::CArray<int>( 256, INT_MAX ) );
	finder.SmoothHistogram();
	EXPECT_EQ( finder.Smoothed(), Twk::CArray<int>( 256, INT_MAX ) );
	finder.FindInitialClusters();
	ASSERT_EQ( finder.Clusters().size(), 1u );
	EXPECT_EQ( finder.Total(), 256 * int64_t( INT_MAX ) );
	finder.MergeClusters();
	finder.RecalculateClusters();
	finder.TrimClusters();
	ASSERT_EQ( finder.Clusters().size(), 1u );
	EXPECT_EQ( finder.Clusters()[0].RoundedMean(), 128 );
}

// Seeded mixtures of peaks: the initial clusters cover the bins in order, the
// merged ones still do, and trimming keeps each cluster's peak and its sums
// equal to its bins of the input.
TEST( SimpleHistogramClustersFinderTest, OnSeededMixturesClustersCoverTheBinsAndNoTrimPassesAPeak )
{
	std::mt19937 random( 7031 );
	std::uniform_real_distribution<double> centre( -10, 265 );
	std::uniform_real_distribution<double> width( 0.5, 30 );
	std::uniform_real_distribution<double> height( 1, 5000 );
	std::uniform_int_distribution<int> peaks( 1, 6 );
	std::uniform_int_distribution<int> noise( 0, 3 );
	for( int round = 0; round < 300; round++ ) {
		SCOPED_TRACE( round );
		Twk::CArray<int> histogram( 256, 0 );
		const int count = peaks( random );
		for( int p = 0; p < count; p++ ) {
			AddPeak( histogram, centre( random ), width( random ), height( random ) );
		}
		if( round % 2 == 1 ) {
			for( int& bin : histogram ) {
				bin += noise( random );
			}
		}
		histogram[128] += 1;
		CSimpleHistogramClustersFinder finder( histogram );
		finder.SmoothHistogram();
		finder.FindInitialClusters();
		auto expectCover = [&]( const char* step ) {
			const auto& clusters = finder.Clusters();
			ASSERT_FALSE( clusters.empty() ) << step;
			EXPECT_EQ( clusters.front().Start, 0 ) << step;
			EXPECT_EQ( clusters.back().End, 255 ) << step;
			int64_t total = 0;
			for( size_t i = 0; i < clusters.size(); i++ ) {
				EXPECT_LE( clusters[i].Start, clusters[i].End ) << step;
				if( i > 0 ) {
					EXPECT_EQ( clusters[i].Start, clusters[i - 1].End + 1 ) << step;
				}
				total += clusters[i].Count;
			}
			EXPECT_EQ( total, finder.Total() ) << step;
		};
		expectCover( "initial" );
		finder.MergeClusters();
		expectCover( "merged" );
		finder.RecalculateClusters();
		const Twk::CArray<CHistogramCluster> recalculated = finder.Clusters();
		finder.TrimClusters();
		ASSERT_EQ( finder.Clusters().size(), recalculated.size() );
		for( size_t i = 0; i < recalculated.size(); i++ ) {
			const CHistogramCluster& cluster = finder.Clusters()[i];
			EXPECT_GE( cluster.Start, recalculated[i].Start );
			EXPECT_LE( cluster.End, recalculated[i].End );
			EXPECT_LE( cluster.Start, cluster.PeakPosition );
			EXPECT_GE( cluster.End, cluster.PeakPosition );
			EXPECT_EQ( cluster.PeakValue, histogram[static_cast<size_t>( cluster.PeakPosition )] );
			int64_t binCount = 0;
			int64_t weightedSum = 0;
			for( int b = cluster.Start; b <= cluster.End; b++ ) {
				binCount += histogram[static_cast<size_t>( b )];
				weightedSum += int64_t( b ) * histogram[static_cast<size_t>( b )];
			}
			EXPECT_EQ( cluster.Count, binCount );
			EXPECT_EQ( cluster.WeightedSum, weightedSum );
			// What was trimmed stays within 1 % of the count at each end.
			EXPECT_LE( recalculated[i].Count - cluster.Count, 2 * ( recalculated[i].Count / 100 ) );
		}
	}
}

} // namespace
