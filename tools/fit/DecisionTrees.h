// Classification trees fitted by impurity: each inner node splits its
// samples by feature < threshold where the Gini impurity of the two sides
// falls most, down to a depth or a smallest leaf; each leaf holds its
// samples' most frequent label; a split whose two sides are leaves of one
// label becomes a leaf itself.
#pragma once

#include "tools/fit/Dataset.h"

#include <cstddef>
#include <vector>

namespace Fit {

struct CTreeNode {
	bool IsLeaf = true;
	// A leaf's label.
	int Label = 0;
	// An inner node: samples whose Feature is below Threshold go to Less.
	int Feature = 0;
	double Threshold = 0;
	int Less = 0;
	int NotLess = 0;
	// The samples that reach the node.
	size_t Samples = 0;
};

struct CTreeOptions {
	// A root alone has depth 0.
	int MaxDepth = 6;
	// The fewest samples a leaf may hold.
	size_t MinLeafSamples = 20;
};

// The tree of the dataset's integer labels, node 0 the root, every child
// after its node (depth first, the less side first). Thresholds lie midway
// between neighbouring values of the feature; of equal gains the lower
// feature and then the lower threshold win, of equal counts the lower label,
// so that a fit is the same on every run. An empty dataset gives one leaf of
// label 0.
std::vector<CTreeNode> FitClassificationTree( const CDataset& data, const CTreeOptions& options );

} // namespace Fit
