// Samples for fitting models: feature vectors of one length, each with a
// label (a class, 0 or 1, or a value to regress on) and the group it came
// from (a page, say), so that whole groups can be held apart for evaluation.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace Fit {

class CDataset {
public:
	// Internal error for a count below 1.
	explicit CDataset( int featureCount );

	int FeatureCount() const { return featureCount; }
	size_t Size() const { return labels.size(); }
	bool IsEmpty() const { return labels.empty(); }

	// Internal error for a vector of another length. The features are kept
	// as floats, the precision the library's models read.
	void Add( std::span<const float> features, double label, int group = 0 );
	void Add( std::span<const double> features, double label, int group = 0 );
	// The other's samples after these (internal error for another length).
	void Append( const CDataset& other );

	std::span<const float> Features( size_t index ) const;
	double Label( size_t index ) const { return labels[index]; }
	int Group( size_t index ) const { return groups[index]; }

	// The samples whose group the predicate keeps, in their order.
	CDataset Select( const std::function<bool( int group )>& keep ) const;
	// The samples of the label.
	size_t CountLabel( double label ) const;

private:
	int featureCount;
	std::vector<float> features;
	std::vector<double> labels;
	std::vector<int> groups;
};

} // namespace Fit
