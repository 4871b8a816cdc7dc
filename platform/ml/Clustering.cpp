/*
 * Measures distances to a cluster's centre and recomputes that centre from weighted elements. Add
 * gathers running sums without touching the centre, so distances stay the same while elements are
 * being assigned; RecalcCenter then turns the sums into the new centre. The next pass must start
 * with Reset, or the earlier elements count again.
 */
#include "platform/ml/Clustering.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Orlix {

namespace {

// The squared distance of a vector to a dense point: every coordinate of
// either, absent coordinates 0.
double SquaredDistance( const CFloatVectorDesc& vector, const CFloatVector& point )
{
	double sum = 0;
	const int size = point.Size();
	if( vector.IsDense() ) {
		for( int i = 0; i < std::max( size, vector.Size ); i++ ) {
			const double d = static_cast<double>( i < vector.Size ? vector.Values[i] : 0.f ) - ( i < size ? point[i] : 0.f );
			sum += d * d;
		}
		return sum;
	}
	int next = 0;
	// Walks the sparse entries alongside the coordinates, which needs ascending indexes. With a
	// point of size 3 and entries at 1 and 5, this loop uses up the entry at 1 and leaves the one
	// at 5 to the loop below, which adds its square.
	for( int i = 0; i < size; i++ ) {
		double value = 0;
		if( next < vector.Size && vector.Indexes[next] == i ) {
			value = vector.Values[next++];
		}
		const double d = value - point[i];
		sum += d * d;
	}
	for( ; next < vector.Size; next++ ) {
		if( vector.Indexes[next] >= size ) {
			sum += static_cast<double>( vector.Values[next] ) * vector.Values[next];
		}
	}
	return sum;
}

} // namespace

CClusterCenter::CClusterCenter( const CFloatVector& mean ) :
	Mean( mean ),
	Disp( mean.Size(), 1.f ),
	Norm( DotProduct( mean.GetDesc(), mean.GetDesc() ) )
{
}

CCommonCluster::CCommonCluster( const CClusterCenter& center, const CParams& params ) :
	params( params ),
	center( center )
{
}

double CCommonCluster::CalcDistance( const CFloatVectorDesc& element, TDistanceFunc func ) const
{
	TWK_ASSERT( func == DF_Euclid );
	return SquaredDistance( element, center.Mean );
}

double CCommonCluster::CalcDistance( const CCommonCluster& other, TDistanceFunc func ) const
{
	return CalcDistance( other.center.Mean.GetDesc(), func );
}

void CCommonCluster::Reset()
{
	elements.clear();
	means.clear();
	squareDeviations.clear();
	weightSum = 0;
}

void CCommonCluster::Add( int index, const CFloatVectorDesc& element, double weight )
{
	TWK_ASSERT( weight >= 0 );
	const int size = center.Mean.Size();
	means.resize( static_cast<size_t>( size ), 0.0 );
	squareDeviations.resize( static_cast<size_t>( size ), 0.0 );
	elements.push_back( index );
	// A weightless element is listed but does not move the mean; as the first element it would
	// make the division below 0 / 0.
	if( weight == 0 ) {
		return;
	}
	// West's weighted form of Welford's running mean and squared deviations.
	weightSum += weight;
	const CFloatVector values( size, element );
	// Value 2 of weight 1, then 5 of weight 2: delta is 3, the mean becomes 2 + 2/3 x 3 = 4 and
	// the squared deviations 2 x 3 x (5 - 4) = 6, a variance of 6 / 3 = 2. The last factor needs
	// the mean already updated.
	for( int i = 0; i < size; i++ ) {
		double& mean = means[static_cast<size_t>( i )];
		const double delta = values[i] - mean;
		mean += weight / weightSum * delta;
		squareDeviations[static_cast<size_t>( i )] += weight * delta * ( values[i] - mean );
	}
}

void CCommonCluster::RecalcCenter()
{
	TWK_ASSERT( !elements.empty() && weightSum > 0 );
	// Counts elements, not weight, so weightless ones help to reach the minimum.
	const bool defaultVariance = GetElementsCount() < params.MinElementCountForVariance;
	for( int i = 0; i < center.Mean.Size(); i++ ) {
		center.Mean[i] = static_cast<float>( means[static_cast<size_t>( i )] );
		const double variance = std::max( squareDeviations[static_cast<size_t>( i )] / weightSum, 0.0 );
		center.Disp[i] = static_cast<float>( defaultVariance ? params.DefaultVariance : variance );
	}
	center.Norm = DotProduct( center.Mean.GetDesc(), center.Mean.GetDesc() );
	center.Weight = weightSum;
}

} // namespace Orlix
