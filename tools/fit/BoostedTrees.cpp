// Gradient boosting: each sample's feature binned once by the feature's
// thresholds; a tree's level splits every node at the best (feature,
// threshold) by the second-order gain from per-bin sums.
#include "tools/fit/BoostedTrees.h"

#include "platform/ml/ClassicModels.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Fit {

namespace {

using CNode = Orlix::CGradientBoostModel::CNode;
using CTree = Orlix::CGradientBoostModel::CTree;

// Up to count thresholds of the feature's values: quantiles between distinct
// values, increasing; none for a constant feature.
std::vector<float> Thresholds( const CDataset& data, int feature, int count )
{
	// Needs at least one sample, since size() - 1 would wrap on an empty set; FitBoostedTrees
	// rejects empty data before a booster is built.
	std::vector<float> values( data.Size() );
	for( size_t i = 0; i < data.Size(); i++ ) {
		values[i] = data.Features( i )[static_cast<size_t>( feature )];
	}
	std::sort( values.begin(), values.end() );
	std::vector<float> thresholds;
	for( int k = 1; k <= count; k++ ) {
		// The k-th of count + 1 equal shares of the sorted values. With the values 1, 1, 2, 3 and
		// count 3 the positions are 1, 2, 3 and the candidates 1, 2, 3.
		const size_t at = std::min( values.size() - 1, values.size() * static_cast<size_t>( k ) / static_cast<size_t>( count + 1 ) );
		// The largest value below the next distinct one: a split between them.
		const float value = values[at];
		// The largest value is refused because nothing would lie to its right, and a repeated
		// quantile is dropped so the list stays strictly increasing for the binary search. In the
		// example above 1 and 2 remain.
		if( value < values.back() && ( thresholds.empty() || value > thresholds.back() ) ) {
			thresholds.push_back( value );
		}
	}
	return thresholds;
}

// Sums over a set of samples. They add and subtract, so the right side of a split is the node's
// total less the left side.
struct CSums {
	double Gradient = 0;
	double Hessian = 0;
	int Count = 0;
};

// A negative Feature means that no split was found and the node becomes a leaf. Samples with a bin
// up to and including Bin go left.
struct CSplit {
	int Feature = -1;
	int Bin = 0;
	double Gain = 0;
};

// Bins the samples once in the constructor, then grows any number of trees from them. It keeps
// references to the dataset and the options, so both must outlive it. Gradients, hessians and leaf
// values are indexed by sample number in the dataset.
class CBooster {
public:
	CBooster( const CDataset& data, const CBoostOptions& options );
	CTree GrowTree( const std::vector<double>& gradients, const std::vector<double>& hessians, std::vector<double>& leafValues );

private:
	const CDataset& data;
	const CBoostOptions& options;
	int featureCount;
	std::vector<std::vector<float>> thresholds;
	// Sample-major: the bin of each feature, the first threshold at or above the value.
	std::vector<uint8_t> bins;

