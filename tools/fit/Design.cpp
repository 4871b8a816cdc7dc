/*
 * Turns a dataset into a standardized matrix in passes over the samples: means, then squared
 * distances from them, then the scaled rows of the features that vary. RawWeights undoes the
 * scaling on fitted weights, using the columns, means and deviations stored beside the matrix.
 */
#include "tools/fit/Design.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Fit {

CDesign Standardize( const CDataset& data )
{
	TWK_ASSERT( !data.IsEmpty() );
	const size_t n = data.Size();
	const int count = data.FeatureCount();
	std::vector<double> mean( static_cast<size_t>( count ), 0.0 );
	for( size_t s = 0; s < n; s++ ) {
		const auto x = data.Features( s );
		for( int j = 0; j < count; j++ ) {
			mean[static_cast<size_t>( j )] += x[static_cast<size_t>( j )];
		}
	}
	for( double& m : mean ) {
		m /= static_cast<double>( n );
	}
	std::vector<double> variance( static_cast<size_t>( count ), 0.0 );
	for( size_t s = 0; s < n; s++ ) {
		const auto x = data.Features( s );
		for( int j = 0; j < count; j++ ) {
			const double d = x[static_cast<size_t>( j )] - mean[static_cast<size_t>( j )];
			variance[static_cast<size_t>( j )] += d * d;
		}
	}
	CDesign design;
	for( int j = 0; j < count; j++ ) {
		// Divides by n, not n - 1: the values 1 and 3 have mean 2 and deviation 1, and become -1
		// and 1.
		const double deviation = std::sqrt( variance[static_cast<size_t>( j )] / static_cast<double>( n ) );
		// Below this the feature is taken as constant: float noise of its mean.
		if( deviation > 1e-7 * std::max( 1.0, std::fabs( mean[static_cast<size_t>( j )] ) ) ) {
			// The three vectors grow together, so position c means the same feature in all of
			// them. A feature left out here is never divided by its tiny deviation.
			design.Columns.push_back( j );
			design.Means.push_back( mean[static_cast<size_t>( j )] );
			design.Deviations.push_back( deviation );
		}
	}
	design.Rows = n;
	design.Values.resize( n * design.Width() );
	for( size_t s = 0; s < n; s++ ) {
		const auto x = data.Features( s );
		double* row = design.Values.data() + s * design.Width();
		for( size_t c = 0; c < design.Columns.size(); c++ ) {
			row[c] = ( x[static_cast<size_t>( design.Columns[c] )] - design.Means[c] ) / design.Deviations[c];
		}
		row[design.Columns.size()] = 1.0;
	}
	return design;
}

std::vector<double> RawWeights( const CDesign& design, const double* w, int featureCount )
{
	// Features without a column in the design keep this zero.
	std::vector<double> weights( static_cast<size_t>( featureCount ) + 1, 0.0 );
	double free = w[design.Columns.size()];
	for( size_t c = 0; c < design.Columns.size(); c++ ) {
		weights[static_cast<size_t>( design.Columns[c] )] = w[c] / design.Deviations[c];
		// From w * (x - mean) / deviation = (w / deviation) * x - w * mean / deviation: with w 3,
		// mean 2 and deviation 0.5 the raw weight is 6 and the free term drops by 12.
		free -= w[c] * design.Means[c] / design.Deviations[c];
	}
	weights.back() = free;
	return weights;
}

} // namespace Fit
