/*
 * Splits a histogram into runs of bins around its peaks, then joins, remeasures and narrows these
 * runs. The steps share smoothed, clusters and total, so their order matters: SmoothHistogram
 * fills smoothed, FindInitialClusters derives clusters and total from it, and MergeClusters scores
 * neighbours against both. RecalculateClusters then replaces the smoothed measures with those of
 * the input, on which TrimClusters relies.
 */
#include "image/models/SimpleHistogramClustersFinder.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

constexpr int SmoothingPasses = 3;
// Merge scores: a pair with a minor cluster scores from MinorPairScore, a
// pair of two minor ones from BothMinorScore, any other at most ScoreCap.
constexpr int64_t MinorPairScore = 10000;
constexpr int64_t BothMinorScore = 5000;
// The cap keeps the score bands in order: a pair with one minor cluster gets 10000 or more, two
// minor ones 5000 to 10000, and any other pair at most 5000. MergeClusters thus absorbs minor
// clusters first.
constexpr int64_t ScoreCap = 5000;

// sum / divisor rounded to the nearest integer, halves away from zero.
int RoundedQuotient( int64_t sum, int divisor )
{
	// Integer division truncates towards zero, so half is added with the sign of the sum: 6 / 4
	// becomes 8 / 4 = 2, and 5 / 4 becomes 7 / 4 = 1. A sum of 0 takes the second branch and still
	// gives 0, as half is below the divisor.
	const int64_t half = divisor / 2;
	return static_cast<int>( sum >= 1 ? ( sum + half ) / divisor : ( sum - half ) / divisor );
}

// Adds 0.5 (subtracts it at most zero) and truncates; beyond the range of
// int64 it saturates.
int64_t RoundScore( double value )
{
	TWK_ASSERT( !std::isnan( value ) );
	const double rounded = value > 0 ? value + 0.5 : value - 0.5;
	// Converting a double outside the range of int64 is undefined, so large values, infinity
	// included, are cut off first; 9.2e18 lies just below 2^63.
	if( rounded >= 9.2e18 ) {
		return INT64_MAX;
	}
	if( rounded <= -9.2e18 ) {
		return INT64_MIN;
	}
	return static_cast<int64_t>( rounded );
}

int64_t Sum( const Twk::CArray<int>& bins )
{
	int64_t sum = 0;
	for( const int value : bins ) {
		sum += value;
	}
	return sum;
}

} // namespace

int64_t CHistogramCluster::RoundedMean() const
{
	TWK_ASSERT( WeightedSum >= 0 && Count >= 1 );
	// Adding half the count rounds to the nearest bin: a weighted sum of 11 over 4 gives 13 / 4 =
	// 3.
	return ( WeightedSum + Count / 2 ) / Count;
}

CSimpleHistogramClustersFinder::CSimpleHistogramClustersFinder( const Twk::CArray<int>& histogram ) :
	histogram( histogram )
{
	TWK_ASSERT( histogram.size() >= 2 );
	TWK_ASSERT( std::none_of( histogram.begin(), histogram.end(), []( int value ) { return value < 0; } ) );
}

void CSimpleHistogramClustersFinder::SmoothHistogram()
{
	TWK_ASSERT( Sum( histogram ) != 0 );
	smoothed = histogram;
	const size_t n = smoothed.size();
	Twk::CArray<int> t;
	for( int pass = 0; pass < SmoothingPasses; pass++ ) {
		// Each pass reads from a copy, because bin i - 1 is already overwritten when bin i is
		// computed.
		t = smoothed;
		smoothed[0] = RoundedQuotient( 2 * static_cast<int64_t>( t[0] ) + t[1], 3 );
		// One pass turns 0, 8, 0 into 3, 4, 3. Rounding may change the sum, here from 8 to 10, so
		// total is later taken from the smoothed bins and not from the input.
		for( size_t i = 1; i + 1 < n; i++ ) {
			smoothed[i] = RoundedQuotient( static_cast<int64_t>( t[i - 1] ) + 2 * static_cast<int64_t>( t[i] ) + t[i + 1], 4 );
		}
		smoothed[n - 1] = RoundedQuotient( static_cast<int64_t>( t[n - 2] ) + 2 * static_cast<int64_t>( t[n - 1] ), 3 );
		if( Sum( smoothed ) == 0 ) {
			smoothed.swap( t );
			break;
		}
	}
}

void CSimpleHistogramClustersFinder::MeasureCluster( const Twk::CArray<int>& bins, CHistogramCluster& cluster )
{
	cluster.PeakPosition = cluster.Start;
	cluster.PeakValue = bins[static_cast<size_t>( cluster.Start )];
	cluster.WeightedSum = 0;
	cluster.Count = 0;
	for( int b = cluster.Start; b <= cluster.End; b++ ) {
		const int value = bins[static_cast<size_t>( b )];
		// The strict comparison keeps the leftmost of equal peaks.
		if( value > cluster.PeakValue ) {
			cluster.PeakValue = value;
			cluster.PeakPosition = b;
		}
		cluster.WeightedSum += static_cast<int64_t>( b ) * value;
		cluster.Count += value;
	}
}

