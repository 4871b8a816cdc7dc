// The histogram clusterizer: the smoothing's spikes, peaks and the clusters
// around them, the two filters, ranges, and the invariants of clusters of
// seeded histograms and of a text page's levels.
#include "image/toolkit/HistogramClusterizer.h"

#include "image/toolkit/HistogramCalculator.h"
#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Image::CHistogram;
using Image::THistogram;
using namespace Image::HistogramClusterizer;

struct CHill {
	double Centre;
	double Height;
	double Sigma;
};

CHistogram HistogramOf( const std::vector<CHill>& hills, int floor = 0 )
{
	THistogram counts;
	for( int i = 0; i < 256; i++ ) {
		double value = floor;
		for( const CHill& hill : hills ) {
			value += hill.Height * std::exp( -( i - hill.Centre ) * ( i - hill.Centre ) / ( 2 * hill.Sigma * hill.Sigma ) );
		}
		counts[i] = static_cast<int32_t>( std::lround( value ) );
	}
	return CHistogram( counts );
}

CHistogram Spike( int bin, int count )
{
	THistogram counts{};
	counts[bin] = count;
	return CHistogram( counts );
}

Twk::CArray<CCluster> ClustersOf( const CHistogram& histogram, int first = 0, int last = 256 )
{
	Twk::CArray<CCluster> clusters;
	Clusterize( histogram, first, last, clusters );
	return clusters;
}

// What every result holds: clusters inside the range, in order, apart, each
// with the first of its highest raw bins, none below 1/160 of the highest.
void ExpectWellFormed( const CHistogram& histogram, const Twk::CArray<CCluster>& clusters, int first, int last )
{
	int32_t highest = 0;
	for( const CCluster& c : clusters ) {
		highest = std::max( highest, c.PeakCount );
	}
	for( size_t k = 0; k < clusters.size(); k++ ) {
		const CCluster& c = clusters[k];
		EXPECT_LE( first, c.First );
		EXPECT_LE( c.First, c.End );
		EXPECT_LE( c.End, last );
		if( k > 0 ) {
			EXPECT_LE( clusters[k - 1].End, c.First );
		}
		const int32_t* raw = histogram.Raw();
		const int end = std::max( c.End, c.First + 1 );
		EXPECT_EQ( c.PeakBin, std::max_element( raw + c.First, raw + end ) - raw );
		EXPECT_EQ( c.PeakCount, raw[c.PeakBin] );
		EXPECT_GE( 160 * int64_t{ c.PeakCount }, highest );
	}
}

TEST( HistogramClusterizerTest, FlatRangesAndSmallSpikesGiveNoCluster )
{
	THistogram flat;
	std::fill( std::begin( flat ), std::end( flat ), 50 );
	EXPECT_TRUE( ClustersOf( CHistogram( flat ) ).empty() );
	EXPECT_TRUE( ClustersOf( CHistogram( THistogram{} ) ).empty() );
	// Seven vanish in the integer smoothing; eight leave 1 at their bin.
	EXPECT_EQ( CHistogram( Spike( 100, 7 ) ).Smoothed()[100], 0 );
	EXPECT_TRUE( ClustersOf( Spike( 100, 7 ) ).empty() );
	EXPECT_EQ( Spike( 100, 8 ).Smoothed()[100], 1 );
	EXPECT_EQ( ClustersOf( Spike( 100, 8 ) ), ( Twk::CArray<CCluster>{ { 98, 101, 100, 8 } } ) );
}

