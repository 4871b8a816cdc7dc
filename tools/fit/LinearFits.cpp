/*
 * Fits linear weights by solving normal equations on the standardized design. Least squares needs
 * one such solve; the logistic fit repeats it with weights taken from the current probabilities,
 * shortening a step until the loss stops growing. Both share NormalMatrix and the Cholesky solver,
 * and both pass their result through RawWeights. MakeLinearModel then hands the raw weights to the
 * library's model.
 */
#include "tools/fit/LinearFits.h"
#include "tools/fit/Design.h"

#include "platform/ml/ClassicModels.h"
#include "platform/ml/Model.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Fit {

namespace {

// The length comes from b, so a must point to at least that many values, as a design row does for
// a weight vector of the design's width.
double Dot( const double* a, const std::vector<double>& b )
{
	double sum = 0;
	for( size_t i = 0; i < b.size(); i++ ) {
		sum += a[i] * b[i];
	}
	return sum;
}

// Solves the symmetric positive definite system in place (Cholesky); the
// matrix is m x m, row by row, and only its upper triangle is read.
void SolveSymmetric( std::vector<double> matrix, std::vector<double>& rhs )
{
	// The matrix is a private copy that the factor overwrites; rhs enters as the right side and
	// leaves as the solution.
	const size_t m = rhs.size();
	// The lower factor L, written into the lower triangle: A = L L^T.
	for( size_t j = 0; j < m; j++ ) {
		double diagonal = matrix[j * m + j];
		for( size_t k = 0; k < j; k++ ) {
			diagonal -= matrix[j * m + k] * matrix[j * m + k];
		}
		// A pivot that is not positive means the matrix is not positive definite, and the root and
		// the divisions below would have no meaning.
		TWK_ASSERT( diagonal > 0 );
		const double root = std::sqrt( diagonal );
		matrix[j * m + j] = root;
		for( size_t i = j + 1; i < m; i++ ) {
			// Reads the input from above the diagonal and stores the factor below it, so entries
			// still to be read stay untouched. For rows (4, 2) and (2, 5) the factor's rows are
			// (2, 0) and (1, 2).
			double value = matrix[j * m + i];
			for( size_t k = 0; k < j; k++ ) {
				value -= matrix[i * m + k] * matrix[j * m + k];
			}
			matrix[i * m + j] = value / root;
		}
	}
	// Forward pass, L y = rhs. With the factor above, the right side (8, 12) becomes (4, 4).
	for( size_t i = 0; i < m; i++ ) {
		for( size_t k = 0; k < i; k++ ) {
			rhs[i] -= matrix[i * m + k] * rhs[k];
		}
		rhs[i] /= matrix[i * m + i];
	}
	// Backward pass, L^T x = y, reading the factor by columns: (4, 4) becomes (1, 2). The test
	// before the decrement lets the unsigned index run down to 0 and stop.
	for( size_t i = m; i-- > 0; ) {
		for( size_t k = i + 1; k < m; k++ ) {
			rhs[i] -= matrix[k * m + i] * rhs[k];
		}
		rhs[i] /= matrix[i * m + i];
	}
}

// The weighted normal matrix X^T diag( weights ) X plus the ridge on every
// diagonal entry but the free term's (upper triangle filled).
std::vector<double> NormalMatrix( const CDesign& design, const std::vector<double>& weights, double ridge )
{
	const size_t m = design.Width();
	std::vector<double> matrix( m * m, 0.0 );
	for( size_t s = 0; s < design.Rows; s++ ) {
		const double* x = design.Row( s );
		for( size_t i = 0; i < m; i++ ) {
			const double wx = weights[s] * x[i];
			double* out = matrix.data() + i * m;
			for( size_t k = i; k < m; k++ ) {
				out[k] += wx * x[k];
			}
		}
	}
	// The free term is the last column, so stopping one short leaves it unpenalized.
	for( size_t i = 0; i + 1 < m; i++ ) {
		matrix[i * m + i] += ridge;
	}
	return matrix;
}

// The penalized negative log-likelihood of the logistic model.
double LogisticLoss( const CDesign& design, const CDataset& data, const std::vector<double>& w, double ridge )
{
	double loss = 0;
	for( size_t s = 0; s < design.Rows; s++ ) {
		const double z = Dot( design.Row( s ), w );
		// log( 1 + exp( -z ) ) for class 1, log( 1 + exp( z ) ) for class 0, without overflow.
		const double t = data.Label( s ) == 1 ? -z : z;
		// The exponent is never positive in either branch: t = 1000 gives 1000 plus almost
		// nothing, where exp( 1000 ) would overflow.
		loss += t > 0 ? t + std::log1p( std::exp( -t ) ) : std::log1p( std::exp( t ) );
	}
	for( size_t i = 0; i + 1 < w.size(); i++ ) {
		// The half makes the derivative ridge * w, which is the term FitLogistic adds to the
		// gradient; the two must stay in step.
		loss += 0.5 * ridge * w[i] * w[i];
	}
	return loss;
}

} // namespace

