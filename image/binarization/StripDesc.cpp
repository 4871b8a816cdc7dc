// Clusters and edge ranges of a strip and the queries on them.
#include "image/binarization/StripDesc.h"

#include "image/binarization/HistoRow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// A cluster's core is where the histogram stays above a quarter of the way
// from its boundary up to its peak.
constexpr int CoreRiseDivisor = 4;
// Neighbours closer than this, with a valley shallower than a third of their
// rise, are one cluster.
constexpr int MergeDistance = 3;
constexpr int MergeValleyDivisor = 3;
// A cluster keeps at least 10 / 400 of the strip's flat-pair mass.
constexpr int64_t MinMassNumerator = 10;
constexpr int64_t MinMassDenominator = 400;
// Edge positions: 77 C[t] above 2500 s, or above 1000 s where |E[t]| > 200.
constexpr int64_t EdgeScale = 77;
constexpr int64_t StrongEdgeCrossings = 2500;
constexpr int64_t EulerEdgeCrossings = 1000;
constexpr int64_t EulerEdgeLimit = 200;
// Ranges that start less than this after the one before join it.
constexpr int EdgeRangeJoinGap = 5;
// Runs of consecutive levels or positions, at most one per entry.
constexpr int MaxRuns = PositionCount;

// Peak, mean and mass over the core.
void MeasureCore( CCluster& cluster, const int64_t* b )
{
	cluster.PeakLevel = FirstMaximum( b, cluster.CoreStart, cluster.CoreEnd );
	cluster.PeakCount = b[cluster.PeakLevel];
	cluster.MeanLevel = static_cast<int>( std::lround( WeightedMeanIndex( b, cluster.CoreStart, cluster.CoreEnd ) ) );
	cluster.Mass = SumRange( b, cluster.CoreStart, cluster.CoreEnd );
}

// The cluster between two boundaries of the histogram.
CCluster ClusterBetween( const int64_t* b, int start, int end )
{
	CCluster cluster;
	const int peak = FirstMaximum( b, start, end );
	int coreStart = start;
	if( start < peak ) {
		const int64_t limit = b[start] + ( b[peak] - b[start] ) / CoreRiseDivisor;
		coreStart = peak + 1;
		for( int k = start; k <= peak; k++ ) {
			if( b[k] > limit ) {
				coreStart = k;
				break;
			}
		}
	}
	int coreEnd = end;
	if( peak < end ) {
		const int64_t limit = b[end] + ( b[peak] - b[end] ) / CoreRiseDivisor;
		coreEnd = peak - 1;
		for( int k = end; k >= peak; k-- ) {
			if( b[k] > limit ) {
				coreEnd = k;
				break;
			}
		}
	}
	if( coreStart > coreEnd ) {
		coreStart = start;
		coreEnd = end;
	}
	cluster.CoreStart = coreStart;
	cluster.CoreEnd = coreEnd;
	MeasureCore( cluster, b );
	cluster.RightMinimum = cluster.CoreEnd;
	for( int k = cluster.CoreEnd; k <= end; k++ ) {
		if( b[k] < b[cluster.RightMinimum] ) {
			cluster.RightMinimum = k;
		}
	}
	cluster.LeftMinimum = cluster.CoreStart;
	for( int k = cluster.CoreStart; k >= start; k-- ) {
		if( b[k] < b[cluster.LeftMinimum] ) {
			cluster.LeftMinimum = k;
		}
	}
	return cluster;
}

// A small list of at most MaxRuns entries.
template<class T>
struct CRunList {
	T Items[MaxRuns];
	int Count = 0;

	void Add( const T& item ) { Items[Count++] = item; }
	void RemoveAt( int i )
	{
		std::copy( Items + i + 1, Items + Count, Items + i );
		Count--;
	}
};

} // namespace

int CCluster::Label( int stage ) const
{
	TWK_ASSERT( stage >= 0 && stage < LabelStages );
	return labels[stage];
}

void CCluster::SetLabel( int stage, int label )
{
	TWK_ASSERT( stage >= 0 && stage < LabelStages );
	labels[stage] = label;
}

const CCluster& EmptyCluster()
{
	static const CCluster empty = [] {
		CCluster cluster;
		cluster.IsEmpty = true;
		return cluster;
	}();
	return empty;
}

bool CStripDesc::IsEmpty() const
{
	return CandidateLevel == -1 && ThresholdLevel == -1 && Clusters.IsEmpty() && EdgeRanges.IsEmpty();
}

const CStripDesc& EmptyStripDesc()
{
	static const CStripDesc empty;
	return empty;
}

