// First-come clustering: one pass over the elements in order; an element
// joins the nearest cluster unless it lies farther than the threshold and
// another cluster may still be made, in which case it founds one. Clusters
// smaller than the size ratio of the element count are then dissolved into
// the nearest remaining ones.
#pragma once

#include "platform/ml/Clustering.h"

namespace Orlix {

class CFirstComeClustering : public IClustering {
public:
	struct CParam {
		TDistanceFunc DistanceFunc = DF_Euclid;
		// A cluster of fewer elements takes DefaultVariance as its dispersion.
		int MinVectorCountForVariance = 4;
		double DefaultVariance = 1.0;
		// The largest distance at which an element joins a cluster.
		double Threshold = 0.0;
		// Clusters of fewer than this share of the elements are dissolved.
		double MinClusterSizeRatio = 0.05;
		// At least 1 (internal error otherwise).
		int MaxClusterCount = 100;
	};

	explicit CFirstComeClustering( const CParam& param );

	// Always true for data with elements; null data or data without an
	// element is an internal error. Clusters are numbered in the order they
	// were founded, dissolved ones left out.
	bool Clusterize( IClusteringData* data, CClusteringResult& result ) override;

private:
	const CParam param;
};

} // namespace Orlix
