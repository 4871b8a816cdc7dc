/*
 * Clusters the elements in a single pass and then removes clusters that ended too small.
 * Clusterize places each element with the help of Nearest and recalculates the centre at once, so
 * the result depends on the order of the elements. A second stage uses Nearest again to spread the
 * elements of small clusters over those that stay.
 */
#include "platform/ml/FirstComeClustering.h"

#include "framework/Errors.h"

#include <limits>

namespace Orlix {

CFirstComeClustering::CFirstComeClustering( const CParam& param ) : param( param )
{
	if( param.MaxClusterCount < 1 ) {
		TWK_INTERNAL_ERROR( "no cluster allowed" );
	}
}

namespace {

// The nearest of the clusters, or -1 when there is none.
int Nearest( const Twk::CArray<Twk::CPtr<CCommonCluster>>& clusters, const CFloatVectorDesc& element, TDistanceFunc func, double& distance )
{
	int nearest = -1;
	distance = std::numeric_limits<double>::infinity();
	for( size_t k = 0; k < clusters.size(); k++ ) {
		const double d = clusters[k]->CalcDistance( element, func );
		// The strict comparison gives ties to the cluster that comes first in the list.
		if( d < distance ) {
			distance = d;
			nearest = static_cast<int>( k );
		}
	}
	return nearest;
}

} // namespace

bool CFirstComeClustering::Clusterize( IClusteringData* data, CClusteringResult& result )
{
	if( data == nullptr || data->GetVectorCount() < 1 ) {
		TWK_INTERNAL_ERROR( "no elements to cluster" );
	}
	const CFloatMatrixDesc matrix = data->GetMatrix();
	const int count = data->GetVectorCount();
	const int width = data->GetFeaturesCount();
	const CCommonCluster::CParams clusterParams{ param.MinVectorCountForVariance, param.DefaultVariance };
	Twk::CArray<Twk::CPtr<CCommonCluster>> clusters;
	for( int i = 0; i < count; i++ ) {
		const CFloatVectorDesc element = matrix.GetRow( i );
		double distance = 0;
		int nearest = Nearest( clusters, element, param.DistanceFunc, distance );
		// A distance equal to the threshold still joins. DF_Euclid gives squared distances, as the
		// k-means takes their root, so under it a Threshold of 4 reaches elements up to 2 away.
		// Once MaxClusterCount is reached, an element joins its nearest cluster however far it
		// lies.
		if( nearest < 0 || ( distance > param.Threshold && static_cast<int>( clusters.size() ) < param.MaxClusterCount ) ) {
			clusters.push_back( Twk::CPtr<CCommonCluster>( new CCommonCluster( CClusterCenter( CFloatVector( width, element ) ), clusterParams ) ) );
			nearest = static_cast<int>( clusters.size() ) - 1;
		}
		clusters[static_cast<size_t>( nearest )]->Add( i, element, data->GetVectorWeight( i ) );
		clusters[static_cast<size_t>( nearest )]->RecalcCenter();
	}

	// Small clusters dissolved into the nearest of the rest, when any is left.
	const double minSize = param.MinClusterSizeRatio * count;
	Twk::CArray<Twk::CPtr<CCommonCluster>> kept;
	Twk::CArray<Twk::CPtr<CCommonCluster>> dissolved;
	for( const Twk::CPtr<CCommonCluster>& cluster : clusters ) {
		( cluster->GetElementsCount() < minSize ? dissolved : kept ).push_back( cluster );
	}
	// When every cluster is too small, all are kept and nothing is dissolved.
	if( kept.empty() ) {
		kept.swap( dissolved );
	}
	if( !dissolved.empty() ) {
		// All targets are chosen before any element is added, so the centres do not shift while
		// the choices are made.
		Twk::CArray<Twk::CArray<int>> moved( kept.size() );
		for( const Twk::CPtr<CCommonCluster>& cluster : dissolved ) {
			for( const int i : cluster->GetAllElements() ) {
				double distance = 0;
				moved[static_cast<size_t>( Nearest( kept, matrix.GetRow( i ), param.DistanceFunc, distance ) )].push_back( i );
			}
		}
		for( size_t k = 0; k < kept.size(); k++ ) {
			for( const int i : moved[k] ) {
				kept[k]->Add( i, matrix.GetRow( i ), data->GetVectorWeight( i ) );
			}
			if( !moved[k].empty() ) {
				kept[k]->RecalcCenter();
			}
		}
	}

	result.ClusterCount = static_cast<int>( kept.size() );
	result.Data.assign( static_cast<size_t>( count ), 0 );
	result.Clusters.clear();
	for( size_t k = 0; k < kept.size(); k++ ) {
		for( const int i : kept[k]->GetAllElements() ) {
			result.Data[static_cast<size_t>( i )] = static_cast<int>( k );
		}
		result.Clusters.push_back( kept[k]->GetCenter() );
	}
	return true;
}

} // namespace Orlix
