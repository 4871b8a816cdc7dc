// Clusters of a one-dimensional integer histogram (typically 256 brightness
// bins): the bins around each significant peak. The histogram is smoothed,
// cut at its valleys, neighbours whose separation is weak are merged, the
// clusters are recomputed on the input and their thin tails trimmed. The
// image-services facade and the sketch processor of the quality analysis run
// the steps in that order.
#pragma once

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

struct CHistogramCluster {
	int Start = 0;
	// Inclusive.
	int End = 0;
	int PeakPosition = 0;
	int PeakValue = 0;
	// The sum of bin index x bin value.
	int64_t WeightedSum = 0;
	// The sum of the bin values.
	int64_t Count = 0;

	int Width() const { return End - Start + 1; }
	// (WeightedSum + Count / 2) / Count; WeightedSum below 0 or Count below 1
	// is an internal error.
	int64_t RoundedMean() const;
};

class CSimpleHistogramClustersFinder {
public:
	// At least 2 bins, none negative; internal error otherwise.
	explicit CSimpleHistogramClustersFinder( const Twk::CArray<int>& histogram );

	// The steps, in this order; the last three only when Total() is not 0.
	// Up to three 1-2-1 passes (ends 2-1 over 3), a pass that would leave
	// nothing undone; an all-zero histogram is an internal error.
	void SmoothHistogram();
	// Clusters from valley to valley of the smoothed histogram, covering
	// every bin; sets Total().
	void FindInitialClusters();
	// Merges the adjacent pair of the highest positive merge score, the
	// leftmost on ties, until no pair scores above 0.
	void MergeClusters();
	// The peak, weighted sum and count of every cluster over the input
	// histogram; the bounds stay.
	void RecalculateClusters();
	// Moves each cluster's bounds inwards past the tail bins that hold at most
	// 1 % of its count and no bin above 5 % of its peak.
	void TrimClusters();

	const Twk::CArray<int>& Histogram() const { return histogram; }
	const Twk::CArray<int>& Smoothed() const { return smoothed; }
	const Twk::CArray<CHistogramCluster>& Clusters() const { return clusters; }
	// The count of the initial clusters.
	int64_t Total() const { return total; }

	// The merge score of adjacent clusters a (left) and b: above 10000 when
	// one is minor (a small cluster inside the histogram), from 5000 when both
	// are, at most 5000 otherwise, and -1 for a pair that must stay apart.
	int64_t GetMergeScore( const CHistogramCluster& a, const CHistogramCluster& b ) const;
	// A cluster of at least a tenth of the total with a sharp peak and low
	// ends.
	bool IsSignificantCluster( const CHistogramCluster& cluster ) const;

private:
	Twk::CArray<int> histogram;
	Twk::CArray<int> smoothed;
	int64_t total = 0;
	Twk::CArray<CHistogramCluster> clusters;

	// The peak, weighted sum and count of the cluster's bins over bins.
	static void MeasureCluster( const Twk::CArray<int>& bins, CHistogramCluster& cluster );
};

} // namespace Image
