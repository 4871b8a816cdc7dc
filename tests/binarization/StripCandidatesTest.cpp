// Levels of strips from their edge statistics: the candidate from the score
// curve, its fit to a single cluster, the mean-contrast curve, shoulders,
// and the second search of single-cluster strips, on curves written here.
#include "image/binarization/StripCandidates.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Image::CCluster;
using Image::CStripDesc;
using Image::CStripHistograms;
using TCurve = std::vector<int64_t>;

constexpr int Root = 77;

TCurve Curve( int64_t value = 0 )
{
	return TCurve( Image::PositionCount, value );
}

// Gaussian bumps (centre, height, sigma) over 65 positions.
TCurve Bumps( std::initializer_list<std::tuple<double, double, double>> bumps )
{
	TCurve curve = Curve();
	for( int t = 0; t < Image::PositionCount; t++ ) {
		double value = 0;
		for( const auto& [centre, height, sigma] : bumps ) {
			value += height * std::exp( -0.5 * ( t - centre ) * ( t - centre ) / ( sigma * sigma ) );
		}
		curve[static_cast<size_t>( t )] = std::lround( value );
	}
	return curve;
}

// The histograms of a strip held here.
struct CCurves {
	TCurve A = Curve();
	TCurve B = Curve();
	TCurve C = Curve();
	TCurve D = Curve();
	TCurve E = Curve();

	CStripHistograms View() const { return CStripHistograms{ A.data(), B.data(), C.data(), D.data(), E.data() }; }
};

CCluster Cluster( int coreStart, int coreEnd, int leftMinimum, int rightMinimum )
{
	CCluster cluster;
	cluster.CoreStart = coreStart;
	cluster.CoreEnd = coreEnd;
	cluster.LeftMinimum = leftMinimum;
	cluster.RightMinimum = rightMinimum;
	cluster.MeanLevel = ( coreStart + coreEnd ) / 2;
	cluster.Mass = 1000;
	cluster.PeakCount = 100;
	return cluster;
}

TEST( StripCandidatesTest, CandidateFromTheScore )
{
	CCurves curves;
	curves.D[30] = 1;
	TCurve score = Curve();
	const CStripDesc plain;
	// A flat top from 20 to 25: its middle.
	for( int k = 20; k <= 25; k++ ) {
		score[static_cast<size_t>( k )] = 400;
	}
	EXPECT_EQ( Image::ChooseCandidate( plain, curves.View(), score.data() ), 22 );
	// No contrast at all, or too low a score: none.
	EXPECT_EQ( Image::ChooseCandidate( plain, CCurves().View(), score.data() ), -1 );
	TCurve low = Curve();
	low[40] = 149;
	EXPECT_EQ( Image::ChooseCandidate( plain, curves.View(), low.data() ), -1 );
	low[40] = 150;
	EXPECT_EQ( Image::ChooseCandidate( plain, curves.View(), low.data() ), 40 );

	// Between the last light and the first dark cluster (stage 1): core end and
	// core start, or the minima of edge clusters.
	CStripDesc labelled;
	labelled.Clusters.Add( Cluster( 10, 18, 6, 22 ) );
	labelled.Clusters.Add( Cluster( 40, 50, 36, 54 ) );
	labelled.Clusters[0].SetLabel( 1, Image::LightLabel );
	labelled.Clusters[1].SetLabel( 1, Image::DarkLabel );
	TCurve bounded = Curve();
	bounded[12] = 900; // inside the light core
	bounded[20] = 600;
	bounded[38] = 500; // beside the dark core
	for( int k = 28; k <= 30; k++ ) {
		bounded[static_cast<size_t>( k )] = 400;
	}
	EXPECT_EQ( Image::ChooseCandidate( labelled, curves.View(), bounded.data() ), 20 );
	CStripDesc lightEdge = labelled;
	lightEdge.EdgeRanges.Add( Image::CEdgeRange{ 9, 20 } );
	EXPECT_EQ( Image::ChooseCandidate( lightEdge, curves.View(), bounded.data() ), 38 );
	CStripDesc bothEdges = lightEdge;
	bothEdges.EdgeRanges.Add( Image::CEdgeRange{ 39, 52 } );
	bounded[38] = 0;
	EXPECT_EQ( Image::ChooseCandidate( bothEdges, curves.View(), bounded.data() ), 29 );
	// Light above dark: no room.
	CStripDesc crossed = labelled;
	crossed.Clusters[0].SetLabel( 1, Image::DarkLabel );
	crossed.Clusters[1].SetLabel( 1, Image::LightLabel );
	EXPECT_EQ( Image::ChooseCandidate( crossed, curves.View(), bounded.data() ), -1 );
}

