// One-dimensional clustering: splits a list of numbers into one to five
// groups of similar values with the Elkan k-means, choosing the number of
// groups by the smallest total dispersion. The fast deskew groups its
// measured values with it.
#pragma once

#include "platform/ml/Clustering.h"

namespace Image {

class Clustering1D {
public:
	// The groups of the values, each in input order; one group of all values
	// when one cluster wins or no cluster count converges. Empty values or
	// non-empty groups are an internal error. Groups of clusters that ended
	// empty stay empty.
	void Clusterize( const Twk::CArray<double>& values, Twk::CArray<Twk::CArray<double>>& groups );
	// The converged k-means result of the smallest total dispersion over the
	// cluster counts tried, ties to the smaller count; the result is left
	// as it was when no count converges.
	void FindBestClustering( const Twk::CArray<double>& values, Orlix::CClusteringResult& result ) const;

private:
	int minClusterCount = 1;
	int maxClusterCount = 5;
};

} // namespace Image
