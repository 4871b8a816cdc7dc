// The line allocators of the cached images: fixed-size row blocks in chunks
// of eight for gray and RGB rows, and stroke lines packed on pages for
// black-white rows. Chunks and pages come from the module's cached-lines heap
// and are accounted with the garbage collector; single rows are not.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

// Row blocks of one size (the image's stride, a multiple of 16) taken from
// chunks of 8 blocks. A chunk starts at a multiple of 16 in its heap block:
//   0             free mask, bit i set while block i is free (1 byte)
//   8             the heap block's address, to give it back (8 bytes)
//   16 + i x (size + 16)  block i's header: the chunk's start (8 bytes)
//   32 + i x (size + 16)  block i's row, size bytes
// A chunk occupies 8 x size + 144 bytes, which the account is charged; the
// heap block is 16 bytes longer to leave room for the alignment.
// Chunks given back leave the account as before but, from 4 KiB on, wait in
// a process-wide pool for the next allocator of their size, so that a result
// made again of the same size writes to memory already mapped. The pool keeps
// a chunk only while its bytes and the used memory stay within the memory
// limit (and below 256 MiB); a fresh chunk first takes its room from it.
// One owner, one thread, no lock; the pool is shared and locked.
class CCachedRasterLinesAllocator {
public:
	static constexpr int BlocksPerChunk = 8;

	explicit CCachedRasterLinesAllocator( int blockSize );
	// Gives every chunk back (accounted).
	~CCachedRasterLinesAllocator();
	CCachedRasterLinesAllocator( const CCachedRasterLinesAllocator& ) = delete;
	CCachedRasterLinesAllocator& operator=( const CCachedRasterLinesAllocator& ) = delete;

	// A row of BlockSize bytes, 16-aligned: the lowest free block of the first
	// chunk with one, searching from where the last was found; a new chunk
	// (accounted) when every chunk is full.
	void* Alloc();
	// Marks the row's block free; its memory stays in its chunk. A pointer
	// that is no block, or a block already free, is an internal error.
	void Free( void* row );
	// Orders the chunks fullest first (new rows then fill them first) and
	// gives back every wholly free chunk at the end; returns the bytes that
	// left the account.
	int64_t Compact();
	// Gives every chunk back (accounted), whatever its rows.
	void FreeAll();

	int BlockSize() const { return blockSize; }
	int ChunkCount() const { return static_cast<int>( chunks.size() ); }
	int FreeBlockCount() const { return freeBlocks; }
	// What a cached raster image reports: chunks x 8 x block size.
	int64_t GetMemorySize() const;
	// Bytes one chunk is charged: 8 x block size + 144.
	int64_t ChunkCharge() const;

private:
	Twk::CArray<uint8_t*> chunks;
	int blockSize;
	int searchStart = 0;
	int freeBlocks = 0;

	// Gives the last count chunks back (accounted); returns their charge.
	int64_t ReleaseLastChunks( size_t count );
};

// The bytes of the raster chunks pooled for reuse, and their release to the heap.
int64_t PooledRasterChunkBytes();
void ReleasePooledRasterChunks();

// Black-white lines packed end to end on pages. A page of 32 x capacity + 80
// bytes (the account's charge) holds a header of four 32-bit values (data
// capacity 32 x (capacity + 2), bytes used, lines stored, a scratch count) and
// then records: the page's address (8 bytes) and the line's strokes,
// terminator included. A page holds 8 lines of the greatest length; a line
// takes 8 bytes plus its real strokes. Pages leave only whole, when every line
// on them is freed at once. One line is open at a time, on the last page.
// One owner, one thread, no lock.
class CCachedRLELinesAllocator {
public:
	// capacity = (width + 3) / 2 strokes, the longest line of the width.
	explicit CCachedRLELinesAllocator( int lineCapacity );
	// Gives every page back (accounted).
	~CCachedRLELinesAllocator();
	CCachedRLELinesAllocator( const CCachedRLELinesAllocator& ) = delete;
	CCachedRLELinesAllocator& operator=( const CCachedRLELinesAllocator& ) = delete;

	// Room for up to strokes strokes (1 to the capacity) at the end of the
	// last page, or of a new page (accounted) when it has less; the line is
	// then open. Internal error while a line is open.
	CRleStroke* OpenLine( int strokes );
	// Closes the open line at end, one past its terminator, keeping only the
	// strokes written (at least one).
	void CommitLine( CRleStroke* begin, CRleStroke* end );
	// Drops the open line (a fetch that failed before its commit); the room
	// is used again by the next line.
	void CancelLine();
	bool IsLineOpen() const { return open; }

	// rows: the rows to free (rows.Size() lines, the table's size); lines: the
	// image's line table. Rows whose entry is null leave the set. A row's
	// entry becomes null only when every line on its page is in the set; such
	// pages go back to the heap. Returns the bytes that left the account.
	int64_t FreeLines( Twk::CDynamicBitSet& rows, CRleStroke** lines );
	// Gives every page back (accounted), whatever its lines.
	void FreeAll();

	int LineCapacity() const { return lineCapacity; }
	int PageCount() const { return static_cast<int>( pages.size() ); }
	// What a cached black-white image reports: the pages' data capacities.
	int64_t GetMemorySize() const;
	// Bytes one page is charged: 32 x capacity + 80.
	int64_t PageCharge() const;

private:
	Twk::CArray<uint8_t*> pages;
	bool open = false;
	int lineCapacity;

	int64_t ReleasePage( size_t index );
	uint8_t* OpenPosition() const;
};

} // namespace Image