TEST( StripCandidatesTest, FitToASingleCluster )
{
	CStripDesc single;
	single.Clusters.Add( Cluster( 30, 40, 26, 44 ) );
	const auto fitted = [&]( const CCurves& curves, const TCurve& m, int n, const CStripDesc& strip ) {
		return Image::FitToSingleCluster( strip, curves.View(), m.data(), n );
	};
	// 10 pixels below 10, 1000 above: the pixels below may grow by 40 %.
	CCurves few;
	few.A[5] = 10;
	few.A[10] = 2;
	few.A[11] = 3;
	few.A[35] = 1000;
	const TCurve flat = Curve( 1000 );
	EXPECT_EQ( fitted( few, flat, 10, single ), 12 );
	// The mean contrast stops it at 1.5 times its starting value.
	TCurve rising = Curve( 1000 );
	rising[11] = 1400;
	rising[12] = 1600;
	CCurves none = few;
	none.A[10] = 0;
	none.A[11] = 0;
	EXPECT_EQ( fitted( none, rising, 10, single ), 12 );
	// At the latest just below the core.
	EXPECT_EQ( fitted( none, flat, 10, single ), 29 );
	// Too many pixels below: it stays.
	CCurves many = few;
	many.A[5] = 200;
	EXPECT_EQ( fitted( many, flat, 10, single ), 10 );
	// Above the core, mirrored: at the latest just above it.
	CCurves fewAbove;
	fewAbove.A[60] = 10;
	fewAbove.A[35] = 1000;
	EXPECT_EQ( fitted( fewAbove, flat, 55, single ), 41 );
	fewAbove.A[53] = 3;
	fewAbove.A[54] = 2;
	EXPECT_EQ( fitted( fewAbove, flat, 55, single ), 53 );
	// Inside the core, without a candidate, or beside two clusters: unchanged.
	EXPECT_EQ( fitted( few, flat, 35, single ), 35 );
	EXPECT_EQ( fitted( few, flat, -1, single ), -1 );
	CStripDesc two = single;
	two.Clusters.Add( Cluster( 50, 60, 46, 63 ) );
	EXPECT_EQ( fitted( few, flat, 10, two ), 10 );
}

