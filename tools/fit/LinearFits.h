// Linear fits of datasets: logistic regression of two classes by Newton
// steps, and least squares. Both work on standardized features with a ridge
// penalty, so that features of any scale fit alike and constant ones get no
// weight, and give back weights of the raw features with the free term last:
// the row layout of the library's linear models. The sums run in a fixed
// order, so a fit repeats to the bit on one machine.
#pragma once

#include "tools/fit/Dataset.h"

#include "framework/Object.h"

#include <span>
#include <vector>

namespace Orlix {
class IModel;
}

namespace Fit {

struct CFitOptions {
	// The penalty on the squared weights of the standardized features, per
	// sample (the free term is not penalized).
	double Ridge = 1e-4;
	int MaxIterations = 50;
	// Newton steps end when no weight moves by more.
	double Tolerance = 1e-9;
};

struct CLinearFit {
	// One weight per feature, then the free term.
	std::vector<double> Weights;
	// Newton steps taken (1 for least squares).
	int Iterations = 0;

	// The free term plus the weighted features.
	double Score( std::span<const float> features ) const;
};

// Labels must be 0 or 1 and the dataset not empty (internal errors); the
// score is the log-odds of class 1.
CLinearFit FitLogistic( const CDataset& data, const CFitOptions& options = {} );
// The score estimates the label (internal error for an empty dataset).
CLinearFit FitLeastSquares( const CDataset& data, const CFitOptions& options = {} );

// The library's linear model of two classes whose class-1 probability is
// the logistic function of the fit's score.
Twk::CPtr<Orlix::IModel> MakeLinearModel( const CLinearFit& fit );

} // namespace Fit
