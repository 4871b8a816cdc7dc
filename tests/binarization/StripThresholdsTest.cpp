// Strip thresholds from candidates, labels and neighbours, on bands whose
// descriptors are written by hand.
#include "image/binarization/StripThresholds.h"

#include "image/binarization/HistoRow.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image::CCluster;
using Image::CHistoRow;
using Image::CStripDesc;
using Image::DarkLabel;
using Image::LightLabel;

CCluster Cluster( int coreStart, int coreEnd, int64_t peak = 100, int64_t mass = 1000 )
{
	CCluster cluster;
	cluster.CoreStart = coreStart;
	cluster.CoreEnd = coreEnd;
	cluster.LeftMinimum = std::max( coreStart - 4, 0 );
	cluster.RightMinimum = std::min( coreEnd + 4, 63 );
	cluster.MeanLevel = ( coreStart + coreEnd ) / 2;
	cluster.PeakLevel = cluster.MeanLevel;
	cluster.PeakCount = peak;
	cluster.Mass = mass;
	return cluster;
}

CStripDesc Strip( std::vector<CCluster> clusters, int threshold = -1 )
{
	CStripDesc strip;
	for( const CCluster& cluster : clusters ) {
		strip.Clusters.Add( cluster );
	}
	strip.ThresholdLevel = threshold;
	return strip;
}

// A band of those strips (8 pixels wide each) with rows; without strips, a
// band of one strip and no rows.
CHistoRow Band( const std::vector<CStripDesc>& strips, int stripCount = 0 )
{
	const int count = strips.empty() ? std::max( stripCount, 1 ) : static_cast<int>( strips.size() );
	CHistoRow band( Image::CStripGeometry::Of( 8 * count, 8, 0, 0 ) );
	band.RowCount = strips.empty() ? 0 : 8;
	for( size_t i = 0; i < strips.size(); i++ ) {
		band.Strip( static_cast<int>( i ) ) = strips[i];
	}
	return band;
}