void CSimpleHistogramClustersFinder::FindInitialClusters()
{
	TWK_ASSERT( smoothed.size() == histogram.size() );
	const int n = static_cast<int>( smoothed.size() );
	// 0, peak, valley, peak, ..., peak, n; a flat top or bottom counts at its
	// last bin.
	Twk::CArray<int> bounds{ 0 };
	bool lookingForPeak = true;
	int previous = 0;
	for( int i = 0; i + 1 < n; i++ ) {
		const int v = smoothed[static_cast<size_t>( i )];
		const int next = smoothed[static_cast<size_t>( i + 1 )];
		if( lookingForPeak ? previous <= v && next < v : v <= previous && v < next ) {
			bounds.push_back( i );
			lookingForPeak = !lookingForPeak;
		}
		previous = v;
	}
	if( !lookingForPeak ) {
		bounds.push_back( n );
	} else if( smoothed[static_cast<size_t>( n - 1 )] > 0 ) {
		// No peak was found since the last valley, so the values rise or stay level up to the end
		// and the last bin is the peak. Bins 1, 2, 5 give the bounds 0, 2, 3 and one cluster of
		// bins 0 to 2.
		bounds.push_back( n - 1 );
		bounds.push_back( n );
	}
	TWK_ASSERT( bounds.size() > 1 && bounds.size() % 2 == 1 );
	clusters.clear();
	total = 0;
	// Even entries are borders and odd ones peaks, hence the step of 2. Bins 1, 5, 2, 2, 6, 3 give
	// the bounds 0, 1, 3, 4, 6 and so the clusters 0 to 2 and 3 to 5; the valley bin opens the
	// right cluster.
	for( size_t j = 0; j + 2 < bounds.size(); j += 2 ) {
		CHistogramCluster cluster;
		cluster.Start = bounds[j];
		cluster.End = bounds[j + 2] - 1;
		MeasureCluster( smoothed, cluster );
		total += cluster.Count;
		clusters.push_back( cluster );
	}
}

bool CSimpleHistogramClustersFinder::IsSignificantCluster( const CHistogramCluster& cluster ) const
{
	if( cluster.Count < total / 10 ) {
		return false;
	}
	// Counts the bins above a third of the peak. Of 10 bins 7 may be high (28 <= 30), while 8 make
	// the cluster flat (32 > 30). The bins come from smoothed and the peak from the cluster, so
	// the two match only before RecalculateClusters.
	int high = 0;
	for( int b = cluster.Start; b <= cluster.End; b++ ) {
		if( smoothed[static_cast<size_t>( b )] > cluster.PeakValue / 3 ) {
			high++;
		}
	}
	TWK_ASSERT( high > 0 );
	// A cluster with most of its bins high is flat.
	if( 4 * high > 3 * cluster.Width() ) {
		return false;
	}
	const int n = static_cast<int>( smoothed.size() );
	// A cluster end on the histogram's own edge counts as 0, since no neighbour lies beyond it.
	// The higher of the two ends may reach a tenth of the peak: 5 for a peak of 50.
	const int64_t left = cluster.Start == 0 ? 0 : smoothed[static_cast<size_t>( cluster.Start )];
	const int64_t right = cluster.End == n - 1 ? 0 : smoothed[static_cast<size_t>( cluster.End )];
	return 10 * std::max( left, right ) <= cluster.PeakValue;
}