TEST( HistogramClusterizerTest, PeaksOfSmoothedCounts )
{
	// A plateau at the start of the range is a peak at its end; a rise to the
	// end of the range is a peak at its last bin.
	THistogram counts{};
	for( int i = 0; i < 256; i++ ) {
		counts[i] = i < 40 ? 5000 : i < 120 ? 100 : 20 * i;
	}
	const Twk::CArray<CPeak> peaks = FindPeaks( CHistogram( counts ), 0, 256 );
	ASSERT_EQ( peaks.size(), 2u );
	EXPECT_GE( peaks[0].Bin, 30 );
	EXPECT_LT( peaks[0].Bin, 40 );
	EXPECT_EQ( peaks[1].Bin, 255 );
	EXPECT_EQ( FindPeaks( CHistogram( counts ), 0, 200 ).back().Bin, 199 );
	// Two hills, two peaks at their centres.
	const CHistogram hills = HistogramOf( { { 60, 1000, 6 }, { 180, 400, 8 } } );
	EXPECT_EQ( FindPeaks( hills, 0, 256 ), ( Twk::CArray<CPeak>{ { 60, hills.Smoothed()[60] }, { 180, hills.Smoothed()[180] } } ) );
}

TEST( HistogramClusterizerTest, APeakInsideAClusterMadeGivesNoClusterOfItsOwn )
{
	// A bump on the steep side of a high hill is a peak of its own, but the
	// hill's cluster reaches past it.
	const CHistogram histogram = HistogramOf( { { 100, 20000, 10 }, { 118, 6000, 2 } } );
	const Twk::CArray<CPeak> peaks = FindPeaks( histogram, 0, 256 );
	ASSERT_EQ( peaks.size(), 2u );
	const Twk::CArray<CCluster> clusters = ClustersOf( histogram );
	ASSERT_EQ( clusters.size(), 1u );
	EXPECT_LT( clusters[0].First, 100 );
	EXPECT_GT( clusters[0].End, peaks[1].Bin );
	EXPECT_EQ( clusters[0].PeakBin, 100 );
}

TEST( HistogramClusterizerTest, ClustersBelowAHundredAndSixtiethOfTheHighestAreDropped )
{
	for( const int small : { 61, 63 } ) {
		SCOPED_TRACE( small );
		// 160 x 61 < 10000 <= 160 x 63; the hills lie far apart.
		const CHistogram histogram = HistogramOf( { { 60, 10000, 4 }, { 190, static_cast<double>( small ), 4 } } );
		const Twk::CArray<CCluster> clusters = ClustersOf( histogram );
		ASSERT_EQ( clusters.size(), small == 61 ? 1u : 2u );
		EXPECT_EQ( clusters[0].PeakBin, 60 );
		ExpectWellFormed( histogram, clusters, 0, 256 );
	}
}

