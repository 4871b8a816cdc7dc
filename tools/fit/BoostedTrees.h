// Boosted regression trees of two classes: gradient boosting of the logistic
// loss with Newton leaves, trees grown level by level on each feature's
// quantile thresholds, into the library's boosted-trees model (its class-1
// probability is the logistic function of the learning rate times the sum
// of the leaves). The sums run in a fixed order, so a fit repeats to the bit.
#pragma once

#include "tools/fit/Dataset.h"

#include "framework/Object.h"

namespace Orlix {
class IGradientBoostModel;
}

namespace Fit {

struct CBoostOptions {
	int TreeCount = 60;
	// Levels of splits a tree (a tree of depth 2 has up to four leaves).
	int Depth = 2;
	double LearningRate = 0.3;
	// The thresholds a feature may split at: its quantiles.
	int ThresholdCount = 32;
	// A split leaves at least this many samples on each side.
	int MinLeafSamples = 5;
	// The penalty on the squared leaf values.
	double LeafRidge = 1.0;
};

// Labels must be 0 or 1 and the dataset not empty, the counts positive and
// the learning rate in (0, 1] (internal errors). The first tree is one leaf,
// the log-odds of the classes.
Twk::CPtr<Orlix::IGradientBoostModel> FitBoostedTrees( const CDataset& data, const CBoostOptions& options = {} );

} // namespace Fit
