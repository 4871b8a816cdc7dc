/*
 * Runs k-means while skipping distances that cannot change an assignment. Clusterize sets up the
 * state, then repeats three steps in a fixed order: distances between centres, assignment of the
 * elements, update of the centres. Each element keeps an upper bound to its own centre and a lower
 * bound to every centre, and these stay valid because Clusterize adjusts them by the moves that
 * UpdateCenters leaves behind. The means are kept twice, in the clusters and in one flat array
 * that SquaredDistance reads, so the array must be copied again whenever centres change.
 */
#include "platform/ml/ElkanKMeans.h"

#include "platform/ml/ClusteringData.h"

#include "framework/TextStream.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Orlix {

namespace {

// The clusters' parameters: fewer than 4 elements give dispersion 1.
const CCommonCluster::CParams ClusterParams{ 4, 1.0 };
// repeatedMoves has this many floats beyond k, so a block starting at any phase below k stays
// inside it.
constexpr size_t DecayBlock = 16;

// The bounds hold distances, not their squares, since the triangle inequality does not hold for
// squared distances.
float Root( double squaredDistance )
{
	return static_cast<float>( std::sqrt( squaredDistance ) );
}

} // namespace

CElkanKMeansClustering::CElkanKMeansClustering( int clusterCount, int maxIterations, double tolerance, Twk::CTextStream* log ) :
	clusterCount( clusterCount ),
	maxIterations( maxIterations ),
	tolerance( tolerance ),
	log( log )
{
	TWK_ASSERT( clusterCount >= 1 );
}

double CElkanKMeansClustering::SquaredDistance( int element, int cluster )
{
	// The common cluster's squared Euclidean distance (absent coordinates 0,
	// summed in double), over the row's entries and the dense copy of the mean.
	distanceCount++;
	const int width = matrix.Width;
	const float* mean = means.data() + static_cast<size_t>( cluster ) * static_cast<size_t>( width );
	const int end = matrix.PointerE[element];
	int next = matrix.PointerB[element];
	double sum = 0;
	if( end - next == width ) {
		// Every coordinate stored: the columns are 0 .. width - 1.
		const float* values = matrix.Values + next;
		for( int j = 0; j < width; j++ ) {
			const double d = static_cast<double>( values[j] ) - mean[j];
			sum += d * d;
		}
		return sum;
	}
	for( int j = 0; j < width; j++ ) {
		double value = 0;
		if( next < end && matrix.Columns[next] == j ) {
			value = matrix.Values[next++];
		}
		const double d = value - mean[j];
		sum += d * d;
	}
	return sum;
}

void CElkanKMeansClustering::CopyMeans()
{
	const size_t width = static_cast<size_t>( matrix.Width );
	means.resize( clusters.size() * width );
	for( size_t c = 0; c < clusters.size(); c++ ) {
		const CFloatVector& mean = clusters[c]->GetCenter().Mean;
		TWK_ASSERT( mean.Size() == matrix.Width );
		std::copy( mean.Data(), mean.Data() + width, means.begin() + static_cast<std::ptrdiff_t>( c * width ) );
	}
}

