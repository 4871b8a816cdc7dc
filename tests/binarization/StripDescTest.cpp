// Strip descriptors: clusters from flat-pair histograms, edge ranges from the
// crossing and Euler curves, and the queries on them.
#include "image/binarization/StripDesc.h"

#include "image/binarization/HistoRow.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Image::CCluster;
using Image::CEdgeRange;
using Image::CStripDesc;

constexpr int StripArea = 80 * 75;
constexpr int StripAreaRoot = 77;

// Gaussian peaks (centre, height) over 64 levels, sigma 2, rounded.
std::vector<int64_t> Peaks( std::initializer_list<std::pair<double, double>> peaks, double sigma = 2 )
{
	std::vector<int64_t> b( Image::LevelCount, 0 );
	for( int l = 0; l < Image::LevelCount; l++ ) {
		double value = 0;
		for( const auto& [centre, height] : peaks ) {
			value += height * std::exp( -0.5 * ( l - centre ) * ( l - centre ) / ( sigma * sigma ) );
		}
		b[static_cast<size_t>( l )] = std::lround( value );
	}
	return b;
}

CStripDesc Clustered( const std::vector<int64_t>& b, int stripArea = StripArea )
{
	CStripDesc strip;
	Image::FindClusters( strip, b.data(), stripArea );
	return strip;
}

TEST( StripDescTest, ClustersOfFlatPairHistograms )
{
	EXPECT_TRUE( Clustered( std::vector<int64_t>( 64, 0 ) ).Clusters.IsEmpty() );

	// Two well separated peaks: cores around them, minima in the valley.
	const std::vector<int64_t> two = Peaks( { { 12, 1000 }, { 45, 800 } } );
	const CStripDesc separated = Clustered( two );
	ASSERT_EQ( separated.Clusters.Count(), 2 );
	const CCluster& light = separated.Clusters[0];
	const CCluster& dark = separated.Clusters[1];
	EXPECT_EQ( light.PeakLevel, 12 );
	EXPECT_EQ( light.PeakCount, 1000 );
	EXPECT_EQ( light.MeanLevel, 12 );
	EXPECT_EQ( dark.PeakLevel, 45 );
	EXPECT_LE( light.CoreStart, 12 );
	EXPECT_GE( light.CoreEnd, 12 );
	EXPECT_LE( dark.CoreStart, 45 );
	EXPECT_GE( dark.CoreEnd, 45 );
	EXPECT_GT( light.RightMinimum, light.CoreEnd );
	EXPECT_LT( light.RightMinimum, dark.CoreStart );
	EXPECT_GT( dark.LeftMinimum, light.CoreEnd );
	EXPECT_LT( dark.LeftMinimum, dark.CoreStart );
	EXPECT_EQ( two[static_cast<size_t>( light.RightMinimum )], 0 );
	EXPECT_EQ( light.Mass, Image::SumRange( two.data(), light.CoreStart, light.CoreEnd ) );
	EXPECT_FALSE( light.IsEmpty );
	for( int stage = 0; stage < Image::LabelStages; stage++ ) {
		EXPECT_EQ( light.Label( stage ), 0 );
	}

	// A valley one level deep between two close peaks: one cluster.
	std::vector<int64_t> shallow( 64, 0 );
	const int64_t bump[] = { 100, 250, 400, 600, 800, 950, 1000, 950, 900, 930, 950, 800, 600, 400, 250, 100 };
	for( int i = 0; i < 16; i++ ) {
		shallow[static_cast<size_t>( 14 + i )] = bump[i];
	}
	const CStripDesc merged = Clustered( shallow );
	ASSERT_EQ( merged.Clusters.Count(), 1 );
	EXPECT_EQ( merged.Clusters[0].PeakLevel, 20 );
	EXPECT_LT( merged.Clusters[0].CoreStart, 20 );
	EXPECT_GT( merged.Clusters[0].CoreEnd, 24 );
	// Cores close together merge however deep the valley; three levels apart they stay.
	std::vector<int64_t> deep = shallow;
	deep[22] = 100;
	EXPECT_EQ( Clustered( deep ).Clusters.Count(), 1 );
	deep[21] = 100;
	deep[23] = 100;
	EXPECT_EQ( Clustered( deep ).Clusters.Count(), 2 );

	// Too few flat pairs for the strip's area: no clusters at all.
	const std::vector<int64_t> faint = Peaks( { { 30, 100 } } ); // about 500 in all
	ASSERT_LT( Image::SumRange( faint.data(), 0, 63 ) * 10 / 400, StripArea / 400 );
	EXPECT_TRUE( Clustered( faint ).Clusters.IsEmpty() );
	EXPECT_EQ( Clustered( faint, 400 ).Clusters.Count(), 1 );

	// Five strong peaks keep the four heaviest, in level order.
	const CStripDesc five = Clustered( Peaks( { { 6, 900 }, { 18, 1000 }, { 30, 500 }, { 42, 800 }, { 54, 700 } }, 1.5 ) );
	ASSERT_EQ( five.Clusters.Count(), 4 );
	EXPECT_EQ( five.Clusters[0].PeakLevel, 6 );
	EXPECT_EQ( five.Clusters[1].PeakLevel, 18 );
	EXPECT_EQ( five.Clusters[2].PeakLevel, 42 );
	EXPECT_EQ( five.Clusters[3].PeakLevel, 54 );

	// A one-level spike has a core of one level and goes.
	std::vector<int64_t> spike( 64, 0 );
	spike[30] = 5000;
	EXPECT_TRUE( Clustered( spike ).Clusters.IsEmpty() );
}