	CSplit BestSplit( const std::vector<size_t>& samples, const std::vector<double>& gradients, const std::vector<double>& hessians ) const;
	// The Newton step for the set, shrunk by the ridge: gradient -2, hessian 3 and ridge 1 give
	// 0.5. Score() is the matching loss reduction up to a constant factor, here 4 / 4 = 1.
	double LeafValue( const CSums& sums ) const { return -sums.Gradient / ( sums.Hessian + options.LeafRidge ); }
	double Score( const CSums& sums ) const { return sums.Gradient * sums.Gradient / ( sums.Hessian + options.LeafRidge ); }
};

CBooster::CBooster( const CDataset& data, const CBoostOptions& options ) :
	data( data ), options( options ), featureCount( data.FeatureCount() )
{
	thresholds.resize( static_cast<size_t>( featureCount ) );
	for( int f = 0; f < featureCount; f++ ) {
		thresholds[static_cast<size_t>( f )] = Thresholds( data, f, options.ThresholdCount );
	}
	bins.resize( data.Size() * static_cast<size_t>( featureCount ) );
	for( size_t i = 0; i < data.Size(); i++ ) {
		const std::span<const float> x = data.Features( i );
		for( int f = 0; f < featureCount; f++ ) {
			const std::vector<float>& t = thresholds[static_cast<size_t>( f )];
			// With thresholds 1 and 2, the values 1, 2 and 3 get bins 0, 1 and 2, so "bin <= b" is
			// the same test as "value <= threshold b". The highest bin equals the threshold count,
			// which fits a byte because the count is at most 255.
			bins[i * static_cast<size_t>( featureCount ) + static_cast<size_t>( f )] =
				static_cast<uint8_t>( std::lower_bound( t.begin(), t.end(), x[static_cast<size_t>( f )] ) - t.begin() );
		}
	}
}

// Costs one pass over the node's samples for each feature, then a scan of its bins with a running
// left sum. Returns a negative Feature if no allowed split has a positive gain.
CSplit CBooster::BestSplit( const std::vector<size_t>& samples, const std::vector<double>& gradients, const std::vector<double>& hessians ) const
{
	CSums total;
	for( const size_t i : samples ) {
		total.Gradient += gradients[i];
		total.Hessian += hessians[i];
		total.Count++;
	}
	CSplit best;
	std::vector<CSums> perBin;
	for( int f = 0; f < featureCount; f++ ) {
		const size_t thresholdCount = thresholds[static_cast<size_t>( f )].size();
		if( thresholdCount == 0 ) {
			continue;
		}
		// One bin more than thresholds, for values above the last one. The scan below doesn't
		// visit that bin, so its samples stay on the right.
		perBin.assign( thresholdCount + 1, CSums() );
		for( const size_t i : samples ) {
			CSums& sums = perBin[bins[i * static_cast<size_t>( featureCount ) + static_cast<size_t>( f )]];
			sums.Gradient += gradients[i];
			sums.Hessian += hessians[i];
			sums.Count++;
		}
		CSums left;
		for( size_t bin = 0; bin < thresholdCount; bin++ ) {
			left.Gradient += perBin[bin].Gradient;
			left.Hessian += perBin[bin].Hessian;
			left.Count += perBin[bin].Count;
			const CSums right{ total.Gradient - left.Gradient, total.Hessian - left.Hessian, total.Count - left.Count };
			if( left.Count < options.MinLeafSamples || right.Count < options.MinLeafSamples ) {
				continue;
			}
			const double gain = Score( left ) + Score( right ) - Score( total );
			// The margin keeps rounding noise from counting as a gain. On a tie the earlier
			// feature and the lower bin stay, which makes the choice repeatable.
			if( gain > best.Gain + 1e-12 ) {
				best = CSplit{ f, static_cast<int>( bin ), gain };
			}
		}
	}
	return best;
}

// Returns the tree and also writes each sample's leaf value into leafValues, which must already
// have one entry per sample. Every sample ends in exactly one leaf, so no value of an earlier tree
// survives.
CTree CBooster::GrowTree( const std::vector<double>& gradients, const std::vector<double>& hessians, std::vector<double>& leafValues )
{
	// Nodes level by level: children always come after their parent.
	CTree tree;
	// Runs parallel to the tree: entry n holds the samples of node n, so both must grow together.
	std::vector<std::vector<size_t>> nodeSamples;
	std::vector<size_t> all( data.Size() );
	for( size_t i = 0; i < all.size(); i++ ) {
		all[i] = i;
	}
	tree.push_back( CNode{} );
	nodeSamples.push_back( std::move( all ) );
	std::vector<size_t> level{ 0 };
	for( int depth = 0; depth <= options.Depth; depth++ ) {
		std::vector<size_t> next;
		for( const size_t node : level ) {
			// A copy, because the push_back calls below may reallocate nodeSamples and leave a
			// reference dangling.
			const std::vector<size_t> samples = nodeSamples[node];
			// The loop runs one round past the last split level; there the default split turns the
			// remaining nodes into leaves.
			const CSplit split = depth < options.Depth ? BestSplit( samples, gradients, hessians ) : CSplit();
			if( split.Feature < 0 ) {
				CSums sums;
				for( const size_t i : samples ) {
					sums.Gradient += gradients[i];
					sums.Hessian += hessians[i];
				}
				tree[node] = CNode{ -1, 0, 0, 0, LeafValue( sums ) };
				for( const size_t i : samples ) {
					leafValues[i] = tree[node].Value;
				}
				continue;
			}
			std::vector<size_t> left;
			std::vector<size_t> right;
			for( const size_t i : samples ) {
				( bins[i * static_cast<size_t>( featureCount ) + static_cast<size_t>( split.Feature )] <= split.Bin ? left : right ).push_back( i );
			}
			const float threshold = thresholds[static_cast<size_t>( split.Feature )][static_cast<size_t>( split.Bin )];
			// Read before the children are added, so it is the left child's index. The root's
			// children are 1 and 2; if both split, theirs are 3, 4 and 5, 6.
			const auto leftIndex = static_cast<int32_t>( tree.size() );
			tree[node] = CNode{ split.Feature, threshold, leftIndex, leftIndex + 1, 0 };
			tree.push_back( CNode{} );
			tree.push_back( CNode{} );
			nodeSamples.push_back( std::move( left ) );
			nodeSamples.push_back( std::move( right ) );
			next.push_back( static_cast<size_t>( leftIndex ) );
			next.push_back( static_cast<size_t>( leftIndex ) + 1 );
		}
		level = std::move( next );
	}
	return tree;
}

} // namespace