bool CElkanKMeansClustering::Clusterize( IClusteringData* newData, CClusteringResult& result )
{
	TWK_ASSERT( newData != nullptr );
	TWK_ASSERT( newData->GetVectorCount() >= 1 );
	data = newData;
	distanceCount = 0;
	Initialize();

	const int n = matrix.Height;
	const size_t k = static_cast<size_t>( clusterCount );
	// DBL_MAX keeps the first iteration from passing the convergence test under any ordinary
	// tolerance, so convergence takes at least two iterations.
	double previousInertia = DBL_MAX;
	bool converged = false;
	for( int iteration = 0; iteration < maxIterations; iteration++ ) {
		UpdateCenterDistances();
		AssignElements();
		UpdateCenters();
		// The bounds follow the moves of the centres: element by element, k
		// bounds each, in blocks of a fixed length that the compiler
		// vectorizes, against the moves repeated from the block's phase.
		for( size_t t = 0; t < repeatedMoves.size(); t++ ) {
			repeatedMoves[t] = moves[t % k];
		}
		const size_t boundCount = lowerBounds.size();
		float* lower = lowerBounds.data();
		size_t f = 0;
		size_t phase = 0;
		for( ; f + DecayBlock <= boundCount; f += DecayBlock ) {
			float move[DecayBlock];
			std::copy_n( repeatedMoves.data() + phase, DecayBlock, move );
			for( size_t b = 0; b < DecayBlock; b++ ) {
				// A centre that moved by m can have come nearer by m at most: a bound of 5 after a
				// move of 2 becomes 3, and after a move of 6 becomes 0, as no distance is
				// negative.
				lower[f + b] = std::max( lower[f + b] - move[b], 0.f );
			}
			// With k = 3 the block at f = 16 starts at phase 16 % 3 = 1, the centre that lower[16]
			// belongs to.
			phase = ( phase + DecayBlock ) % k;
		}
		for( ; f < boundCount; f++ ) {
			lower[f] = std::max( lower[f] - moves[f % k], 0.f );
		}
		double inertia = 0;
		for( int i = 0; i < n; i++ ) {
			const int assigned = assignments[static_cast<size_t>( i )];
			// The element's own centre may have gone away by its whole move, so the upper bound
			// grows by it. The exact distance computed for the inertia is not used to tighten it.
			upperBounds[static_cast<size_t>( i )] += moves[static_cast<size_t>( assigned )];
			inertia += SquaredDistance( i, assigned );
		}
		if( std::abs( inertia - previousInertia ) <= tolerance ) {
			converged = true;
			break;
		}
		previousInertia = inertia;
		if( log != nullptr ) {
			*log << "Step " << iteration << "Itertia: " << inertia << "\n";
		}
	}
	FillResult( result );
	return converged;
}

void CElkanKMeansClustering::Initialize()
{
	matrix = data->GetMatrix();
	const int n = matrix.Height;
	const size_t k = static_cast<size_t>( clusterCount );
	assignments.assign( static_cast<size_t>( n ), 0 );
	upperBounds.assign( static_cast<size_t>( n ), FLT_MAX );
	lowerBounds.assign( k * static_cast<size_t>( n ), 0.f );
	centerDistances.assign( k * k, FLT_MAX );
	halfDistances.assign( k, FLT_MAX );
	moves.assign( k, 0.f );
	repeatedMoves.assign( k + DecayBlock, 0.f );
	changed.assign( k, 1 );

	// Initial centres: elements evenly spaced through the data, repeating when
	// there are more clusters than elements.
	const int step = std::max( n / clusterCount, 1 );
	clusters.clear();
	for( int c = 0; c < clusterCount; c++ ) {
		const CFloatVector mean( matrix.Width, matrix.GetRow( static_cast<int>( static_cast<int64_t>( c ) * step % n ) ) );
		CClusterCenter center( mean );
		center.Norm = Image::ClusterCenterDistance( mean.GetDesc(), mean.GetDesc() );
		center.Weight = 0;
		clusters.emplace_back( new CCommonCluster( center, ClusterParams ) );
	}
	CopyMeans();
}

void CElkanKMeansClustering::UpdateCenterDistances()
{
	const size_t k = static_cast<size_t>( clusterCount );
	// With one cluster there is no pair, the value stays FLT_MAX and the elements stay in cluster
	// 0.
	std::fill( halfDistances.begin(), halfDistances.end(), FLT_MAX );
	for( size_t i = 0; i < k; i++ ) {
		centerDistances[i * k + i] = FLT_MAX;
		for( size_t j = i + 1; j < k; j++ ) {
			distanceCount++;
			const float d = Root( clusters[i]->CalcDistance( *clusters[j], DF_Euclid ) );
			centerDistances[i * k + j] = d;
			centerDistances[j * k + i] = d;
			halfDistances[i] = std::min( halfDistances[i], d / 2 );
			halfDistances[j] = std::min( halfDistances[j], d / 2 );
		}
	}
}