TEST( StripDescTest, EdgeRangesOfCrossingCounts )
{
	const int64_t strong = 2500 * StripAreaRoot / 77 + 1;
	const int64_t middle = 1000 * StripAreaRoot / 77 + 1;
	const auto ranges = [&]( const std::vector<std::pair<int, int>>& runs, int64_t count = 0, int64_t euler = 0 ) {
		std::vector<int64_t> c( Image::PositionCount, 0 );
		std::vector<int64_t> e( Image::PositionCount, euler );
		for( const auto& [from, to] : runs ) {
			for( int t = from; t < to; t++ ) {
				c[static_cast<size_t>( t )] = count == 0 ? strong : count;
			}
		}
		CStripDesc strip;
		Image::FindEdgeRanges( strip, c.data(), e.data(), StripAreaRoot );
		std::vector<std::pair<int, int>> found;
		for( const CEdgeRange& range : strip.EdgeRanges ) {
			found.emplace_back( range.Start, range.End );
		}
		return found;
	};
	using TRanges = std::vector<std::pair<int, int>>;
	// Gaps of 4 join, gaps of 5 keep apart; a one-position run goes.
	EXPECT_EQ( ranges( { { 10, 15 }, { 19, 23 } } ), ( TRanges{ { 10, 23 } } ) );
	EXPECT_EQ( ranges( { { 10, 15 }, { 20, 24 } } ), ( TRanges{ { 10, 15 }, { 20, 24 } } ) );
	EXPECT_EQ( ranges( { { 10, 15 }, { 30, 31 } } ), ( TRanges{ { 10, 15 } } ) );
	// A one-position run close to another joins it first.
	EXPECT_EQ( ranges( { { 10, 11 }, { 13, 16 } } ), ( TRanges{ { 10, 16 } } ) );
	// At most four: the shortest go, the first of equal ones first.
	EXPECT_EQ( ranges( { { 0, 2 }, { 7, 10 }, { 15, 19 }, { 24, 26 }, { 31, 36 }, { 41, 44 } } ),
		( TRanges{ { 7, 10 }, { 15, 19 }, { 31, 36 }, { 41, 44 } } ) );
	EXPECT_EQ( ranges( { { 60, 65 } } ), ( TRanges{ { 60, 65 } } ) );
	// Limits: 77 C above 2500 s, or above 1000 s where |E| is above 200.
	EXPECT_TRUE( ranges( { { 10, 15 } }, strong - 1 ).empty() );
	EXPECT_EQ( ranges( { { 10, 15 } }, middle, 201 ), ( TRanges{ { 10, 15 } } ) );
	EXPECT_EQ( ranges( { { 10, 15 } }, middle, -201 ), ( TRanges{ { 10, 15 } } ) );
	EXPECT_TRUE( ranges( { { 10, 15 } }, middle, 200 ).empty() );
	EXPECT_TRUE( ranges( { { 10, 15 } }, middle - 1, 500 ).empty() );
}

