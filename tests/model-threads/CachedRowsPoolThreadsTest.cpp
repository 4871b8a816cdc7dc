// Raster line allocators on several threads at once, passing released
// chunks to one another through the shared pool: every row a thread holds is
// its own, and the account and the pool end as they started.
#include "image/model/CachedLineAllocators.h"
#include "image/module/ImageMemory.h"
#include "image/module/Module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace Image;

namespace {

TEST( CachedRowsPoolThreadsTest, ThreadsShareThePoolWithoutSharingRows )
{
	ReleasePooledRasterChunks();
	const int64_t usedAtStart = GarbageCollector::GetUsedMemory();
	const int64_t heapAtStart = CachedLinesHeap().AllocatedSize();
	constexpr int Threads = 4;
	constexpr int Rounds = 60;
	constexpr int BlockSizes[] = { 4096, 8192 };
	std::vector<int> faults( Threads, 0 );
	std::vector<std::thread> threads;
	for( int t = 0; t < Threads; t++ ) {
		threads.emplace_back( [t, &faults, &BlockSizes] {
			for( int round = 0; round < Rounds; round++ ) {
				const int blockSize = BlockSizes[( t + round ) % 2];
				CCachedRasterLinesAllocator allocator( blockSize );
				std::vector<uint8_t*> rows;
				for( int index = 0; index < 8 + ( round % 3 ) * 8; index++ ) {
					rows.push_back( static_cast<uint8_t*>( allocator.Alloc() ) );
					std::memset( rows.back(), ( t * 31 + index ) & 0xFF, static_cast<size_t>( blockSize ) );
				}
				std::this_thread::yield();
				for( size_t index = 0; index < rows.size(); index++ ) {
					const uint8_t expected = static_cast<uint8_t>( ( t * 31 + static_cast<int>( index ) ) & 0xFF );
					if( rows[index][0] != expected || rows[index][blockSize - 1] != expected ) {
						faults[static_cast<size_t>( t )]++;
					}
				}
				// Half the rounds give their chunks back through a compaction.
				if( round % 2 == 0 ) {
					for( uint8_t* row : rows ) {
						allocator.Free( row );
					}
					allocator.Compact();
				}
			}
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( faults, std::vector<int>( Threads, 0 ) );
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedAtStart );
	EXPECT_GT( PooledRasterChunkBytes(), 0 );
	ReleasePooledRasterChunks();
	EXPECT_EQ( PooledRasterChunkBytes(), 0 );
	EXPECT_EQ( CachedLinesHeap().AllocatedSize(), heapAtStart );
}

} // namespace