void FindClusters( CStripDesc& strip, const int64_t* b, int stripArea )
{
	TWK_ASSERT( strip.Clusters.IsEmpty() );
	// Boundaries at the local minima and both ends; a plateau keeps its first.
	int boundaries[LevelCount];
	int boundaryCount = 0;
	int previous = -1;
	const auto offer = [&]( int k ) {
		const bool plateau = boundaryCount > 0 && k == previous + 1 && b[k] == b[boundaries[boundaryCount - 1]];
		if( !plateau ) {
			boundaries[boundaryCount++] = k;
		}
		previous = k;
	};
	offer( 0 );
	for( int k = 1; k < MaxLevel; k++ ) {
		if( b[k] <= b[k - 1] && b[k] <= b[k + 1] ) {
			offer( k );
		}
	}
	offer( MaxLevel );

	CRunList<CCluster> clusters;
	for( int i = 0; i + 1 < boundaryCount; i++ ) {
		clusters.Add( ClusterBetween( b, boundaries[i], boundaries[i + 1] ) );
	}

	// Neighbours with a shallow valley between them merge, from the right.
	for( int i = clusters.Count - 1; i >= 1; i-- ) {
		CCluster& left = clusters.Items[i - 1];
		const CCluster& right = clusters.Items[i];
		const int64_t base = std::max( b[left.CoreStart], b[right.CoreEnd] );
		const int64_t top = std::min( left.PeakCount, right.PeakCount );
		if( right.CoreStart - left.CoreEnd < MergeDistance && top - b[left.CoreEnd] < ( top - base ) / MergeValleyDivisor ) {
			CCluster merged;
			merged.CoreStart = left.CoreStart;
			merged.CoreEnd = right.CoreEnd;
			merged.LeftMinimum = left.LeftMinimum;
			merged.RightMinimum = right.RightMinimum;
			MeasureCore( merged, b );
			left = merged;
			clusters.RemoveAt( i );
		}
	}

	// Strips of too few flat pairs have no clusters; weak ones go.
	const int64_t minMass = SumRange( b, 0, MaxLevel ) * MinMassNumerator / MinMassDenominator;
	if( minMass < stripArea / MinMassDenominator ) {
		clusters.Count = 0;
	}
	for( int i = clusters.Count - 1; i >= 0; i-- ) {
		const CCluster& cluster = clusters.Items[i];
		const int l = cluster.CoreStart == 0 ? cluster.CoreStart : cluster.CoreStart - 1;
		const int r = cluster.CoreEnd == MaxLevel ? cluster.CoreEnd : cluster.CoreEnd + 1;
		if( cluster.CoreStart == cluster.CoreEnd || cluster.Mass - ( r - l + 1 ) * std::min( b[l], b[r] ) < minMass ) {
			clusters.RemoveAt( i );
		}
	}
	while( clusters.Count > CFourEntries<CCluster>::Capacity ) {
		int lightest = 0;
		for( int i = 1; i < clusters.Count; i++ ) {
			if( clusters.Items[i].Mass < clusters.Items[lightest].Mass ) {
				lightest = i;
			}
		}
		clusters.RemoveAt( lightest );
	}
	for( int i = 0; i < clusters.Count; i++ ) {
		strip.Clusters.Add( clusters.Items[i] );
	}
}

void FindEdgeRanges( CStripDesc& strip, const int64_t* c, const int64_t* e, int stripAreaRoot )
{
	const int64_t s = stripAreaRoot;
	const auto isEdge = [&]( int t ) {
		return EdgeScale * c[t] > StrongEdgeCrossings * s || ( std::abs( e[t] ) > EulerEdgeLimit && EdgeScale * c[t] > EulerEdgeCrossings * s );
	};
	CRunList<CEdgeRange> ranges;
	for( int t = 0; t < PositionCount; t++ ) {
		if( !isEdge( t ) ) {
			continue;
		}
		if( ranges.Count > 0 && ranges.Items[ranges.Count - 1].End == t ) {
			ranges.Items[ranges.Count - 1].End = t + 1;
		} else {
			ranges.Add( CEdgeRange{ t, t + 1 } );
		}
	}
	for( int i = ranges.Count - 1; i >= 1; i-- ) {
		if( ranges.Items[i].Start - ranges.Items[i - 1].End < EdgeRangeJoinGap ) {
			ranges.Items[i - 1].End = ranges.Items[i].End;
			ranges.RemoveAt( i );
		}
	}
	for( int i = ranges.Count - 1; i >= 0; i-- ) {
		if( ranges.Items[i].End - ranges.Items[i].Start == 1 ) {
			ranges.RemoveAt( i );
		}
	}
	while( ranges.Count > CFourEntries<CEdgeRange>::Capacity ) {
		int shortest = 0;
		for( int i = 1; i < ranges.Count; i++ ) {
			if( ranges.Items[i].End - ranges.Items[i].Start < ranges.Items[shortest].End - ranges.Items[shortest].Start ) {
				shortest = i;
			}
		}
		ranges.RemoveAt( shortest );
	}
	for( int i = 0; i < ranges.Count; i++ ) {
		strip.EdgeRanges.Add( ranges.Items[i] );
	}
}

int FindNearestCluster( const CStripDesc& strip, const CCluster& query )
{
	int nearest = -1;
	int distance = 0;
	for( int i = 0; i < strip.Clusters.Count(); i++ ) {
		const int d = std::abs( strip.Clusters[i].MeanLevel - query.MeanLevel );
		if( nearest < 0 || d < distance ) {
			nearest = i;
			distance = d;
		}
	}
	return nearest >= 0 && 2 * distance < query.CoreWidth() ? nearest : -1;
}

int LastLightCluster( const CStripDesc& strip, int stage )
{
	for( int i = strip.Clusters.Count() - 1; i >= 0; i-- ) {
		if( ( strip.Clusters[i].Label( stage ) & LightLabel ) != 0 ) {
			return i;
		}
	}
	return -1;
}

int FirstDarkCluster( const CStripDesc& strip, int stage )
{
	for( int i = 0; i < strip.Clusters.Count(); i++ ) {
		if( ( strip.Clusters[i].Label( stage ) & DarkLabel ) != 0 ) {
			return i;
		}
	}
	return -1;
}

bool IsEdgeCluster( const CStripDesc& strip, const CCluster& cluster )
{
	for( const CEdgeRange& range : strip.EdgeRanges ) {
		if( range.Start <= cluster.MeanLevel && cluster.MeanLevel < range.End ) {
			const int lo = std::max( cluster.CoreStart, range.Start );
			const int hi = std::min( cluster.CoreEnd, range.End );
			return lo <= hi && cluster.CoreWidth() < 2 * ( hi - lo );
		}
	}
	return false;
}

} // namespace Image