TEST( StripCandidatesTest, MeanContrastAndScoreCurves )
{
	// No split pairs: no mean contrast, the score a smoothed 1024.
	CCurves empty;
	TCurve m = Curve();
	TCurve score = Curve();
	Image::BuildMeanContrast( empty.View(), Root, m.data() );
	EXPECT_EQ( m, Curve() );
	Image::BuildScore( empty.View(), m.data(), Root, score.data() );
	EXPECT_EQ( score[0], 0 );
	EXPECT_EQ( score[63], 0 );
	for( int k = 1; k <= 62; k++ ) {
		EXPECT_EQ( score[static_cast<size_t>( k )], 1024 ) << k;
	}
	EXPECT_EQ( Image::ChooseCandidate( CStripDesc(), empty.View(), score.data() ), -1 );

	// Sums whose products with 1024 leave 32 bits: a mean contrast of 10 to 30
	// levels, rising and falling, kept whole.
	CCurves large;
	for( int t = 10; t <= 50; t++ ) {
		large.C[static_cast<size_t>( t )] = 1000000;
		large.D[static_cast<size_t>( t )] = 1000000 * ( 30 - std::abs( t - 30 ) );
	}
	Image::BuildMeanContrast( large.View(), Root, m.data() );
	EXPECT_GT( m[30], 28 * 1024 );
	EXPECT_LE( m[30], 30 * 1024 );
	EXPECT_GT( m[12], 10 * 1024 );
	EXPECT_EQ( m[5], 0 );
	// A flat mean contrast is trimmed away.
	CCurves plateau;
	for( int t = 10; t <= 50; t++ ) {
		plateau.C[static_cast<size_t>( t )] = 1000;
		plateau.D[static_cast<size_t>( t )] = 20000;
	}
	Image::BuildMeanContrast( plateau.View(), Root, m.data() );
	EXPECT_EQ( m, Curve() );

	// A strip with a clean edge between levels 12 and 40: the score peaks
	// between them and the candidate lies there.
	CCurves edge;
	edge.A[12] = 5000;
	edge.A[40] = 1000;
	edge.C = Bumps( { { 26, 600, 5 } } );
	edge.D = Bumps( { { 26, 600 * 28, 5 } } );
	edge.E = Bumps( { { 26, 60, 5 } } );
	Image::BuildMeanContrast( edge.View(), Root, m.data() );
	Image::BuildScore( edge.View(), m.data(), Root, score.data() );
	const int candidate = Image::ChooseCandidate( CStripDesc(), edge.View(), score.data() );
	EXPECT_GT( candidate, 12 );
	EXPECT_LT( candidate, 40 );
	// Crossings above 3000/77 s weigh the score to nothing.
	CCurves crowded = edge;
	for( int64_t& c : crowded.C ) {
		c += 4000;
	}
	Image::BuildMeanContrast( crowded.View(), Root, m.data() );
	Image::BuildScore( crowded.View(), m.data(), Root, score.data() );
	EXPECT_EQ( Image::ChooseCandidate( CStripDesc(), crowded.View(), score.data() ), -1 );
}

TEST( StripCandidatesTest, Shoulders )
{
	TCurve curve = Curve();
	const int64_t values[] = { 100, 80, 60, 55, 32, 10 };
	for( int i = 0; i < 6; i++ ) {
		curve[static_cast<size_t>( 10 + i )] = values[i];
	}
	// The descent from 10 flattens at 12 while still above a quarter of the peak.
	EXPECT_EQ( Image::FindRightShoulder( curve.data(), 10, 64, 1, 4 ), 12 );
	EXPECT_EQ( Image::FindRightShoulder( curve.data(), 10, 64, 3, 4 ), -1 );
	EXPECT_EQ( Image::FindRightShoulder( curve.data(), 10, 13, 1, 4 ), -1 );
	TCurve mirrored( curve.rbegin(), curve.rend() );
	EXPECT_EQ( Image::FindLeftShoulder( mirrored.data(), 54, 1, 4 ), 52 );
	EXPECT_EQ( Image::FindLeftShoulder( mirrored.data(), 3, 1, 4 ), -1 );
	// A Gaussian has none.
	const TCurve smooth = Bumps( { { 30, 1000, 4 } } );
	EXPECT_EQ( Image::FindRightShoulder( smooth.data(), 30, 64, 1, 3 ), -1 );
	EXPECT_EQ( Image::FindLeftShoulder( smooth.data(), 30, 1, 3 ), -1 );
}

