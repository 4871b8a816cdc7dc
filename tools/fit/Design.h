// The design matrix of the fits: a dataset's varying features standardized
// (mean 0, deviation 1) with a last column of ones, and the weights of the
// raw features that weights of the standardized ones amount to.
#pragma once

#include "tools/fit/Dataset.h"

#include <vector>

namespace Fit {

struct CDesign {
	// Indexes of the varying features and their means and deviations.
	std::vector<int> Columns;
	std::vector<double> Means;
	std::vector<double> Deviations;
	// Rows of Columns.size() + 1 values.
	std::vector<double> Values;
	size_t Rows = 0;

	size_t Width() const { return Columns.size() + 1; }
	const double* Row( size_t row ) const { return Values.data() + row * Width(); }
};

// Internal error for an empty dataset.
CDesign Standardize( const CDataset& data );
// One weight per raw feature (0 for the constant ones), then the free term,
// from Width() weights of the design's columns.
std::vector<double> RawWeights( const CDesign& design, const double* weights, int featureCount );
inline std::vector<double> RawWeights( const CDesign& design, const std::vector<double>& weights, int featureCount )
{
	return RawWeights( design, weights.data(), featureCount );
}

} // namespace Fit
