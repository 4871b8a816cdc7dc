/*
 * Sizes a thread pool so that the calling thread counts as one of the workers.
 */
#include "image/binarization/PoolThreads.h"

#include <algorithm>
#include <thread>

namespace Image {

int PoolThreadCount( int requested, int pieces )
{
	// The library may report 0 hardware threads when the number is unknown.
	const int hardware = static_cast<int>( std::max( 1u, std::thread::hardware_concurrency() ) );
	return std::max( 0, std::min( { requested, pieces, hardware } ) - 1 );
}

} // namespace Image