// A strip of light paper (one cluster at level 12) whose crossings and
// contrast sums show a dark population.
CCurves SeparatedStrip( bool darkSideHeavier )
{
	CCurves strip;
	strip.B = Bumps( { { 12, 3000, 2 } } );
	strip.C = Bumps( { { 30, 5000, 4 } } );
	if( darkSideHeavier ) {
		strip.A[50] = 5000;
		strip.A[12] = 1000;
		strip.D = Bumps( { { 30, 100000, 4 }, { 45, 60000, 3 } } );
		for( int t = 0; t < Image::PositionCount; t++ ) {
			strip.E[static_cast<size_t>( t )] = 50 + 10 * std::abs( t - 38 );
		}
	} else {
		strip.A[12] = 5000;
		strip.A[50] = 1000;
		strip.D = Bumps( { { 15, 60000, 3 }, { 30, 100000, 4 } } );
		for( int t = 0; t < Image::PositionCount; t++ ) {
			strip.E[static_cast<size_t>( t )] = 50 + 10 * std::abs( t - 22 );
		}
	}
	return strip;
}

TEST( StripCandidatesTest, SearchOfSingleClusterStrips )
{
	const CCurves fromLight = SeparatedStrip( true );
	const CCurves fromDark = SeparatedStrip( false );
	EXPECT_TRUE( Image::HasSeparatedPeaks( fromLight.View() ) );
	EXPECT_EQ( Image::SearchFromLight( fromLight.View() ), 38 );
	EXPECT_EQ( Image::SearchFromDark( fromDark.View() ), 22 );

	const auto searched = [&]( const CCurves& curves, int clusters, std::vector<Image::CEdgeRange> ranges ) {
		CStripDesc desc;
		for( int i = 0; i < clusters; i++ ) {
			desc.Clusters.Add( Cluster( 10 + 30 * i, 14 + 30 * i, 8 + 30 * i, 16 + 30 * i ) );
		}
		for( const Image::CEdgeRange& range : ranges ) {
			desc.EdgeRanges.Add( range );
		}
		desc.ThresholdLevel = 20;
		desc.CandidateLevel = 19;
		Image::SearchSingleClusterStrip( desc, curves.View() );
		EXPECT_EQ( desc.CandidateLevel, desc.ThresholdLevel == 20 ? 19 : desc.ThresholdLevel );
		return desc.ThresholdLevel;
	};
	EXPECT_EQ( searched( fromLight, 1, {} ), 38 );
	EXPECT_EQ( searched( fromLight, 0, {} ), 38 );
	EXPECT_EQ( searched( fromDark, 1, { { 40, 50 } } ), 22 );
	// Two clusters, or a level inside an edge range (ends included): unchanged.
	EXPECT_EQ( searched( fromLight, 2, {} ), 20 );
	EXPECT_EQ( searched( fromLight, 1, { { 36, 40 } } ), 20 );
	EXPECT_EQ( searched( fromLight, 1, { { 30, 38 } } ), 20 );
	EXPECT_EQ( searched( fromLight, 1, { { 38, 45 } } ), 20 );

	// Peaks near either end are not searched.
	const struct {
		const char* Name;
		double CrossingsPeak;
		double FlatPeak;
	} ends[] = { { "crossings at 3", 3, 12 }, { "crossings at 61", 61, 12 }, { "flat pairs at 60", 30, 60 }, { "flat pairs at 3", 30, 3 } };
	for( const auto& end : ends ) {
		CCurves strip = fromLight;
		strip.C = Bumps( { { end.CrossingsPeak, 5000, 3 } } );
		strip.B = Bumps( { { end.FlatPeak, 3000, 2 } } );
		EXPECT_FALSE( Image::HasSeparatedPeaks( strip.View() ) ) << end.Name;
		EXPECT_EQ( searched( strip, 1, {} ), 20 ) << end.Name;
	}
	// Peaks of B and C together are separated only by a shoulder of B.
	CCurves together = fromLight;
	together.B = Bumps( { { 30, 3000, 3 } } );
	EXPECT_FALSE( Image::HasSeparatedPeaks( together.View() ) );
	const int64_t shoulder[] = { 3000, 2200, 1400, 1300, 500, 100 };
	for( int i = 0; i < 6; i++ ) {
		together.B[static_cast<size_t>( 30 + i )] = shoulder[i];
	}
	EXPECT_TRUE( Image::HasSeparatedPeaks( together.View() ) );
}

} // namespace
