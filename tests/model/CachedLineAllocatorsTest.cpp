// The cached line allocators: chunk and page layouts with their charges,
// reuse and compaction of raster blocks, the pool of released raster chunks
// and its bound, packing and whole-page release of black-white lines, and
// misuse refused.
#include "image/model/CachedLineAllocators.h"
#include "image/module/ImageMemory.h"
#include "image/module/Module.h"
#include "tests/support/MemorySupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace Image;

namespace {

int64_t Used()
{
	return GarbageCollector::GetUsedMemory();
}

TEST( CachedRasterLinesAllocatorTest, ChunksOfEightAreTakenAndChargedWhole )
{
	const int64_t usedAtStart = Used();
	const int64_t heapAtStart = CachedLinesHeap().AllocatedSize();
	{
		CCachedRasterLinesAllocator allocator( 48 );
		EXPECT_EQ( allocator.ChunkCharge(), 8 * 48 + 144 );
		std::set<uint8_t*> rows;
		for( int index = 0; index < 8; index++ ) {
			auto* row = static_cast<uint8_t*>( allocator.Alloc() );
			EXPECT_EQ( reinterpret_cast<uintptr_t>( row ) % 16, 0u );
			rows.insert( row );
		}
		EXPECT_EQ( allocator.ChunkCount(), 1 );
		EXPECT_EQ( Used() - usedAtStart, 8 * 48 + 144 );
		// The heap block leaves room to align the chunk.
		EXPECT_EQ( CachedLinesHeap().AllocatedSize() - heapAtStart, 8 * 48 + 160 );
		// Blocks are one row and one header apart.
		EXPECT_EQ( *rows.rbegin() - *rows.begin(), 7 * ( 48 + 16 ) );

		// The ninth row takes a second chunk.
		rows.insert( static_cast<uint8_t*>( allocator.Alloc() ) );
		EXPECT_EQ( rows.size(), 9u );
		EXPECT_EQ( allocator.ChunkCount(), 2 );
		EXPECT_EQ( allocator.FreeBlockCount(), 7 );
		EXPECT_EQ( Used() - usedAtStart, 2 * ( 8 * 48 + 144 ) );
		EXPECT_EQ( allocator.GetMemorySize(), 2 * 8 * 48 );
	}
	EXPECT_EQ( Used(), usedAtStart );
	EXPECT_EQ( CachedLinesHeap().AllocatedSize(), heapAtStart );
}

TEST( CachedRasterLinesAllocatorTest, CompactGivesBackOnlyWhollyFreeChunksAndFillsTheFullestFirst )
{
	const int64_t usedAtStart = Used();
	CCachedRasterLinesAllocator allocator( 16 );
	std::vector<void*> first;
	std::vector<void*> second;
	for( int index = 0; index < 8; index++ ) {
		first.push_back( allocator.Alloc() );
	}
	for( int index = 0; index < 8; index++ ) {
		second.push_back( allocator.Alloc() );
	}
	// Seven rows of the first chunk free: nothing goes back.
	for( int index = 0; index < 7; index++ ) {
		allocator.Free( first[static_cast<size_t>( index )] );
	}
	EXPECT_EQ( allocator.Compact(), 0 );
	EXPECT_EQ( allocator.ChunkCount(), 2 );
	// Two rows of the second chunk free: the next rows go there, the fuller one.
	allocator.Free( second[2] );
	allocator.Free( second[5] );
	allocator.Compact();
	EXPECT_EQ( allocator.Alloc(), second[2] );
	EXPECT_EQ( allocator.Alloc(), second[5] );
	EXPECT_EQ( allocator.Alloc(), first[0] );
	allocator.Free( first[0] );
	// The last row of the first chunk: the whole chunk goes back.
	allocator.Free( first[7] );
	EXPECT_EQ( allocator.Compact(), 8 * 16 + 144 );
	EXPECT_EQ( allocator.ChunkCount(), 1 );
	EXPECT_EQ( allocator.FreeBlockCount(), 0 );
	EXPECT_EQ( Used() - usedAtStart, 8 * 16 + 144 );
	allocator.FreeAll();
	EXPECT_EQ( Used(), usedAtStart );
	EXPECT_EQ( allocator.ChunkCount(), 0 );
}

// Heap bytes of one chunk of rows of blockSize bytes.
int64_t ChunkHeapBytes( int blockSize )
{
	return 8 * int64_t{ blockSize } + 144 + 16;
}

TEST( CachedRasterLinesAllocatorTest, ReleasedChunksServeTheNextAllocatorOfTheirSizeOutsideTheAccount )
{
	ReleasePooledRasterChunks();
	const int64_t usedAtStart = Used();
	const int64_t heapAtStart = CachedLinesHeap().AllocatedSize();
	uintptr_t firstRow = 0;
	{
		CCachedRasterLinesAllocator allocator( 4096 );
		firstRow = reinterpret_cast<uintptr_t>( allocator.Alloc() );
		allocator.Alloc();
	}
	// The chunk left the account; the pool holds its heap block.
	EXPECT_EQ( Used(), usedAtStart );
	EXPECT_EQ( PooledRasterChunkBytes(), ChunkHeapBytes( 4096 ) );
	EXPECT_EQ( CachedLinesHeap().AllocatedSize() - heapAtStart, ChunkHeapBytes( 4096 ) );
	{
		// Another size takes fresh memory; the same size takes the pooled chunk, charged again.
		CCachedRasterLinesAllocator other( 4112 );
		other.Alloc();
		EXPECT_EQ( PooledRasterChunkBytes(), ChunkHeapBytes( 4096 ) );
		CCachedRasterLinesAllocator same( 4096 );
		EXPECT_EQ( reinterpret_cast<uintptr_t>( same.Alloc() ), firstRow );
		EXPECT_EQ( PooledRasterChunkBytes(), 0 );
		EXPECT_EQ( Used() - usedAtStart, same.ChunkCharge() + other.ChunkCharge() );
		EXPECT_EQ( same.FreeBlockCount(), 7 );
		// A compaction's wholly free chunk goes to the pool too.
		CCachedRasterLinesAllocator compacted( 4096 );
		compacted.Free( compacted.Alloc() );
		EXPECT_EQ( compacted.Compact(), compacted.ChunkCharge() );
		EXPECT_EQ( PooledRasterChunkBytes(), ChunkHeapBytes( 4096 ) );
	}
	EXPECT_EQ( Used(), usedAtStart );
	EXPECT_EQ( PooledRasterChunkBytes(), 2 * ChunkHeapBytes( 4096 ) + ChunkHeapBytes( 4112 ) );
	ReleasePooledRasterChunks();
	EXPECT_EQ( PooledRasterChunkBytes(), 0 );
	EXPECT_EQ( CachedLinesHeap().AllocatedSize(), heapAtStart );
}

TEST( CachedRasterLinesAllocatorTest, ThePoolKeepsOnlyTheHeadroomUnderTheMemoryLimit )
{
	ReleasePooledRasterChunks();
	const int64_t heapAtStart = CachedLinesHeap().AllocatedSize();
	{
		// Room for one and a half chunks above the use.
		TestSupport::CLimitScope limit( Used() + ChunkHeapBytes( 4096 ) * 3 / 2 );
		{
			CCachedRasterLinesAllocator allocator( 4096 );
			for( int index = 0; index < 16; index++ ) {
				allocator.Alloc();
			}
			EXPECT_EQ( allocator.ChunkCount(), 2 );
		}
		EXPECT_EQ( PooledRasterChunkBytes(), ChunkHeapBytes( 4096 ) );
		// A fresh chunk takes its room from the pool.
		CCachedRasterLinesAllocator other( 4112 );
		other.Alloc();
		EXPECT_EQ( PooledRasterChunkBytes(), 0 );
		EXPECT_EQ( CachedLinesHeap().AllocatedSize() - heapAtStart, ChunkHeapBytes( 4112 ) );
	}
	// Nothing is kept without headroom.
	{
		TestSupport::CLimitScope limit( 1 );
		CCachedRasterLinesAllocator allocator( 4096 );
		allocator.Alloc();
	}
	EXPECT_EQ( PooledRasterChunkBytes(), 0 );
	EXPECT_EQ( CachedLinesHeap().AllocatedSize(), heapAtStart );
}

TEST( CachedRasterLinesAllocatorTest, MisuseIsRefused )
{
	EXPECT_INTERNAL_ERROR( CCachedRasterLinesAllocator( 24 ) );
	EXPECT_INTERNAL_ERROR( CCachedRasterLinesAllocator( 0 ) );
	CCachedRasterLinesAllocator allocator( 32 );
	auto* row = static_cast<uint8_t*>( allocator.Alloc() );
	auto* next = static_cast<uint8_t*>( allocator.Alloc() );
	EXPECT_INTERNAL_ERROR( allocator.Free( row + 16 ) );
	EXPECT_INTERNAL_ERROR( allocator.Free( nullptr ) );
	allocator.Free( row );
	EXPECT_INTERNAL_ERROR( allocator.Free( row ) );
	EXPECT_EQ( allocator.FreeBlockCount(), 7 );
	allocator.Free( next );
}

TEST( CachedRleLinesAllocatorTest, LinesArePackedWithTheirPageAddressAndShrunkAtCommit )
{
	const int64_t usedAtStart = Used();
	{
		CCachedRLELinesAllocator allocator( 6 );
		EXPECT_EQ( allocator.PageCharge(), 32 * 6 + 80 );
		CRleStroke* line = allocator.OpenLine( 6 );
		EXPECT_EQ( Used() - usedAtStart, 32 * 6 + 80 );
		EXPECT_TRUE( allocator.IsLineOpen() );
		line[0] = RleTerminator;
		allocator.CommitLine( line, line + 1 );
		// A line of only its terminator takes 12 bytes.
		CRleStroke* next = allocator.OpenLine( 6 );
		EXPECT_EQ( reinterpret_cast<uint8_t*>( next ) - reinterpret_cast<uint8_t*>( line ), 12 );
		allocator.CommitLine( next, next + 6 );
		EXPECT_EQ( allocator.PageCount(), 1 );
		EXPECT_EQ( allocator.GetMemorySize(), 32 * 8 );
	}
	EXPECT_EQ( Used(), usedAtStart );
}

TEST( CachedRleLinesAllocatorTest, APageHoldsEightLongestLines )
{
	CCachedRLELinesAllocator allocator( 6 );
	for( int index = 0; index < 8; index++ ) {
		CRleStroke* line = allocator.OpenLine( 6 );
		allocator.CommitLine( line, line + 6 );
	}
	EXPECT_EQ( allocator.PageCount(), 1 );
	CRleStroke* ninth = allocator.OpenLine( 1 );
	EXPECT_EQ( allocator.PageCount(), 2 );
	allocator.CommitLine( ninth, ninth + 1 );
}

TEST( CachedRleLinesAllocatorTest, PagesGoOnlyWhenAllTheirLinesAreFreedAtOnce )
{
	const int64_t usedAtStart = Used();
	CCachedRLELinesAllocator allocator( 2 );
	// Pages of 8 lines of 2 strokes: rows 0-7 on the first, 8-9 on the second.
	std::vector<CRleStroke*> lines( 12, nullptr );
	for( int y = 0; y < 10; y++ ) {
		lines[static_cast<size_t>( y )] = allocator.OpenLine( 2 );
		allocator.CommitLine( lines[static_cast<size_t>( y )], lines[static_cast<size_t>( y )] + 2 );
	}
	ASSERT_EQ( allocator.PageCount(), 2 );
	const std::vector<CRleStroke*> kept = lines;

	// Some of a page's lines: nothing goes, the rows stay; absent rows leave the set.
	Twk::CDynamicBitSet rows( 12 );
	for( size_t y : { 1, 2, 9, 11 } ) {
		rows.Set( y );
	}
	EXPECT_EQ( allocator.FreeLines( rows, lines.data() ), 0 );
	EXPECT_EQ( lines, kept );
	EXPECT_FALSE( rows.Has( 11 ) );

	// Every line of the second page and some of the first.
	rows.ResetAll();
	for( size_t y : { 3, 8, 9 } ) {
		rows.Set( y );
	}
	EXPECT_EQ( allocator.FreeLines( rows, lines.data() ), 32 * 2 + 80 );
	EXPECT_EQ( lines[8], nullptr );
	EXPECT_EQ( lines[9], nullptr );
	EXPECT_EQ( lines[3], kept[3] );
	EXPECT_EQ( allocator.PageCount(), 1 );

	// The page of an open line stays while the line is open.
	allocator.OpenLine( 2 );
	EXPECT_EQ( allocator.PageCount(), 2 );
	rows.ResetAll();
	EXPECT_EQ( allocator.FreeLines( rows, lines.data() ), 0 );
	EXPECT_EQ( allocator.PageCount(), 2 );
	allocator.CancelLine();
	// Cancelled, the page holds no line and goes at the next release.
	EXPECT_EQ( allocator.FreeLines( rows, lines.data() ), 32 * 2 + 80 );

	rows.ResetAll();
	for( size_t y = 0; y < 8; y++ ) {
		rows.Set( y );
	}
	EXPECT_EQ( allocator.FreeLines( rows, lines.data() ), 32 * 2 + 80 );
	EXPECT_EQ( allocator.PageCount(), 0 );
	EXPECT_EQ( Used(), usedAtStart );
}

TEST( CachedRleLinesAllocatorTest, MisuseIsRefused )
{
	EXPECT_INTERNAL_ERROR( CCachedRLELinesAllocator( 0 ) );
	EXPECT_INTERNAL_ERROR( CCachedRLELinesAllocator( 16385 ) );
	CCachedRLELinesAllocator allocator( 4 );
	EXPECT_INTERNAL_ERROR( allocator.OpenLine( 0 ) );
	EXPECT_INTERNAL_ERROR( allocator.OpenLine( 5 ) );
	EXPECT_INTERNAL_ERROR( allocator.CancelLine() );
	CRleStroke* line = allocator.OpenLine( 4 );
	EXPECT_INTERNAL_ERROR( allocator.OpenLine( 1 ) );
	EXPECT_INTERNAL_ERROR( allocator.CommitLine( line + 1, line + 2 ) );
	EXPECT_INTERNAL_ERROR( allocator.CommitLine( line, line ) );
	EXPECT_INTERNAL_ERROR( allocator.CommitLine( line, line + 1000 ) );
	allocator.CommitLine( line, line + 4 );
	EXPECT_INTERNAL_ERROR( allocator.CommitLine( line, line + 4 ) );
}

} // namespace