CCluster Cluster( int coreStart, int coreEnd, int mean, int64_t mass = 100, int64_t peak = 50 )
{
	CCluster cluster;
	cluster.CoreStart = coreStart;
	cluster.CoreEnd = coreEnd;
	cluster.LeftMinimum = std::max( coreStart - 2, 0 );
	cluster.RightMinimum = std::min( coreEnd + 2, 63 );
	cluster.MeanLevel = mean;
	cluster.Mass = mass;
	cluster.PeakLevel = mean;
	cluster.PeakCount = peak;
	return cluster;
}

TEST( StripDescTest, QueriesOnClustersAndRanges )
{
	CStripDesc strip;
	strip.Clusters.Add( Cluster( 5, 15, 10 ) );
	strip.Clusters.Add( Cluster( 25, 35, 30 ) );
	strip.Clusters.Add( Cluster( 45, 55, 50 ) );
	// Mean 20 is 10 from 10 and 30: the first; twice 10 must be below the query's width.
	EXPECT_EQ( Image::FindNearestCluster( strip, Cluster( 5, 35, 20 ) ), 0 );
	EXPECT_EQ( Image::FindNearestCluster( strip, Cluster( 10, 30, 20 ) ), -1 );
	EXPECT_EQ( Image::FindNearestCluster( strip, Cluster( 40, 62, 52 ) ), 2 );
	EXPECT_EQ( Image::FindNearestCluster( Image::EmptyStripDesc(), Cluster( 0, 63, 30 ) ), -1 );
	EXPECT_EQ( Image::FindNearestCluster( strip, Image::EmptyCluster() ), -1 );

	EXPECT_EQ( Image::LastLightCluster( strip, 2 ), -1 );
	EXPECT_EQ( Image::FirstDarkCluster( strip, 2 ), -1 );
	strip.Clusters[0].SetLabel( 2, Image::LightLabel );
	strip.Clusters[1].SetLabel( 2, Image::LightLabel | Image::DarkLabel );
	strip.Clusters[2].SetLabel( 2, Image::DarkLabel );
	EXPECT_EQ( Image::LastLightCluster( strip, 2 ), 1 );
	EXPECT_EQ( Image::FirstDarkCluster( strip, 2 ), 1 );
	EXPECT_EQ( Image::LastLightCluster( strip, 3 ), -1 );
	EXPECT_INTERNAL_ERROR( strip.Clusters[0].Label( 5 ) );
	EXPECT_INTERNAL_ERROR( strip.Clusters[0].SetLabel( -1, 1 ) );

	// The first range holding the mean decides; most of the core must lie in it.
	const struct {
		std::vector<CEdgeRange> Ranges;
		bool Edge;
	} cases[] = {
		{ {}, false },
		{ { { 22, 40 } }, true },  // core 20..30 meets 22..30: 10 < 16
		{ { { 24, 27 } }, false }, // 24..27: 10 < 6 fails
		{ { { 10, 20 }, { 22, 40 } }, true },
		{ { { 26, 40 } }, false }, // mean 25 outside
		{ { { 24, 40 } }, true },  // 20..30 meets 24..30: 10 < 12
		{ { { 25, 40 } }, false }, // 10 < 10 fails
	};
	for( const auto& c : cases ) {
		CStripDesc desc;
		for( const CEdgeRange& range : c.Ranges ) {
			desc.EdgeRanges.Add( range );
		}
		EXPECT_EQ( Image::IsEdgeCluster( desc, Cluster( 20, 30, 25 ) ), c.Edge ) << c.Ranges.size();
	}

	// Four entries at most; the empty descriptor and cluster.
	EXPECT_INTERNAL_ERROR( {
		CStripDesc full;
		for( int i = 0; i < 5; i++ ) {
			full.EdgeRanges.Add( CEdgeRange{ 2 * i, 2 * i + 1 } );
		}
	} );
	EXPECT_TRUE( Image::EmptyStripDesc().IsEmpty() );
	EXPECT_TRUE( Image::EmptyCluster().IsEmpty );
	EXPECT_FALSE( strip.IsEmpty() );
	CStripDesc resolved;
	resolved.ThresholdLevel = 0;
	EXPECT_FALSE( resolved.IsEmpty() );
}

} // namespace