double CLinearFit::Score( std::span<const float> features ) const
{
	TWK_ASSERT( features.size() + 1 == Weights.size() );
	double score = Weights.back();
	for( size_t i = 0; i < features.size(); i++ ) {
		score += Weights[i] * features[i];
	}
	return score;
}

CLinearFit FitLogistic( const CDataset& data, const CFitOptions& options )
{
	for( size_t s = 0; s < data.Size(); s++ ) {
		TWK_ASSERT( data.Label( s ) == 0 || data.Label( s ) == 1 );
	}
	const CDesign design = Standardize( data );
	const size_t m = design.Width();
	// The loss and the gradient are sums over the samples, so the per-sample penalty is scaled by
	// their number to match.
	const double ridge = options.Ridge * static_cast<double>( design.Rows );
	std::vector<double> w( m, 0.0 );
	std::vector<double> curvature( design.Rows );
	double loss = LogisticLoss( design, data, w, ridge );
	int iteration = 0;
	while( iteration < options.MaxIterations ) {
		iteration++;
		// Newton's step: the gradient over the curvature.
		std::vector<double> gradient( m, 0.0 );
		for( size_t s = 0; s < design.Rows; s++ ) {
			const double* x = design.Row( s );
			const double p = 1 / ( 1 + std::exp( -Dot( x, w ) ) );
			// For a very sure prediction p * ( 1 - p ) can round to 0. The floor keeps the normal
			// matrix positive on the free term's diagonal, which gets no ridge.
			curvature[s] = std::max( p * ( 1 - p ), 1e-12 );
			const double error = p - data.Label( s );
			for( size_t i = 0; i < m; i++ ) {
				gradient[i] += error * x[i];
			}
		}
		for( size_t i = 0; i + 1 < m; i++ ) {
			gradient[i] += ridge * w[i];
		}
		// Holds the gradient until the solver replaces it with the Newton step.
		std::vector<double> step = gradient;
		SolveSymmetric( NormalMatrix( design, curvature, ridge ), step );
		// Halved while the loss grows (far from the optimum a full step may overshoot).
		double largest = 0;
		for( double scale = 1; ; scale /= 2 ) {
			std::vector<double> next = w;
			for( size_t i = 0; i < m; i++ ) {
				next[i] -= scale * step[i];
			}
			const double nextLoss = LogisticLoss( design, data, next, ridge );
			// A step that never lowers the loss is still taken once the scale falls below 1e-6,
			// after 20 halvings, so the loop ends.
			if( nextLoss <= loss || scale < 1e-6 ) {
				for( size_t i = 0; i < m; i++ ) {
					// Measures the move really made, after halving, and must run before w is
					// replaced.
					largest = std::max( largest, std::fabs( next[i] - w[i] ) );
				}
				w = std::move( next );
				loss = std::min( loss, nextLoss );
				break;
			}
		}
		if( largest <= options.Tolerance ) {
			break;
		}
	}
	CLinearFit fit;
	fit.Iterations = iteration;
	fit.Weights = RawWeights( design, w, data.FeatureCount() );
	return fit;
}

CLinearFit FitLeastSquares( const CDataset& data, const CFitOptions& options )
{
	const CDesign design = Standardize( data );
	const size_t m = design.Width();
	// First gathers X^T y, the right side of the normal equations; the solver then turns it into
	// the weights in place.
	std::vector<double> w( m, 0.0 );
	for( size_t s = 0; s < design.Rows; s++ ) {
		const double* x = design.Row( s );
		for( size_t i = 0; i < m; i++ ) {
			w[i] += data.Label( s ) * x[i];
		}
	}
	// Unit weights reduce the weighted normal matrix to plain X^T X.
	const std::vector<double> ones( design.Rows, 1.0 );
	SolveSymmetric( NormalMatrix( design, ones, options.Ridge * static_cast<double>( design.Rows ) ), w );
	CLinearFit fit;
	fit.Iterations = 1;
	fit.Weights = RawWeights( design, w, data.FeatureCount() );
	return fit;
}

Twk::CPtr<Orlix::IModel> MakeLinearModel( const CLinearFit& fit )
{
	// At least one feature weight and the free term.
	TWK_ASSERT( fit.Weights.size() >= 2 );
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	model->SetWeights( 2, static_cast<int>( fit.Weights.size() ) - 1, Twk::CArray<double>( fit.Weights.begin(), fit.Weights.end() ) );
	return Twk::CPtr<Orlix::IModel>( model.Ptr() );
}

} // namespace Fit
