/*
 * Holds the table of families the program walks through and the thread helper they share for
 * handling scenes.
 */
#include "tools/crop-models/CropModelFamilies.h"
#include "tools/crop-models/FastCropModel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace CropModels {

const std::vector<CModelFamily>& ModelFamilies()
{
	// Built on the first call and kept until exit, so callers may hold pointers to its elements.
	static const std::vector<CModelFamily> families = { CropClassifierFamily(), CropCheckFamily(), FastCropFamily() };
	return families;
}

void ParallelFor( int count, int threads, const std::function<void( int index )>& work )
{
	std::atomic<int> next{ 0 };
	std::mutex lock;
	std::exception_ptr failure;
	const auto run = [&]() {
		for( int i = next++; i < count; i = next++ ) {
			try {
				work( i );
			} catch( ... ) {
				const std::lock_guard<std::mutex> guard( lock );
				if( !failure ) {
					failure = std::current_exception();
				}
				// Workers find no index left and stop after their current call.
				next = count;
			}
		}
	};
	std::vector<std::thread> workers;
	// The calling thread works too: 8 threads and 3 calls start only 2 workers.
	for( int t = 1; t < std::min( threads, count ); t++ ) {
		workers.emplace_back( run );
	}
	run();
	for( std::thread& worker : workers ) {
		worker.join();
	}
	if( failure ) {
		std::rethrow_exception( failure );
	}
}

std::string Percent( double share )
{
	char text[32];
	std::snprintf( text, sizeof( text ), "%.1f%%", 100 * share );
	return text;
}

} // namespace CropModels
