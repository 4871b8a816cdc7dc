// Clusters of a gray-level histogram: ranges of levels around its peaks
// (paper, text, a coloured background), each with the level and count of its
// highest bin. The dynamic range and colour-level calculation of the
// binarizers clusters whole histograms and sub-ranges of them.
#pragma once

#include "image/toolkit/LevelCounts.h"

#include "framework/Containers.h"

namespace Image {

// The raw counts and a smoothed copy: peaks, bounds and slopes are judged on
// the smoothed counts, the highest bin of a cluster on the raw ones.
class CHistogram {
public:
	// Smoothed by five passes of ( 1, 2, 1 ) / 4 (( 2, 1 ) / 3 at the ends),
	// each division an integer one.
	explicit CHistogram( const THistogram& counts );

	const int32_t* Raw() const { return raw; }
	const int32_t* Smoothed() const { return smoothed; }

private:
	THistogram raw;
	THistogram smoothed;
};

namespace HistogramClusterizer {

struct CPeak {
	int32_t Bin;
	int32_t SmoothedCount;
	friend bool operator==( const CPeak&, const CPeak& ) = default;
};

// Bins First to End - 1; PeakBin is the first bin with the largest raw count
// and PeakCount that count.
struct CCluster {
	int32_t First;
	int32_t End;
	int32_t PeakBin;
	int32_t PeakCount;
	friend bool operator==( const CCluster&, const CCluster& ) = default;
};

// Appends the clusters of the bins first to last - 1, filtered and in the
// order of their first bins. Internal error unless 0 <= first < last <= 256.
void Clusterize( const CHistogram& histogram, int first, int last, Twk::CArray<CCluster>& clusters );

// Steps of Clusterize.
// The peaks of the smoothed counts of bins first to last - 1, left to right
// (the same range check).
Twk::CArray<CPeak> FindPeaks( const CHistogram& histogram, int first, int last );
// Drops the clusters below 1/160 of the highest peak count, and those below
// 1/12 that a touching cluster outweighs; then orders them by first bin.
void FilterClusters( const CHistogram& histogram, Twk::CArray<CCluster>& clusters );
// The peak count, or for a cluster that falls from its first bin, the highest
// smoothed count after the fall ends (0 when it falls to its end).
int GetEffectivePeakCount( const CHistogram& histogram, const CCluster& cluster );

} // namespace HistogramClusterizer

} // namespace Image
