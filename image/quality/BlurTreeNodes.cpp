// The built-in blur decision tree. Nodes 0 to 3 and the leaf 8 are the
// tree's fixed first levels; the four subtrees below them (at 4, 5, 6 and 7)
// are ours, fitted by tools/blur-tree (image-blur-tree, which writes this
// file) on 12 rendered and 4 text pages from seed 1, each blurred by sigma 0, 0.4,
// 0.8, 1.2, 1.6, 2, 2.5, 3 and 4 with noise of sigma 1, 2, 4 or 8 (seeds from
// 1000): blocks of blur up to 0.8 class 0, 1.2 to 2 class 2, from 2.5 class 3.
// Blocks: 1326, 101, 186, 2 in the four subtrees.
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
		BlurNode( FeatureOperand( 86 ), ConstantOperand( 2.59807873 ), 9, 10 ),
		// 5: feature 29 not below, feature 37 below.
		BlurNode( FeatureOperand( 37 ), ConstantOperand( 2.63707769 ), 13, 14 ),
		// 6: neither below.
		BlurLeaf( 3 ), // 186 blocks
		// 7: both below, weak second peaks.
		BlurLeaf( 3 ), // 2 blocks
		// 8: both below, strong second peaks.
		BlurLeaf( 0 ),
		// 9 on: below node 4.
		BlurLeaf( 3 ), // 1257 blocks
		BlurNode( FeatureOperand( 93 ), ConstantOperand( 30.0506058 ), 11, 12 ),
		BlurLeaf( 3 ), // 20 blocks
		BlurLeaf( 2 ), // 49 blocks
		// 13 on: below node 5.
		BlurLeaf( 0 ), // 39 blocks
		BlurLeaf( 3 ), // 62 blocks
	};
}

} // namespace Image
