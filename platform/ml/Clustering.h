// Clustering: the data a clustering works on (IClusteringData), the
// clustering interface, cluster centres and results, and the common cluster
// (a centre and the weighted elements that recompute it).
#pragma once

#include "platform/ml/FloatVector.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Orlix {

enum TDistanceFunc {
	DF_Euclid = 0 // the squared Euclidean distance
};

struct CClusterCenter {
	CFloatVector Mean;
	// The variance of each coordinate.
	CFloatVector Disp;
	// Mean . Mean.
	double Norm = 0;
	// The sum of the elements' weights.
	double Weight = 0;

	CClusterCenter() = default;
	// A centre at mean with dispersion 1, its norm and weight 0.
	explicit CClusterCenter( const CFloatVector& mean );
};

struct CClusteringResult {
	int ClusterCount = 0;
	// The cluster of each element.
	Twk::CArray<int> Data;
	Twk::CArray<CClusterCenter> Clusters;
};

class IClusteringData : public virtual Twk::IObject {
public:
	virtual int GetVectorCount() const = 0;
	virtual int GetFeaturesCount() const = 0;
	// One row per element.
	virtual CFloatMatrixDesc GetMatrix() const = 0;
	virtual double GetVectorWeight( int index ) const = 0;
};

class IClustering {
public:
	virtual ~IClustering() = default;
	// True when the clustering converged; the result is filled either way.
	virtual bool Clusterize( IClusteringData* data, CClusteringResult& result ) = 0;
};

class CCommonCluster : public Twk::IObject {
public:
	struct CParams {
		// A cluster of fewer elements takes DefaultVariance as its dispersion.
		int MinElementCountForVariance = 4;
		double DefaultVariance = 1.0;
	};

	CCommonCluster( const CClusterCenter& center, const CParams& params );

	const CClusterCenter& GetCenter() const { return center; }
	int GetElementsCount() const { return static_cast<int>( elements.size() ); }
	bool IsEmpty() const { return elements.empty(); }
	// The indexes of the elements added since the last reset, in order.
	const Twk::CArray<int>& GetAllElements() const { return elements; }

	// The distance of an element (a row or a vector), or of another cluster's
	// centre, to the centre.
	double CalcDistance( const CFloatVectorDesc& element, TDistanceFunc func ) const;
	double CalcDistance( const CCommonCluster& other, TDistanceFunc func ) const;

	// Takes out every element; the centre stays.
	void Reset();
	void Add( int index, const CFloatVectorDesc& element, double weight );
	// The centre of the elements: their weighted mean, each coordinate's
	// weighted variance as the dispersion (DefaultVariance for a cluster of
	// fewer than MinElementCountForVariance elements), its norm and their
	// weight. A cluster without elements, or of weight 0, is an internal error.
	void RecalcCenter();

private:
	const CParams params;
	CClusterCenter center;
	Twk::CArray<int> elements;
	// The running weighted mean and sum of squared deviations of each coordinate.
	Twk::CArray<double> means;
	Twk::CArray<double> squareDeviations;
	double weightSum = 0;
};

} // namespace Orlix
