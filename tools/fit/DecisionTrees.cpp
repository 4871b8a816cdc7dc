/*
 * Grows a classification tree top down into one flat vector of nodes that name their children by
 * index. A call of Grow appends its node, counts the labels and either stays a leaf or asks
 * BestSplit for a threshold, parts the samples and grows the less side before the other. On the
 * way back up, a pair of leaves that agree is cut off again, so merging can climb several levels.
 * FitClassificationTree starts the recursion with all the samples and takes the finished vector.
 */
#include "tools/fit/DecisionTrees.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace Fit {

namespace {

using CCounts = std::map<int, size_t>;

// One minus the sum of squared label shares: counts 3 and 1 of 4 give 1 - (9/16 + 1/16) = 0.375,
// and a single label gives 0.
double Gini( const CCounts& counts, size_t total )
{
	if( total == 0 ) {
		return 0;
	}
	double sum = 0;
	for( const auto& [label, count] : counts ) {
		const double p = static_cast<double>( count ) / static_cast<double>( total );
		sum += p * p;
	}
	return 1 - sum;
}

int MostFrequent( const CCounts& counts )
{
	int best = 0;
	size_t bestCount = 0;
	for( const auto& [label, count] : counts ) {
		// The map runs through labels in ascending order, so the strict comparison keeps the
		// lowest label of a tie: labels 2 and 5 with four samples apiece give 2.
		if( count > bestCount ) {
			best = label;
			bestCount = count;
		}
	}
	return best;
}

struct CSplit {
	bool Found = false;
	int Feature = 0;
	double Threshold = 0;
	double Impurity = 0;
};

class CTreeFitter {
public:
	CTreeFitter( const CDataset& data, const CTreeOptions& options ) :
		data( data ),
		options( options )
	{
	}

	int Grow( std::vector<size_t>& samples, int depth )
	{
		// The node is kept by index, not by reference: the recursive calls append to the same
		// vector and may move its elements.
		const int index = static_cast<int>( nodes.size() );
		nodes.emplace_back();
		CCounts counts;
		for( const size_t s : samples ) {
			counts[Label( s )]++;
		}
		nodes[static_cast<size_t>( index )].Label = MostFrequent( counts );
		nodes[static_cast<size_t>( index )].Samples = samples.size();
		// With fewer than twice the smallest leaf, no cut can satisfy both sides: at a minimum of
		// 20, 39 samples stay a leaf. An empty set also stops here, having no labels, and
		// BestSplit relies on that when it reads the ends of its order.
		if( depth >= options.MaxDepth || counts.size() < 2 || samples.size() < 2 * options.MinLeafSamples ) {
			return index;
		}
		const CSplit split = BestSplit( samples, Gini( counts, samples.size() ) );
		if( !split.Found ) {
			return index;
		}
		std::vector<size_t> less;
		std::vector<size_t> notLess;
		for( const size_t s : samples ) {
			( Value( s, split.Feature ) < split.Threshold ? less : notLess ).push_back( s );
		}
		// The indexes now live in the two halves, so the caller's list is released before going
		// deeper; it comes back empty.
		samples.clear();
		samples.shrink_to_fit();
		const int lessIndex = Grow( less, depth + 1 );
		const int notLessIndex = Grow( notLess, depth + 1 );
		// Two leaves of one label: the split decides nothing. They are the
		// last two nodes grown.
		const CTreeNode& lessNode = nodes[static_cast<size_t>( lessIndex )];
		const CTreeNode& notLessNode = nodes[static_cast<size_t>( notLessIndex )];
		if( lessNode.IsLeaf && notLessNode.IsLeaf && lessNode.Label == notLessNode.Label ) {
			// Copied out first, because the resize destroys the two nodes that the references
			// name. Being leaves, they sit at index + 1 and index + 2, so the cut removes nothing
			// else.
			const int label = lessNode.Label;
			nodes.resize( static_cast<size_t>( index ) + 1 );
			nodes[static_cast<size_t>( index )].Label = label;
			return index;
		}
		// Safe to hold as a reference from here on, since both sides are grown and nothing more is
		// appended in this call.
		CTreeNode& node = nodes[static_cast<size_t>( index )];
		node.IsLeaf = false;
		node.Feature = split.Feature;
		node.Threshold = split.Threshold;
		node.Less = lessIndex;
		node.NotLess = notLessIndex;
		return index;
	}

	std::vector<CTreeNode> nodes;

private:
	const CDataset& data;
	const CTreeOptions options;

	int Label( size_t s ) const { return static_cast<int>( std::lround( data.Label( s ) ) ); }
	double Value( size_t s, int feature ) const { return data.Features( s )[static_cast<size_t>( feature )]; }

	// The split of the largest impurity drop, both sides holding at least
	// the smallest leaf; impurities weighted by the sides' sizes.
	CSplit BestSplit( const std::vector<size_t>& samples, double impurity ) const
	{
		CSplit best;
		// Starting from the parent's own weighted impurity means that a cut must improve on no cut
		// at all before Found is set.
		best.Impurity = impurity * static_cast<double>( samples.size() );
		const size_t n = samples.size();
		std::vector<size_t> order( samples );
		for( int f = 0; f < data.FeatureCount(); f++ ) {
			// Ties fall back to the sample index, so the order is total and does not depend on how
			// the previous feature left the vector.
			std::sort( order.begin(), order.end(), [&]( size_t a, size_t b ) {
				const double va = Value( a, f );
				const double vb = Value( b, f );
				return va < vb || ( va == vb && a < b );
			} );
			// Infinite values sort to the ends, so looking at both ends finds them; a midpoint
			// with one would be no usable threshold.
			if( !std::isfinite( Value( order.front(), f ) ) || !std::isfinite( Value( order.back(), f ) ) ) {
				continue;
			}
			CCounts left;
			CCounts right;
			for( const size_t s : order ) {
				right[Label( s )]++;
			}
			// Samples move one by one from right to left, which updates the counts without
			// recounting. Stopping before the last keeps the right side filled.
			for( size_t i = 0; i + 1 < n; i++ ) {
				const int label = Label( order[i] );
				left[label]++;
				if( --right[label] == 0 ) {
					right.erase( label );
				}
				const size_t leftSize = i + 1;
				const double here = Value( order[i], f );
				const double next = Value( order[i + 1], f );
				// No threshold can part two equal values, so a cut is possible only where the
				// value changes.
				if( here == next || leftSize < options.MinLeafSamples || n - leftSize < options.MinLeafSamples ) {
					continue;
				}
				const double weighted =
					Gini( left, leftSize ) * static_cast<double>( leftSize ) + Gini( right, n - leftSize ) * static_cast<double>( n - leftSize );
				// The margin keeps rounding noise from passing as a gain and lets the earlier of
				// equal cuts stand. Values 1, 2, 3, 4 with labels 0, 0, 1, 1 start at 0.5 * 4 = 2;
				// the cut after 1 gives 1.33, the cut after 2 gives 0, so the threshold is 2.5 if
				// leaves of two are allowed.
				if( weighted < best.Impurity - 1e-9 ) {
					best = CSplit{ true, f, ( here + next ) / 2, weighted };
				}
			}
		}
		return best;
	}
};

} // namespace

std::vector<CTreeNode> FitClassificationTree( const CDataset& data, const CTreeOptions& options )
{
	std::vector<size_t> samples( data.Size() );
	std::iota( samples.begin(), samples.end(), size_t{ 0 } );
	CTreeFitter fitter( data, options );
	fitter.Grow( samples, 0 );
	return std::move( fitter.nodes );
}

} // namespace Fit
