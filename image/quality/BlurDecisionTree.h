// The decision tree of the blur statistics analyzer: a table of nodes, each
// comparing two values of a block's feature vector (features, counts, the
// noise parameter t, constants) and going to its "less" child when the first
// is less (a not-a-number value is never less), down to a leaf holding the
// block's class.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Image {

constexpr int BlurFeatureCount = 133;
constexpr int BlurCountCount = 4;

// A block's features and its four counts: the first and second halves'
// sample totals and their irregular totals.
struct CBlurFeatureVector {
	std::array<double, BlurFeatureCount> Features{};
	std::array<int32_t, BlurCountCount> Counts{};
};

// A value a node compares.
struct CBlurTreeOperand {
	enum TKind {
		Feature,              // Features[Index] x Factor
		Count,                // Counts[Index] x Factor
		NoiseParameter,       // t x Factor
		SquaredNoiseParameter, // t^2 x Factor
		Constant,             // Factor
		LargerIrregular,      // the larger irregular total x Factor
		SmallerIrregular      // the smaller irregular total x Factor
	};
	TKind Kind = Constant;
	int32_t Index = 0;
	double Factor = 1;

	double Value( const CBlurFeatureVector& vector, double t ) const;
};

inline CBlurTreeOperand FeatureOperand( int32_t index, double factor = 1 ) { return { CBlurTreeOperand::Feature, index, factor }; }
inline CBlurTreeOperand CountOperand( int32_t index, double factor = 1 ) { return { CBlurTreeOperand::Count, index, factor }; }
inline CBlurTreeOperand ConstantOperand( double value ) { return { CBlurTreeOperand::Constant, 0, value }; }

// An inner node (Less and NotLess the indices of its children, after its own)
// or a leaf (Class).
struct CBlurTreeNode {
	bool IsLeaf = false;
	int32_t Class = 0;
	CBlurTreeOperand First;
	CBlurTreeOperand Second;
	int32_t Less = 0;
	int32_t NotLess = 0;
};

inline CBlurTreeNode BlurLeaf( int32_t blockClass ) { return CBlurTreeNode{ true, blockClass, {}, {}, 0, 0 }; }
inline CBlurTreeNode BlurNode( CBlurTreeOperand first, CBlurTreeOperand second, int32_t less, int32_t notLess )
{
	return CBlurTreeNode{ false, 0, first, second, less, notLess };
}

class CBlurDecisionTree {
public:
	// Node 0 is the root. Internal error for an empty table, a child index not
	// after its node or past the table, or an operand index out of range.
	explicit CBlurDecisionTree( std::vector<CBlurTreeNode> nodes );

	// The tree the analyzer uses unless given another.
	static const CBlurDecisionTree& BuiltIn();

	// The class of the leaf the vector reaches.
	int32_t Classify( const CBlurFeatureVector& vector, double t ) const;

	const std::vector<CBlurTreeNode>& Nodes() const { return nodes; }

private:
	std::vector<CBlurTreeNode> nodes;
};

// The nodes of the built-in tree (BlurTreeNodes.cpp).
std::vector<CBlurTreeNode> BuiltInBlurTreeNodes();

} // namespace Image
