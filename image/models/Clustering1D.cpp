/*
 * Groups numbers by running k-means for each cluster count in a range and keeping the converged
 * result with the smallest summed dispersion. Clusterize sets the range, calls FindBestClustering
 * and distributes the input values by the cluster number found for each.
 */
#include "image/models/Clustering1D.h"

#include "platform/ml/ClusteringData.h"
#include "platform/ml/ElkanKMeans.h"

#include <cfloat>

namespace Image {

namespace {

constexpr int IterationsCap = 100;
constexpr double Tolerance = 2.220446049250313e-16;

} // namespace

void Clustering1D::Clusterize( const Twk::CArray<double>& values, Twk::CArray<Twk::CArray<double>>& groups )
{
	TWK_ASSERT( !values.empty() && groups.empty() );
	minClusterCount = 1;
	maxClusterCount = 5;
	Orlix::CClusteringResult result;
	FindBestClustering( values, result );
	if( result.ClusterCount > 1 ) {
		groups.resize( static_cast<size_t>( result.ClusterCount ) );
		for( size_t i = 0; i < values.size(); i++ ) {
			// Data holds a cluster number for each value by input position, so the groups receive
			// the original doubles in input order.
			groups[static_cast<size_t>( result.Data[i] )].push_back( values[i] );
		}
	} else {
		groups.push_back( values );
	}
	TWK_ASSERT( !groups.empty() );
}

void Clustering1D::FindBestClustering( const Twk::CArray<double>& values, Orlix::CClusteringResult& result ) const
{
	TWK_ASSERT( !values.empty() );
	Orlix::CSparseFloatMatrix matrix( 1 );
	for( const double value : values ) {
		// Clustering works in single precision: doubles that round to the same float become the
		// same point.
		const float coordinate = static_cast<float>( value );
		matrix.AddRow( Orlix::CFloatVectorDesc{ 1, nullptr, &coordinate } );
	}
	const Twk::CPtr<CClusteringData> data( new CClusteringData( std::move( matrix ) ) );
	// Three values allow 3 iterations, a thousand values 100.
	const int iterations = static_cast<int>( std::min<size_t>( values.size(), IterationsCap ) );
	double best = DBL_MAX;
	for( int k = minClusterCount; k <= maxClusterCount; k++ ) {
		Orlix::CElkanKMeansClustering kMeans( k, iterations, Tolerance );
		Orlix::CClusteringResult candidate;
		if( !kMeans.Clusterize( data.Ptr(), candidate ) ) {
			continue;
		}
		TWK_ASSERT( candidate.ClusterCount >= 1 );
		double total = 0;
		for( const Orlix::CClusterCenter& center : candidate.Clusters ) {
			TWK_ASSERT( center.Disp.Size() == 1 );
			total += center.Disp[0];
		}
		// The strict comparison keeps the earlier, smaller cluster count on a tie.
		if( total < best ) {
			best = total;
			result = std::move( candidate );
		}
	}
}

} // namespace Image
