// The clustering data of the machine-learning layer over a sparse float
// matrix that it owns (one row per element, every weight 1), and the dot
// product of cluster centres. The one-dimensional clustering feeds the
// k-means through them.
#pragma once

#include "platform/ml/Clustering.h"

namespace Image {

class CClusteringData : public Orlix::IClusteringData {
public:
	explicit CClusteringData( Orlix::CSparseFloatMatrix matrix ) : matrix( std::move( matrix ) ) {}

	int GetVectorCount() const override { return matrix.GetHeight(); }
	int GetFeaturesCount() const override { return matrix.GetWidth(); }
	Orlix::CFloatMatrixDesc GetMatrix() const override { return matrix.GetDesc(); }
	double GetVectorWeight( int ) const override { return 1.0; }

private:
	Orlix::CSparseFloatMatrix matrix;
};

// The dot product of two vectors, dense or sparse: the products of the
// coordinates that both hold (dense with dense over the shorter length). The
// k-means gives a centre the squared length of its mean with it.
double ClusterCenterDistance( const Orlix::CFloatVectorDesc& first, const Orlix::CFloatVectorDesc& second );

} // namespace Image