int64_t CSimpleHistogramClustersFinder::GetMergeScore( const CHistogramCluster& a, const CHistogramCluster& b ) const
{
	TWK_ASSERT( a.End + 1 == b.Start && a.Start <= a.End && b.Start <= b.End );
	TWK_ASSERT( a.Count >= 1 && b.Count >= 1 && a.PeakValue >= 1 && b.PeakValue >= 1 );
	const int64_t meanA = a.RoundedMean();
	const int64_t meanB = b.RoundedMean();
	// Each rounded mean lies within its own cluster's bins and the clusters do not overlap, so
	// dist is at least 1 and the divisions by d below are defined.
	TWK_ASSERT( meanA != meanB );
	const int n = static_cast<int>( smoothed.size() );
	const double dist = static_cast<double>( std::abs( meanB - meanA ) );
	// The lower of the two bins that meet at the border, as a double so that the ratios are not
	// cut to integers. Border bins 6 and 4 between peaks 20 and 40 give r = 0.2 and r2 = 0.1; an r
	// near 1 means hardly any valley.
	const double valley = std::min( smoothed[static_cast<size_t>( a.End )], smoothed[static_cast<size_t>( b.Start )] );
	const double r = valley / std::min( a.PeakValue, b.PeakValue );
	const double r2 = valley / std::max( a.PeakValue, b.PeakValue );
	TWK_ASSERT( r < 1 && r2 < 1 );
	const double d = dist / n;

	// With a total of 1000 a cluster below 5 is minor. One that touches an edge of the histogram
	// is not, and for a total below 200 the limit is 0 and none is.
	auto isMinor = [&]( const CHistogramCluster& c ) { return c.Count < total / 200 && c.Start != 0 && c.End != n - 1; };
	const bool minorA = isMinor( a );
	const bool minorB = isMinor( b );
	if( minorA && minorB ) {
		return BothMinorScore + std::min( RoundScore( r / ( d * ( 1 - r ) ) ), ScoreCap );
	}
	if( minorA || minorB ) {
		return MinorPairScore + RoundScore( r / ( d * ( 1 - r ) ) );
	}
	if( IsSignificantCluster( a ) && IsSignificantCluster( b ) ) {
		return -1;
	}
	// The means must be close relative to the depth of the valley: with 256 bins and means 40
	// apart, d is about 0.156 and r has to reach about 0.26.
	if( d > 0.6 * r || d > 0.35 || r < 0.075 || ( d > 0.2 && r2 < 0.3 && r < 0.8 ) ) {
		return -1;
	}
	const bool aSmaller = a.Count <= b.Count;
	// Width of the cluster with the smaller count relative to the other; a narrow small cluster
	// scores higher. With r = 0.5, d = 0.1 and w = 0.5 the score is 5 / 0.025 = 200.
	const double w = static_cast<double>( aSmaller ? a.Width() : b.Width() ) / ( aSmaller ? b.Width() : a.Width() );
	return std::min( RoundScore( r * 10 / ( ( 1 - r ) * d * w ) ), ScoreCap );
}

void CSimpleHistogramClustersFinder::MergeClusters()
{
	TWK_ASSERT( !clusters.empty() );
	for( ;; ) {
		// Starting from 0 leaves out pairs scored -1 or 0; best keeps the size of the list as the
		// mark for no pair found.
		int64_t bestScore = 0;
		size_t best = clusters.size();
		for( size_t i = 0; i + 1 < clusters.size(); i++ ) {
			const int64_t score = GetMergeScore( clusters[i], clusters[i + 1] );
			if( score > bestScore ) {
				bestScore = score;
				best = i;
			}
		}
		if( best == clusters.size() ) {
			return;
		}
		CHistogramCluster& left = clusters[best];
		const CHistogramCluster& right = clusters[best + 1];
		// Both references point into clusters, so everything is taken over from right before the
		// erase, which shifts the later elements.
		left.End = right.End;
		if( right.PeakValue > left.PeakValue ) {
			left.PeakValue = right.PeakValue;
			left.PeakPosition = right.PeakPosition;
		}
		left.WeightedSum += right.WeightedSum;
		left.Count += right.Count;
		clusters.erase( clusters.begin() + static_cast<std::ptrdiff_t>( best + 1 ) );
	}
}

void CSimpleHistogramClustersFinder::RecalculateClusters()
{
	for( auto cluster = clusters.rbegin(); cluster != clusters.rend(); ++cluster ) {
		// TrimClusters subtracts input bins from Count and WeightedSum, which is correct only once
		// these are sums over the input.
		MeasureCluster( histogram, *cluster );
	}
}

void CSimpleHistogramClustersFinder::TrimClusters()
{
	for( CHistogramCluster& cluster : clusters ) {
		TWK_ASSERT( cluster.Count >= 1 );
		// Both limits are fixed before trimming and apply to each end separately. A count of 1000
		// and a peak of 100 give 10 and 5: tail bins 2, 4, 3, 40 lose the first three, and the
		// count falls to 991. Below a count of 100 only empty bins go.
		const int64_t massLimit = cluster.Count / 100;
		const int binLimit = cluster.PeakValue / 20;
		// Walks from one end inwards to the first bin that breaks a limit and
		// takes the bins passed over out of the cluster.
		auto trim = [&]( int from, int step, int last ) {
			int64_t mass = 0;
			int b = from;
			for( ;; ) {
				const int value = histogram[static_cast<size_t>( b )];
				mass += value;
				if( mass > massLimit || value > binLimit ) {
					break;
				}
				cluster.Count -= value;
				cluster.WeightedSum -= static_cast<int64_t>( b ) * value;
				// The bins passed over hold at most a hundredth of the count, so the rest exceeds
				// massLimit and the walk stops at last or earlier.
				TWK_ASSERT( b != last );
				b += step;
			}
			return b;
		};
		cluster.Start = trim( cluster.Start, 1, cluster.End );
		cluster.End = trim( cluster.End, -1, cluster.Start );
	}
}

} // namespace Image
