/*
 * Classifies a blur feature vector by walking a table of nodes from index 0 to a leaf. The
 * constructor checks child order and operand indices once, so Classify and Value can index the
 * arrays without checks of their own. At each inner node both operands are evaluated as doubles,
 * and a strict less-than picks the next index.
 */
#include "image/quality/BlurDecisionTree.h"

#include "framework/Errors.h"

#include <algorithm>
#include <utility>

namespace Image {

double CBlurTreeOperand::Value( const CBlurFeatureVector& vector, double t ) const
{
	switch( Kind ) {
		case Feature:
			return vector.Features[static_cast<size_t>( Index )] * Factor;
		case Count:
			return vector.Counts[static_cast<size_t>( Index )] * Factor;
		case NoiseParameter:
			return t * Factor;
		case SquaredNoiseParameter:
			return t * t * Factor;
		case Constant:
			return Factor;
		case LargerIrregular:
			// Index plays no part here: the irregular totals sit at fixed places 2 and 3, which is
			// why CheckOperand tests only the Feature and Count kinds.
			return std::max( vector.Counts[2], vector.Counts[3] ) * Factor;
		case SmallerIrregular:
			return std::min( vector.Counts[2], vector.Counts[3] ) * Factor;
	}
	TWK_INTERNAL_ERROR( "an unknown operand kind" );
}

namespace {

void CheckOperand( const CBlurTreeOperand& operand )
{
	if( operand.Kind == CBlurTreeOperand::Feature && ( operand.Index < 0 || operand.Index >= BlurFeatureCount ) ) {
		TWK_INTERNAL_ERROR( "a feature index out of range" );
	}
	if( operand.Kind == CBlurTreeOperand::Count && ( operand.Index < 0 || operand.Index >= BlurCountCount ) ) {
		TWK_INTERNAL_ERROR( "a count index out of range" );
	}
}

} // namespace

CBlurDecisionTree::CBlurDecisionTree( std::vector<CBlurTreeNode> table ) :
	nodes( std::move( table ) )
{
	if( nodes.empty() ) {
		TWK_INTERNAL_ERROR( "a decision tree without nodes" );
	}
	const int32_t size = static_cast<int32_t>( nodes.size() );
	for( int32_t i = 0; i < size; i++ ) {
		const CBlurTreeNode& node = nodes[static_cast<size_t>( i )];
		if( node.IsLeaf ) {
			// Leaves made by BlurLeaf have child indices 0, which would fail the order test below;
			// Classify never reads them.
			continue;
		}
		// Children after their node: every walk ends at a leaf.
		if( node.Less <= i || node.Less >= size || node.NotLess <= i || node.NotLess >= size ) {
			TWK_INTERNAL_ERROR( "a decision tree child out of order" );
		}
		CheckOperand( node.First );
		CheckOperand( node.Second );
	}
}

const CBlurDecisionTree& CBlurDecisionTree::BuiltIn()
{
	static const CBlurDecisionTree tree( BuiltInBlurTreeNodes() );
	return tree;
}

int32_t CBlurDecisionTree::Classify( const CBlurFeatureVector& vector, double t ) const
{
	size_t i = 0;
	// In the built-in tree, features 29 and 37 both at 3.0 lead from node 0 to 2, 5 and 14, a leaf
	// of class 3.
	while( !nodes[i].IsLeaf ) {
		const CBlurTreeNode& node = nodes[i];
		// A not-a-number operand is never less.
		const bool less = node.First.Value( vector, t ) < node.Second.Value( vector, t );
		i = static_cast<size_t>( less ? node.Less : node.NotLess );
	}
	return nodes[i].Class;
}

} // namespace Image
