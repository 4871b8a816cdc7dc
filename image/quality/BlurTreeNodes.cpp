// The built-in blur decision tree. Nodes 0 to 3 and the leaf 8 are the
// tree's fixed first levels; the four subtrees below them (at 4, 5, 6 and 7)
// are ours.
#include "image/quality/BlurDecisionTree.h"

namespace Image {

std::vector<CBlurTreeNode> BuiltInBlurTreeNodes()
{
	return {
		// 0: the spread of the first-distance shares.
		BlurNode( FeatureOperand( 29 ), ConstantOperand( 2.936283 ), 1, 2 ),
		// 1, 2: the mean of the second-distance means.
		BlurNode( FeatureOperand( 37 ), ConstantOperand( 2.757641 ), 3, 4 ),
		BlurNode( FeatureOperand( 37 ), ConstantOperand( 3.169922 ), 5, 6 ),
		// 3: the mean of the second-amplitude means.
		BlurNode( FeatureOperand( 93 ), ConstantOperand( 17.18595 ), 7, 8 ),
		// 4: feature 29 below, feature 37 not.
		BlurLeaf( 2 ),
		// 5: feature 29 not below, feature 37 below.
		BlurLeaf( 0 ),
		// 6: neither below.
		BlurLeaf( 3 ),
		// 7: both below, weak second peaks.
		BlurLeaf( 0 ),
		BlurLeaf( 0 ),
	};
}

} // namespace Image
