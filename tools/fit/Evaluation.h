// How a model of two classes answers a dataset of labels 0 and 1: it
// answers class 1 when its class-1 probability reaches the threshold (the
// way its user decides), and the answers are counted against the labels.
#pragma once

#include "tools/fit/Dataset.h"

namespace Orlix {
class IModel;
}

namespace Fit {

struct CClassQuality {
	// Counts of (label, answer): class 1 answered for class 1, and so on.
	size_t TruePositives = 0;
	size_t FalsePositives = 0;
	size_t TrueNegatives = 0;
	size_t FalseNegatives = 0;
	// Samples the model declined (its call returned false): counted wrong.
	size_t Declined = 0;

	size_t Samples() const { return TruePositives + FalsePositives + TrueNegatives + FalseNegatives + Declined; }
	// Share of the samples answered right; 0 without samples.
	double Accuracy() const;
	// Share of the class-1 samples answered class 1; 0 without them.
	double Recall() const;
	// Share of the class-1 answers that are right; 0 without them.
	double Precision() const;
};

// Internal error for a label other than 0 or 1.
CClassQuality EvaluateClassifier( const Orlix::IModel& model, const CDataset& data, double threshold = 0.5 );

} // namespace Fit