void CElkanKMeansClustering::AssignElements()
{
	const int n = matrix.Height;
	const size_t k = static_cast<size_t>( clusterCount );
	TWK_ASSERT( assignments.size() == static_cast<size_t>( n ) && upperBounds.size() == static_cast<size_t>( n ) );
	TWK_ASSERT( lowerBounds.size() == k * static_cast<size_t>( n ) );
	for( int i = 0; i < n; i++ ) {
		int& assigned = assignments[static_cast<size_t>( i )];
		float& upper = upperBounds[static_cast<size_t>( i )];
		// Lower bounds of element i: one every n floats.
		float* lower = lowerBounds.data() + static_cast<size_t>( i ) * k;
		// Nothing is nearer than half the distance to the nearest other centre.
		if( halfDistances[static_cast<size_t>( assigned )] >= upper ) {
			continue;
		}
		bool tight = false;
		for( int j = 0; j < clusterCount; j++ ) {
			if( j == assigned ) {
				continue;
			}
			const float halfToJ = 0.5f * centerDistances[static_cast<size_t>( assigned ) * k + static_cast<size_t>( j )];
			// Centre j cannot be strictly nearer when the upper bound is within its lower bound or
			// within half the distance between the two centres. With centres 10 apart, an element
			// at most 5 from its own is at least 5 from j.
			if( !( upper > lower[j] && upper > halfToJ ) ) {
				continue;
			}
			if( !tight ) {
				// The upper bound may be loose after the moves, so it is made exact once per
				// element, and only when some centre passes the first test. The test is then
				// repeated with the exact value.
				upper = Root( SquaredDistance( i, assigned ) );
				lower[assigned] = upper;
				tight = true;
			}
			const float r = upper;
			if( r > lower[j] || r > halfToJ ) {
				const float toJ = Root( SquaredDistance( i, j ) );
				lower[j] = toJ;
				// Strict, so an element at equal distance stays where it is.
				if( toJ < r ) {
					upper = toJ;
					changed[static_cast<size_t>( assigned )] = 1;
					changed[static_cast<size_t>( j )] = 1;
					// This writes into assignments, so the remaining centres are compared through
					// the new centre's row of centerDistances. The tight flag still holds, since
					// upper is now the computed distance to j.
					assigned = j;
				}
			}
		}
	}
}

void CElkanKMeansClustering::UpdateCenters()
{
	// A cluster whose elements are those of the last update would get the
	// same centre again: it stays as it is and does not move.
	const int n = matrix.Height;
	Twk::CArray<CFloatVector> previousMeans( clusters.size() );
	for( size_t c = 0; c < clusters.size(); c++ ) {
		moves[c] = 0;
		if( changed[c] != 0 ) {
			// Saved before Reset, as the move below is measured from the old mean.
			previousMeans[c] = clusters[c]->GetCenter().Mean;
			clusters[c]->Reset();
		}
	}
	for( int i = 0; i < n; i++ ) {
		const size_t c = static_cast<size_t>( assignments[static_cast<size_t>( i )] );
		if( changed[c] != 0 ) {
			clusters[c]->Add( i, matrix.GetRow( i ), data->GetVectorWeight( i ) );
		}
	}
	for( size_t c = 0; c < clusters.size(); c++ ) {
		if( changed[c] == 0 ) {
			continue;
		}
		// A cluster that lost all its elements has nothing to average, so its centre is not
		// recalculated.
		if( !clusters[c]->IsEmpty() ) {
			clusters[c]->RecalcCenter();
		}
		distanceCount++;
		moves[c] = Root( clusters[c]->CalcDistance( previousMeans[c].GetDesc(), DF_Euclid ) );
		changed[c] = 0;
	}
	CopyMeans();
}

void CElkanKMeansClustering::FillResult( CClusteringResult& result ) const
{
	// Non-empty clusters are numbered in order; empty ones close ranks.
	Twk::CArray<int> sizes( clusters.size(), 0 );
	for( const int assigned : assignments ) {
		sizes[static_cast<size_t>( assigned )]++;
	}
	// Sizes 3, 0, 2 give the numbers 0, -1, 1: ClusterCount stays 3 while Clusters holds two
	// centres. The -1 never reaches Data, as no element is assigned to an empty cluster.
	Twk::CArray<int> numbers( clusters.size(), -1 );
	result.ClusterCount = clusterCount;
	result.Clusters.clear();
	for( size_t c = 0; c < clusters.size(); c++ ) {
		if( sizes[c] > 0 ) {
			numbers[c] = static_cast<int>( result.Clusters.size() );
			result.Clusters.push_back( clusters[c]->GetCenter() );
		}
	}
	TWK_ASSERT( !result.Clusters.empty() );
	result.Data.resize( assignments.size() );
	for( size_t i = 0; i < assignments.size(); i++ ) {
		result.Data[i] = numbers[static_cast<size_t>( assignments[i] )];
	}
}

} // namespace Orlix