Twk::CPtr<Orlix::IGradientBoostModel> FitBoostedTrees( const CDataset& data, const CBoostOptions& options )
{
	// The threshold limit comes from the one-byte bins. The negated range tests also reject NaN.
	if( data.IsEmpty() || options.TreeCount < 1 || options.Depth < 1 || options.ThresholdCount < 1 || options.ThresholdCount > 255 ||
		options.MinLeafSamples < 1 || !( options.LearningRate > 0 && options.LearningRate <= 1 ) || !( options.LeafRidge >= 0 ) ) {
		TWK_INTERNAL_ERROR( "boosted trees need samples and positive settings" );
	}
	const size_t count = data.Size();
	const size_t positives = data.CountLabel( 1 );
	if( positives + data.CountLabel( 0 ) != count ) {
		TWK_INTERNAL_ERROR( "boosted trees fit labels 0 and 1" );
	}
	// The classes' log-odds, kept finite for a dataset of one class.
	const double share = std::clamp( static_cast<double>( positives ) / static_cast<double>( count ), 1e-6, 1 - 1e-6 );
	const double prior = std::log( share / ( 1 - share ) );
	Orlix::CGradientBoostModel::CEnsemble ensemble;
	// Divided by the rate because the model multiplies the sum of leaves by it. With 30 positives
	// of 40 the prior is log 3, about 1.099, stored as 3.66 at rate 0.3.
	ensemble.push_back( CTree{ CNode{ -1, 0, 0, 0, prior / options.LearningRate } } );
	std::vector<double> scores( count, prior );

	CBooster booster( data, options );
	std::vector<double> gradients( count );
	std::vector<double> hessians( count );
	std::vector<double> leafValues( count );
	for( int t = 0; t < options.TreeCount; t++ ) {
		// Gradient and hessian of the logistic loss at the current scores, so each tree corrects
		// the sum of those before it. The floor keeps the hessian above zero when p saturates,
		// which matters for the leaf division with a zero ridge.
		for( size_t i = 0; i < count; i++ ) {
			const double p = 1 / ( 1 + std::exp( -scores[i] ) );
			gradients[i] = p - data.Label( i );
			hessians[i] = std::max( p * ( 1 - p ), 1e-12 );
		}
		ensemble.push_back( booster.GrowTree( gradients, hessians, leafValues ) );
		for( size_t i = 0; i < count; i++ ) {
			// Must scale leaves just as the model does, or later trees would fit scores the
			// finished model doesn't give.
			scores[i] += options.LearningRate * leafValues[i];
		}
	}
	const Twk::CPtr<Orlix::CGradientBoostModel> model = new Orlix::CGradientBoostModel;
	model->SetEnsembles( 2, options.LearningRate, { ensemble } );
	return Twk::CPtr<Orlix::IGradientBoostModel>( model.Ptr() );
}

} // namespace Fit