TEST( HistogramClusterizerTest, SmallClustersBesideHeavierOnesAreDropped )
{
	// Raw counts falling all the way: smoothed the same.
	THistogram falling;
	for( int i = 0; i < 256; i++ ) {
		falling[i] = 1000 - 3 * i;
	}
	const CHistogram histogram( falling );
	const struct {
		const char* Name;
		CCluster Small;
		bool Kept;
	} cases[] = {
		// Its lightest neighbour (130) does not outweigh 1.5 x 90.
		{ "kept", { 150, 200, 170, 90 }, true },
		// 1.5 x 80 = 120 < 130.
		{ "outweighed", { 150, 200, 170, 80 }, false },
		// Its peak is its first bin and it falls to its end: effective count 0.
		{ "falling", { 150, 200, 150, 99 }, false },
		// Not touching anything.
		{ "apart", { 160, 200, 170, 20 }, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		Twk::CArray<CCluster> clusters{ c.Small, { 0, 100, 50, 1200 }, { 100, 150, 120, 130 } };
		FilterClusters( histogram, clusters );
		Twk::CArray<CCluster> expected{ { 0, 100, 50, 1200 }, { 100, 150, 120, 130 } };
		if( c.Kept ) {
			expected.push_back( c.Small );
		}
		EXPECT_EQ( clusters, expected );
	}
	EXPECT_EQ( GetEffectivePeakCount( histogram, { 150, 200, 150, 99 } ), 0 );
	EXPECT_EQ( GetEffectivePeakCount( histogram, { 150, 200, 170, 99 } ), 99 );
	// A cluster that falls from its first bin and rises again: the highest
	// smoothed count after the fall.
	const CHistogram valley = HistogramOf( { { 40, 900, 6 }, { 80, 500, 6 } }, 3 );
	EXPECT_EQ( GetEffectivePeakCount( valley, { 40, 100, 40, 900 } ), valley.Smoothed()[80] );
}

TEST( HistogramClusterizerTest, WholeRangesAndSubRanges )
{
	const CHistogram histogram = HistogramOf( { { 40, 3000, 6 }, { 150, 5000, 8 }, { 230, 2000, 5 } }, 2 );
	const Twk::CArray<CCluster> whole = ClustersOf( histogram );
	ASSERT_EQ( whole.size(), 3u );
	EXPECT_EQ( whole[0].PeakBin, 40 );
	EXPECT_EQ( whole[1].PeakBin, 150 );
	EXPECT_EQ( whole[2].PeakBin, 230 );
	ExpectWellFormed( histogram, whole, 0, 256 );
	const Twk::CArray<CCluster> part = ClustersOf( histogram, 100, 200 );
	ASSERT_EQ( part.size(), 1u );
	EXPECT_EQ( part[0].PeakBin, 150 );
	ExpectWellFormed( histogram, part, 100, 200 );
	// Clusters are appended to what the array holds.
	Twk::CArray<CCluster> appended{ { 1, 2, 1, 7 } };
	Clusterize( histogram, 100, 200, appended );
	EXPECT_EQ( appended, ( Twk::CArray<CCluster>{ { 1, 2, 1, 7 }, part[0] } ) );
	for( const auto& [first, last] : { std::pair{ 0, 257 }, std::pair{ 100, 100 }, std::pair{ 120, 100 }, std::pair{ -1, 10 } } ) {
		EXPECT_INTERNAL_ERROR( ClustersOf( histogram, first, last ) );
		EXPECT_INTERNAL_ERROR( FindPeaks( histogram, first, last ) );
	}
}

TEST( HistogramClusterizerTest, ClustersOfSeededHistogramsAreWellFormed )
{
	std::mt19937 random( 17 );
	for( int round = 0; round < 200; round++ ) {
		std::vector<CHill> hills;
		const int count = std::uniform_int_distribution<int>( 1, 5 )( random );
		for( int i = 0; i < count; i++ ) {
			hills.push_back( { std::uniform_real_distribution<double>( 0, 255 )( random ), std::uniform_real_distribution<double>( 1, 50000 )( random ),
				std::uniform_real_distribution<double>( 0.5, 30 )( random ) } );
		}
		const CHistogram histogram = HistogramOf( hills, std::uniform_int_distribution<int>( 0, 20 )( random ) );
		const int first = std::uniform_int_distribution<int>( 0, 200 )( random );
		const int last = std::uniform_int_distribution<int>( first + 1, 256 )( random );
		SCOPED_TRACE( round );
		const Twk::CArray<CCluster> clusters = ClustersOf( histogram, first, last );
		ExpectWellFormed( histogram, clusters, first, last );
		// The same histogram always gives the same clusters.
		EXPECT_EQ( ClustersOf( histogram, first, last ), clusters );
	}
}

TEST( HistogramClusterizerTest, ATextPageHasPaperAndInkClusters )
{
	THistogram levels;
	Image::CalculateWholeImageHistogram( GrayToolkitTests::RasterImage( GrayToolkitTests::TextGray( 2 ) ).Ptr(), levels );
	const CHistogram histogram( levels );
	const Twk::CArray<CCluster> clusters = ClustersOf( histogram );
	ExpectWellFormed( histogram, clusters, 0, 256 );
	ASSERT_GE( clusters.size(), 2u );
	// Paper is white (brightness 255), ink dark.
	EXPECT_EQ( clusters.back().PeakBin, 255 );
	EXPECT_LT( clusters.front().PeakBin, 64 );
}

} // namespace
