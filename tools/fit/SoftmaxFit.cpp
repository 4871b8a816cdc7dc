/*
 * Fits one row of weights per class by gradient descent with momentum on the standardized design.
 * CProblem supplies the loss, its gradient and the curvature estimate that sets the step length;
 * FitSoftmax keeps the last accepted weights apart from the point ahead where the gradient is
 * taken. The finished rows go through RawWeights one by one, and the methods of CSoftmaxFit apply
 * them to raw features.
 */
#include "tools/fit/SoftmaxFit.h"
#include "tools/fit/Design.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Fit {

namespace {

// Softmax of the scores in place.
void Normalize( std::vector<double>& scores )
{
	// Subtracting the largest score makes the largest exponent 0, so nothing overflows and the sum
	// is at least 1: scores 1000 and 1000 give 0.5 each. The vector must not be empty.
	const double top = *std::max_element( scores.begin(), scores.end() );
	double sum = 0;
	for( double& s : scores ) {
		s = std::exp( s - top );
		sum += s;
	}
	for( double& s : scores ) {
		s /= sum;
	}
}

// Refers to the design without owning it, so the design must outlive this object. Weight vectors
// are flat, with the weights of class c starting at c * Width().
struct CProblem {
	const CDesign& Design;
	std::vector<int> Labels;
	int Classes;
	double Ridge;

	size_t Width() const { return Design.Width(); }

	// The mean loss per sample and, when asked, its gradient.
	double Loss( const std::vector<double>& w, std::vector<double>* gradient ) const
	{
		const size_t m = Width();
		const size_t k = static_cast<size_t>( Classes );
		if( gradient != nullptr ) {
			// Clears what an earlier call left, so one buffer can serve all iterations.
			gradient->assign( w.size(), 0.0 );
		}
		std::vector<double> p( k );
		double loss = 0;
		for( size_t s = 0; s < Design.Rows; s++ ) {
			const double* x = Design.Row( s );
			for( size_t c = 0; c < k; c++ ) {
				double score = 0;
				const double* row = w.data() + c * m;
				for( size_t i = 0; i < m; i++ ) {
					score += row[i] * x[i];
				}
				p[c] = score;
			}
			const size_t label = static_cast<size_t>( Labels[s] );
			const double top = *std::max_element( p.begin(), p.end() );
			double sum = 0;
			for( size_t c = 0; c < k; c++ ) {
				sum += std::exp( p[c] - top );
			}
			// The negative log of the label's probability with the shift by top put back: two
			// equal scores cost log( 2 ), about 0.693.
			loss += std::log( sum ) + top - p[label];
			if( gradient != nullptr ) {
				for( size_t c = 0; c < k; c++ ) {
					// The derivative by a class score is its probability minus 1 for the true
					// class and minus 0 for the others.
					const double error = std::exp( p[c] - top ) / sum - ( c == label ? 1.0 : 0.0 );
					double* out = gradient->data() + c * m;
					for( size_t i = 0; i < m; i++ ) {
						out[i] += error * x[i];
					}
				}
			}
		}
		const double n = static_cast<double>( Design.Rows );
		// Taken as a mean, so the ridge enters without the factor of the row count that the
		// logistic fit needs.
		loss /= n;
		double penalty = 0;
		for( size_t c = 0; c < k; c++ ) {
			for( size_t i = 0; i + 1 < m; i++ ) {
				penalty += w[c * m + i] * w[c * m + i];
			}
		}
		loss += 0.5 * Ridge * penalty;
		if( gradient != nullptr ) {
			for( size_t c = 0; c < k; c++ ) {
				for( size_t i = 0; i < m; i++ ) {
					double& g = ( *gradient )[c * m + i];
					g /= n;
					// The last column is the free term, which the penalty above leaves out as
					// well.
					if( i + 1 < m ) {
						g += Ridge * w[c * m + i];
					}
				}
			}
		}
		return loss;
	}

	// The largest eigenvalue of X^T X / n by power steps from a vector of ones.
	double LargestCurvature() const
	{
		// FitSoftmax halves this value, because the curvature of the softmax loss in the scores is
		// at most one half.
		const size_t m = Width();
		std::vector<double> v( m, 1.0 / std::sqrt( static_cast<double>( m ) ) );
		double value = 1;
		for( int step = 0; step < 30; step++ ) {
			std::vector<double> next( m, 0.0 );
			for( size_t s = 0; s < Design.Rows; s++ ) {
				const double* x = Design.Row( s );
				double dot = 0;
				for( size_t i = 0; i < m; i++ ) {
					dot += x[i] * v[i];
				}
				for( size_t i = 0; i < m; i++ ) {
					// Adds up X^T ( X v ) row by row, which avoids forming the m x m matrix.
					next[i] += dot * x[i];
				}
			}
			double norm = 0;
			for( double& a : next ) {
				a /= static_cast<double>( Design.Rows );
				norm += a * a;
			}
			norm = std::sqrt( norm );
			// A zero vector has no direction to scale, so the last estimate stands.
			if( norm <= 0 ) {
				break;
			}
			// v has length 1, so the length of its product with the matrix is itself the
			// eigenvalue estimate.
			value = norm;
			for( size_t i = 0; i < m; i++ ) {
				v[i] = next[i] / norm;
			}
		}
		return value;
	}
};

} // namespace