TEST( StripThresholdsTest, ChoiceFromTheCandidate )
{
	// Q: core 20..30, minima 16 and 34; an edge range over it makes it an edge cluster.
	const CCluster q = Cluster( 20, 30 );
	const CCluster dark = Cluster( 50, 60 );
	const struct {
		const char* Name;
		std::vector<CCluster> Clusters;
		bool Edge;
		int Candidate;
		int Threshold;
	} cases[] = {
		{ "no candidate", { q, dark }, false, -1, 7 },
		{ "no clusters", {}, false, 25, 25 },
		{ "outside every cluster", { q, dark }, false, 40, 40 },
		{ "inside a core", { q, dark }, false, 20, -1 },
		{ "inside a core, edge", { q, dark }, true, 30, -1 },
		{ "beside a plain cluster", { q, dark }, false, 17, 17 },
		{ "beside the lone edge cluster", { q }, true, 17, -1 },
		{ "below an edge cluster", { q, dark }, true, 17, 16 },
		{ "above an edge cluster", { q, dark }, true, 33, 34 },
		{ "just past the right minimum", { q, dark }, true, 35, 35 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CStripDesc strip = Strip( c.Clusters, 7 );
		if( c.Edge ) {
			strip.EdgeRanges.Add( Image::CEdgeRange{ 18, 36 } );
		}
		strip.CandidateLevel = c.Candidate;
		Image::ChooseThreshold( strip );
		EXPECT_EQ( strip.ThresholdLevel, c.Threshold );
	}
}

TEST( StripThresholdsTest, ThresholdsBetweenLabelledClusters )
{
	// The side with more mass pulls the threshold towards the other cluster.
	const CStripDesc heavyLight = Strip( { Cluster( 5, 15, 100, 3000 ), Cluster( 40, 50, 100, 1000 ) } );
	const CStripDesc heavyDark = Strip( { Cluster( 5, 15, 100, 1000 ), Cluster( 40, 50, 100, 3000 ) } );
	EXPECT_EQ( Image::ThresholdBetween( heavyLight, 0, 1 ), 20 );
	EXPECT_EQ( Image::ThresholdBetween( heavyDark, 0, 1 ), 36 );
	EXPECT_EQ( Image::ThresholdBetween( Strip( { Cluster( 5, 15, 100, 3000 ), Cluster( 40, 63 ) } ), 0, 1 ), 20 );
	EXPECT_EQ( Image::ThresholdBetween( Strip( { Cluster( 40, 63, 100, 3000 ), Cluster( 63, 63 ) } ), 0, 1 ), 63 );
	EXPECT_INTERNAL_ERROR( Image::ThresholdBetween( heavyLight, 1, 0 ) );

	const auto resolved = [&]( CStripDesc strip, std::vector<int> labels, bool firstPass, bool edge = false ) {
		for( size_t i = 0; i < labels.size(); i++ ) {
			strip.Clusters[static_cast<int>( i )].SetLabel( 4, labels[i] );
		}
		if( edge ) {
			strip.EdgeRanges.Add( Image::CEdgeRange{ 3, 17 } );
		}
		Image::ResolveThreshold( strip, firstPass );
		return strip.ThresholdLevel;
	};
	EXPECT_EQ( resolved( heavyLight, { LightLabel, DarkLabel }, true ), 20 );
	EXPECT_EQ( resolved( heavyDark, { LightLabel, DarkLabel }, true ), 36 );
	// Only the second pass takes a side alone.
	EXPECT_EQ( resolved( heavyDark, { LightLabel, LightLabel }, true ), -1 );
	EXPECT_EQ( resolved( heavyDark, { LightLabel, LightLabel }, false ), 55 );
	EXPECT_EQ( resolved( heavyDark, { DarkLabel, DarkLabel }, true ), -1 );
	EXPECT_EQ( resolved( heavyDark, { DarkLabel, DarkLabel }, false ), 1 );
	// Two unlabelled clusters, neither an edge cluster.
	EXPECT_EQ( resolved( heavyDark, { 0, 0 }, true ), 36 );
	EXPECT_EQ( resolved( heavyDark, { 0, 0 }, true, true ), -1 );
	EXPECT_EQ( resolved( Strip( { Cluster( 20, 30 ) } ), { 0 }, false ), -1 );
}

TEST( StripThresholdsTest, CompatibleStrips )
{
	const CStripDesc strip = Strip( { Cluster( 10, 20, 100 ), Cluster( 40, 50, 100 ) } );
	const struct {
		const char* Name;
		CStripDesc Other;
		bool Compatible;
	} cases[] = {
		{ "empty", Image::EmptyStripDesc(), false },
		{ "equal", strip, true },
		{ "peaks twice as high", Strip( { Cluster( 10, 20, 200 ), Cluster( 40, 50, 200 ) } ), true },
		{ "peaks three times as high", Strip( { Cluster( 10, 20, 300 ), Cluster( 40, 50, 100 ) } ), false },
		{ "peaks just above a third", Strip( { Cluster( 10, 20, 34 ), Cluster( 40, 50, 100 ) } ), true },
		{ "peaks a third", Strip( { Cluster( 10, 20, 33 ), Cluster( 40, 50, 100 ) } ), false },
		{ "a peak count of 0", Strip( { Cluster( 10, 20, 0 ), Cluster( 40, 50, 100 ) } ), false },
		{ "a heavy cluster unmatched", Strip( { Cluster( 10, 20, 100 ) } ), false },
		{ "extra clusters of the other", Strip( { Cluster( 10, 20 ), Cluster( 28, 32, 5000 ), Cluster( 40, 50 ) } ), true },
		{ "no clusters", Strip( {}, 30 ), false },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( Image::AreCompatible( strip, c.Other ), c.Compatible ) << c.Name;
	}
	// Unmatched clusters of the strip must be small (below 1/16 of its mass).
	const CStripDesc withSmall = Strip( { Cluster( 10, 20, 100, 1000 ), Cluster( 40, 50, 100, 60 ) } );
	EXPECT_TRUE( Image::AreCompatible( withSmall, Strip( { Cluster( 10, 20 ) } ) ) );
	const CStripDesc withLarger = Strip( { Cluster( 10, 20, 100, 1000 ), Cluster( 40, 50, 100, 71 ) } );
	EXPECT_FALSE( Image::AreCompatible( withLarger, Strip( { Cluster( 10, 20 ) } ) ) );
	// A strip without clusters agrees with any neighbour that is there.
	EXPECT_TRUE( Image::AreCompatible( Strip( {} ), strip ) );
	// Both peak counts 0.
	EXPECT_FALSE( Image::AreCompatible( Strip( { Cluster( 10, 20, 0 ) } ), Strip( { Cluster( 10, 20, 0 ) } ) ) );
}

TEST( StripThresholdsTest, LabelsFromLevelsAndThresholds )
{
	CHistoRow band = Band( { Strip( { Cluster( 2, 10 ), Cluster( 20, 30 ), Cluster( 50, 63 ) } ), Strip( { Cluster( 30, 40 ) } ),
		Strip( { Cluster( 40, 63 ) } ) } );
	Image::SetFirstLabels( band );
	EXPECT_EQ( band.Strip( 0 ).Clusters[0].Label( 0 ), LightLabel );
	EXPECT_EQ( band.Strip( 0 ).Clusters[1].Label( 0 ), 0 );
	EXPECT_EQ( band.Strip( 0 ).Clusters[2].Label( 0 ), DarkLabel );
	EXPECT_EQ( band.Strip( 1 ).Clusters[0].Label( 0 ), 0 );
	// A lone cluster reaching level 63 is dark, not light.
	EXPECT_EQ( band.Strip( 2 ).Clusters[0].Label( 0 ), DarkLabel );

	band.Strip( 0 ).ThresholdLevel = 25;
	band.Strip( 0 ).Clusters[1].SetLabel( 2, DarkLabel );
	Image::LabelByThreshold( band, 2 );
	EXPECT_EQ( band.Strip( 0 ).Clusters[0].Label( 2 ), LightLabel );
	EXPECT_EQ( band.Strip( 0 ).Clusters[1].Label( 2 ), DarkLabel ); // cut: kept
	EXPECT_EQ( band.Strip( 0 ).Clusters[2].Label( 2 ), DarkLabel );
	EXPECT_EQ( band.Strip( 1 ).Clusters[0].Label( 2 ), 0 ); // no threshold
	band.Strip( 1 ).ThresholdLevel = 30;
	Image::LabelByThreshold( band, 4 );
	EXPECT_EQ( band.Strip( 1 ).Clusters[0].Label( 4 ), DarkLabel );
}

TEST( StripThresholdsTest, PropagationOfLabels )
{
	const CHistoRow none = Band( {} );
	// Stage 0, light: a light match and more than half the heaviest match's mass.
	for( const auto& [aboveMass, expected] : { std::pair<int64_t, int>{ 150, LightLabel }, { 200, 0 } } ) {
		CCluster light = Cluster( 20, 40, 100, aboveMass );
		light.SetLabel( 0, LightLabel );
		const CHistoRow above = Band( { Strip( { light } ) } );
		CHistoRow current = Band( { Strip( { Cluster( 20, 40, 100, 100 ) } ) } );
		Image::PropagateLabels( above, current, none, 0 );
		EXPECT_EQ( current.Strip( 0 ).Clusters[0].Label( 1 ), expected ) << aboveMass;
	}
	// Stage 0, dark: only when every match is dark; else the stage-0 label.
	for( const auto& [belowLabel, expected] : { std::pair<int, int>{ DarkLabel, DarkLabel }, { LightLabel | DarkLabel, LightLabel } } ) {
		CCluster dark = Cluster( 20, 40 );
		dark.SetLabel( 0, belowLabel );
		const CHistoRow below = Band( { Strip( { dark } ) } );
		CCluster own = Cluster( 20, 40, 100, 10 );
		own.SetLabel( 0, LightLabel );
		CHistoRow current = Band( { Strip( { own } ) } );
		Image::PropagateLabels( none, current, below, 0 );
		EXPECT_EQ( current.Strip( 0 ).Clusters[0].Label( 1 ), expected ) << belowLabel;
	}
	// Stage 4 reads what it writes: a light label crosses the band both ways.
	std::vector<CStripDesc> strips( 4, Strip( { Cluster( 20, 40 ) } ) );
	strips[1].Clusters[0].SetLabel( 4, LightLabel );
	CHistoRow row = Band( strips );
	Image::PropagateLabels( none, row, none, 4 );
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( row.Strip( i ).Clusters[0].Label( 4 ), LightLabel ) << i;
	}
	// A match holding both labels gives neither at stage 4.
	strips[1].Clusters[0].SetLabel( 4, LightLabel | DarkLabel );
	CHistoRow mixed = Band( strips );
	Image::PropagateLabels( none, mixed, none, 4 );
	EXPECT_EQ( mixed.Strip( 0 ).Clusters[0].Label( 4 ), 0 );
	// Stage 2 copies its own labels on, then takes its neighbours'; clusters
	// before the last light one become light.
	CStripDesc layered = Strip( { Cluster( 2, 8 ), Cluster( 15, 25 ), Cluster( 40, 50 ) } );
	layered.Clusters[1].SetLabel( 2, LightLabel );
	CHistoRow stage2 = Band( { layered } );
	Image::PropagateLabels( none, stage2, none, 2 );
	EXPECT_EQ( stage2.Strip( 0 ).Clusters[1].Label( 3 ), LightLabel );
	EXPECT_EQ( stage2.Strip( 0 ).Clusters[0].Label( 2 ), LightLabel );
	EXPECT_EQ( stage2.Strip( 0 ).Clusters[2].Label( 3 ), 0 );

	EXPECT_INTERNAL_ERROR( Image::PropagateLabels( none, row, none, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::PropagateLabels( none, row, none, 3 ) );
}

TEST( StripThresholdsTest, FillFromNeighbours )
{
	const CHistoRow none = Band( {} );
	// A strip of the first band without clusters or neighbours: level 47.
	CHistoRow lone = Band( { Strip( {} ) } );
	Image::FillMissingThresholds( none, lone, none );
	EXPECT_EQ( lone.Strip( 0 ).ThresholdLevel, Image::DefaultStripLevel );
	EXPECT_EQ( Image::DefaultStripLevel, 47 );

	// Compatible left and right neighbours less than 8 apart are averaged;
	// else the left one, which had its threshold before, is taken.
	const CCluster shared = Cluster( 25, 35 );
	for( const auto& [right, expected] : { std::pair<int, int>{ 27, 23 }, { 28, 20 }, { 14, 17 }, { 12, 20 } } ) {
		CHistoRow band = Band( { Strip( { shared }, 20 ), Strip( { shared } ), Strip( { shared }, right ) } );
		Image::FillMissingThresholds( none, band, none );
		EXPECT_EQ( band.Strip( 1 ).ThresholdLevel, expected ) << right;
	}

	// Nothing compatible beside or above: the strips above decide.
	const CCluster tall = Cluster( 25, 35, 1000 );
	const auto fromAbove = [&]( bool upLeft, bool upRight ) {
		const CHistoRow above = Band( { upLeft ? Strip( { tall }, 30 ) : Image::EmptyStripDesc(), Strip( { tall }, 20 ),
			upRight ? Strip( { tall }, 40 ) : Image::EmptyStripDesc() } );
		CHistoRow band = Band( { Strip( {} ), Strip( { shared } ), Strip( { tall }, 10 ) } );
		Image::FillMissingThresholds( above, band, none );
		return band.Strip( 1 ).ThresholdLevel;
	};
	EXPECT_EQ( fromAbove( true, true ), 25 ); // 2 (UL + U) / 4
	EXPECT_EQ( fromAbove( false, true ), 30 );
	EXPECT_EQ( fromAbove( true, false ), 25 );
	EXPECT_EQ( fromAbove( false, false ), 20 );

	// The first compatible strip above gives its level.
	const CHistoRow compatibleAbove = Band( { Strip( { shared }, 33 ), Strip( { tall }, 20 ), Strip( { shared }, 44 ) } );
	CHistoRow band = Band( { Strip( {} ), Strip( { shared } ), Strip( { tall }, 10 ) } );
	Image::FillMissingThresholds( compatibleAbove, band, none );
	EXPECT_EQ( band.Strip( 1 ).ThresholdLevel, 33 );

	// A neighbour that is there but unresolved gives no -1: the level falls
	// back to the strips above, and to 47.
	const CHistoRow unresolvedAbove = Band( { Strip( { shared } ) } );
	CHistoRow below = Band( { Strip( { shared } ) } );
	Image::FillMissingThresholds( unresolvedAbove, below, none );
	EXPECT_EQ( below.Strip( 0 ).ThresholdLevel, Image::DefaultStripLevel );
	// Every strip of a band gets a level.
	CHistoRow wide = Band( std::vector<CStripDesc>( 7, Strip( { shared } ) ) );
	Image::FillMissingThresholds( unresolvedAbove, wide, none );
	for( int i = 0; i < 7; i++ ) {
		EXPECT_GE( wide.Strip( i ).ThresholdLevel, 0 ) << i;
	}
}

} // namespace
