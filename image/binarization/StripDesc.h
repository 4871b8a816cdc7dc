// What the gray-level threshold analysis knows of one strip of a row band:
// up to four clusters of its levels (from the flat-pair histogram), up to four
// edge ranges of threshold positions that many pairs cross, and its candidate
// and final threshold levels; with the queries the threshold steps ask.
#pragma once

#include "framework/Errors.h"

#include <cstdint>

namespace Image {

// Label bits of a cluster: it lies on the light or the dark side of the
// strip's threshold (both after propagation from disagreeing neighbours).
constexpr int LightLabel = 1;
constexpr int DarkLabel = 2;
constexpr int LabelStages = 5;

struct CCluster {
	bool IsEmpty = false;
	// Levels: the core (inclusive), and where the histogram is lowest between
	// the start boundary and the core and between the core and the end boundary.
	int CoreStart = 0;
	int CoreEnd = 0;
	int LeftMinimum = 0;
	int RightMinimum = 0;
	// The sum of the histogram over the core, its weighted mean level
	// (rounded half away from zero), and its first maximum.
	int64_t Mass = 0;
	int MeanLevel = 0;
	int PeakLevel = 0;
	int64_t PeakCount = 0;

	// The label of stage 0 to 4 (internal error for another stage).
	int Label( int stage ) const;
	void SetLabel( int stage, int label );

	int CoreWidth() const { return CoreEnd - CoreStart; }

private:
	int labels[LabelStages] = {};
};

// The shared empty cluster: the match of a cluster that has none.
const CCluster& EmptyCluster();

// At most four entries held in place; adding a fifth is an internal error.
template<class T>
class CFourEntries {
public:
	static constexpr int Capacity = 4;

	int Count() const { return count; }
	bool IsEmpty() const { return count == 0; }
	T& operator[]( int i ) { return entries[i]; }
	const T& operator[]( int i ) const { return entries[i]; }
	void Add( const T& entry )
	{
		TWK_ASSERT( count < Capacity );
		entries[count++] = entry;
	}
	void Clear() { count = 0; }
	const T* begin() const { return entries; }
	const T* end() const { return entries + count; }
	T* begin() { return entries; }
	T* end() { return entries + count; }

private:
	T entries[Capacity] = {};
	int count = 0;
};

// Threshold positions [Start, End) that many neighbour pairs cross.
struct CEdgeRange {
	int Start = 0;
	int End = 0;
};

struct CStripHistograms;

struct CStripDesc {
	// -1 while none.
	int CandidateLevel = -1;
	int ThresholdLevel = -1;
	// In increasing level order.
	CFourEntries<CCluster> Clusters;
	CFourEntries<CEdgeRange> EdgeRanges;

	// Equal to the empty descriptor: no candidate, no threshold, no cluster
	// and no edge range (a strip beyond the image side or of a band without rows).
	bool IsEmpty() const;
	bool HasThreshold() const { return ThresholdLevel != -1; }
};

// The shared empty descriptor.
const CStripDesc& EmptyStripDesc();

// The clusters of a strip from its smoothed flat-pair histogram b (64
// levels); the descriptor must have none yet. stripArea sets the least mass.
void FindClusters( CStripDesc& strip, const int64_t* b, int stripArea );
// Appends the strip's edge ranges from its smoothed C and E (65 positions);
// stripAreaRoot scales the counts.
void FindEdgeRanges( CStripDesc& strip, const int64_t* c, const int64_t* e, int stripAreaRoot );

// The cluster of strip whose mean level is nearest the query's (the first on
// ties), or -1 when strip has none or twice the distance is not below the
// query's core width.
int FindNearestCluster( const CStripDesc& strip, const CCluster& query );
// The last cluster with the light bit, the first with the dark bit, at that
// stage; -1 for none.
int LastLightCluster( const CStripDesc& strip, int stage );
int FirstDarkCluster( const CStripDesc& strip, int stage );
// Whether most of the cluster's core lies in the first edge range that
// holds its mean level.
bool IsEdgeCluster( const CStripDesc& strip, const CCluster& cluster );

} // namespace Image
