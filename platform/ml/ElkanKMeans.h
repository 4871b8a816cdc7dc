// Elkan's k-means: Lloyd iterations in which triangle-inequality bounds on
// the element-to-centre distances skip most distance computations. Works on
// the layer's clustering data; the one-dimensional clustering runs it for
// each cluster count.
#pragma once

#include "platform/ml/Clustering.h"

#include <cstdint>

namespace Twk {
class CTextStream;
}

namespace Orlix {

class CElkanKMeansClustering : public IClustering {
public:
	// At least one cluster (internal error otherwise). The log, when given,
	// gets a line for every iteration whose inertia changed by more than the
	// tolerance.
	CElkanKMeansClustering( int clusterCount, int maxIterations, double tolerance, Twk::CTextStream* log = nullptr );

	// True when the inertia (the sum of the squared distances of the elements
	// to their centres) converged within the maximum number of iterations;
	// the result is filled either way. Clusters that ended empty get no
	// centre and no number, the count stays k. Null data or data without an
	// element is an internal error.
	bool Clusterize( IClusteringData* data, CClusteringResult& result ) override;

	// The distances, of elements to centres and between centres, that the
	// last Clusterize computed.
	int64_t GetDistanceCount() const { return distanceCount; }

private:
	const int clusterCount;
	const int maxIterations;
	const double tolerance;
	Twk::CTextStream* const log;
	Twk::CPtr<IClusteringData> data;
	CFloatMatrixDesc matrix;
	Twk::CArray<Twk::CPtr<CCommonCluster>> clusters;
	// Upper bound of each element's distance to its centre.
	Twk::CArray<float> upperBounds;
	// Lower bounds of the distances of the elements to every centre, k x n:
	// element by element, k values each.
	Twk::CArray<float> lowerBounds;
	// How far each centre moved in the last update, and the moves repeated
	// for the blocks of the bounds' update.
	Twk::CArray<float> moves;
	Twk::CArray<float> repeatedMoves;
	// Whether a cluster lost or gained an element since its last update.
	Twk::CArray<char> changed;
	// Distances between the centres, k x k; the diagonal holds the largest float.
	Twk::CArray<float> centerDistances;
	// Half the distance of each centre to the nearest other.
	Twk::CArray<float> halfDistances;
	Twk::CArray<int> assignments;
	// The clusters' means, k x width, for the element distances.
	Twk::CArray<float> means;
	int64_t distanceCount = 0;

	void Initialize();
	void UpdateCenterDistances();
	void AssignElements();
	void UpdateCenters();
	void FillResult( CClusteringResult& result ) const;
	// The squared distance of an element to the centre of a cluster.
	double SquaredDistance( int element, int cluster );
	void CopyMeans();
};

} // namespace Orlix