std::vector<double> CSoftmaxFit::Scores( std::span<const float> features ) const
{
	TWK_ASSERT( static_cast<int>( features.size() ) == Features );
	std::vector<double> scores( static_cast<size_t>( Classes ) );
	const size_t m = static_cast<size_t>( Features ) + 1;
	for( size_t c = 0; c < scores.size(); c++ ) {
		const double* row = Weights.data() + c * m;
		// The free term sits after the feature weights, at index Features.
		double score = row[Features];
		for( size_t i = 0; i < features.size(); i++ ) {
			score += row[i] * features[i];
		}
		scores[c] = score;
	}
	return scores;
}

std::vector<double> CSoftmaxFit::Probabilities( std::span<const float> features ) const
{
	std::vector<double> p = Scores( features );
	Normalize( p );
	return p;
}

int CSoftmaxFit::Class( std::span<const float> features ) const
{
	const std::vector<double> scores = Scores( features );
	// Softmax keeps the order of the scores, so no exponentials are needed, and max_element
	// returns the first of equal ones.
	return static_cast<int>( std::max_element( scores.begin(), scores.end() ) - scores.begin() );
}

CSoftmaxFit FitSoftmax( const CDataset& data, int classes, const CSoftmaxOptions& options )
{
	TWK_ASSERT( classes >= 2 && !data.IsEmpty() );
	std::vector<int> labels;
	for( size_t s = 0; s < data.Size(); s++ ) {
		const double label = data.Label( s );
		// The test against floor turns away fractions, which the cast below would cut down: 1.5
		// would pass as class 1.
		TWK_ASSERT( label >= 0 && label < classes && label == std::floor( label ) );
		labels.push_back( static_cast<int>( label ) );
	}
	const CDesign design = Standardize( data );
	const CProblem problem{ design, std::move( labels ), classes, options.Ridge };
	const size_t m = design.Width();
	const size_t size = m * static_cast<size_t>( classes );
	// A step of one over the gradient's Lipschitz bound, then Nesterov's
	// momentum, restarted whenever the loss grows.
	const double step = 1 / ( 0.5 * problem.LargestCurvature() + options.Ridge );
	// Zero weights give all classes the same probability, so the loss starts at log( classes ).
	std::vector<double> w( size, 0.0 );
	// The point where the gradient is taken; w stays at the last accepted step.
	std::vector<double> ahead = w;
	std::vector<double> gradient;
	double t = 1;
	double loss = problem.Loss( w, nullptr );
	int iteration = 0;
	while( iteration < options.MaxIterations ) {
		iteration++;
		problem.Loss( ahead, &gradient );
		std::vector<double> next( size );
		for( size_t i = 0; i < size; i++ ) {
			next[i] = ahead[i] - step * gradient[i];
		}
		// Judged at the new point rather than at ahead, since this is the loss that decides
		// whether the step is accepted.
		const double nextLoss = problem.Loss( next, nullptr );
		double largest = 0;
		for( size_t i = 0; i < size; i++ ) {
			largest = std::max( largest, std::fabs( next[i] - w[i] ) );
		}
		if( nextLoss > loss ) {
			// Momentum overshot: start again from the last point.
			ahead = w;
			// With t at 1 the momentum factor is 0. The rejected step leaves w and loss as they
			// were but still uses up an iteration.
			t = 1;
			continue;
		}
		// From t = 1 the next values are 1.618 and 2.194, so the factor ( t - 1 ) / nextT grows
		// from 0 to 0.282 and on towards 1.
		const double nextT = ( 1 + std::sqrt( 1 + 4 * t * t ) ) / 2;
		for( size_t i = 0; i < size; i++ ) {
			// Needs both the old and the new weights, so it runs before w is overwritten.
			ahead[i] = next[i] + ( t - 1 ) / nextT * ( next[i] - w[i] );
		}
		t = nextT;
		w = std::move( next );
		loss = nextLoss;
		if( largest <= options.Tolerance ) {
			break;
		}
	}
	CSoftmaxFit fit;
	fit.Classes = classes;
	fit.Features = data.FeatureCount();
	fit.Iterations = iteration;
	for( int c = 0; c < classes; c++ ) {
		const std::vector<double> row = RawWeights( design, w.data() + static_cast<size_t>( c ) * m, data.FeatureCount() );
		fit.Weights.insert( fit.Weights.end(), row.begin(), row.end() );
	}
	return fit;
}

} // namespace Fit
