// Softmax regression of several classes by accelerated gradient descent on
// standardized features with a ridge penalty: the dense head of a small
// network, whose scores a softmax turns into the class probabilities. The
// weights come back for the raw features, a row per class with the free
// term last (the layout of a dense layer's weights and free terms). The sums
// run in a fixed order, so a fit repeats to the bit on one machine.
#pragma once

#include "tools/fit/Dataset.h"

#include <span>
#include <vector>

namespace Fit {

struct CSoftmaxOptions {
	// The penalty on the squared weights of the standardized features, per
	// sample (the free terms are not penalized).
	double Ridge = 1e-3;
	int MaxIterations = 600;
	// The descent ends when no weight moves by more in a step.
	double Tolerance = 1e-7;
};

struct CSoftmaxFit {
	int Classes = 0;
	int Features = 0;
	// Classes rows of Features + 1 values.
	std::vector<double> Weights;
	int Iterations = 0;

	// The class scores (log-probabilities up to a common term).
	std::vector<double> Scores( std::span<const float> features ) const;
	std::vector<double> Probabilities( std::span<const float> features ) const;
	// The most probable class, the lower of equal ones.
	int Class( std::span<const float> features ) const;
};

// Labels must be the classes 0 to classes - 1 (internal error otherwise, as
// for fewer than two classes or an empty dataset).
CSoftmaxFit FitSoftmax( const CDataset& data, int classes, const CSoftmaxOptions& options = {} );

} // namespace Fit
