/*
 * Gives the plain dot product of two vectors, not their distance.
 */
#include "platform/ml/ClusteringData.h"

namespace Image {

double ClusterCenterDistance( const Orlix::CFloatVectorDesc& first, const Orlix::CFloatVectorDesc& second )
{
	return Orlix::DotProduct( first, second );
}

} // namespace Image
