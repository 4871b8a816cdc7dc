#include "image/model/CachedLineAllocators.h"
#include "image/module/ImageMemory.h"
#include "image/module/Module.h"
#include "image/module/SourceCheck.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#define ALLOCATORS_CHECK( condition ) IMAGE_SOURCE_CHECK( "CachedAllocators", condition )

namespace Image {

namespace {

// Chunk layout of the raster allocator.
constexpr size_t ChunkHeapAddressOffset = 8;
constexpr size_t ChunkFirstBlockOffset = 16;
constexpr size_t BlockHeaderSize = 16;
constexpr size_t ChunkAlignment = 16;
constexpr uint8_t WhollyFree = 0xFF;

// Page layout of the black-white allocator.
constexpr size_t PageCapacityOffset = 0;
constexpr size_t PageUsedOffset = 4;
constexpr size_t PageLinesOffset = 8;
constexpr size_t PageScratchOffset = 12;
constexpr size_t PageDataOffset = 16;
constexpr size_t RecordHeaderSize = 8;

template<class T>
T ReadAt( const uint8_t* address )
{
	T value;
	std::memcpy( &value, address, sizeof( T ) );
	return value;
}

template<class T>
void WriteAt( uint8_t* address, T value )
{
	std::memcpy( address, &value, sizeof( T ) );
}

uint32_t PageField( const uint8_t* page, size_t offset )
{
	return ReadAt<uint32_t>( page + offset );
}

void SetPageField( uint8_t* page, size_t offset, uint32_t value )
{
	WriteAt( page + offset, value );
}

// The page that holds a line, from the record's header before its strokes.
uint8_t* PageOfLine( const CRleStroke* line )
{
	return ReadAt<uint8_t*>( reinterpret_cast<const uint8_t*>( line ) - RecordHeaderSize );
}

// Gives accounted memory back; a fault of the account in a destructor is reported.
template<class TRelease>
void ReleaseAllReported( TRelease&& release ) noexcept
{
	try {
		release();
	} catch( const std::exception& e ) {
		Twk::ReportFault( "CachedAllocators", __LINE__, e.what() );
	}
}

// Chunks released by raster allocators, kept for the next allocators of
// their size so that their pages stay mapped and warm. Heap blocks below
// MinPooledBlock go straight back. The pool fills only the account's
// headroom: its bytes and the used memory stay within the memory limit (and
// the pool within MaxPooledBytes); fresh chunks take their room from it.
// Process-wide, locked: allocators on any thread share it.
class CChunkPool {
public:
	static constexpr size_t MinPooledBlock = 4096;
	static constexpr int64_t MaxPooledBytes = int64_t{ 256 } << 20;

	// A pooled heap block of size bytes, or null.
	uint8_t* Take( size_t size )
	{
		std::lock_guard<std::mutex> guard( lock );
		for( CBin& bin : bins ) {
			if( bin.Size == size && !bin.Blocks.empty() ) {
				uint8_t* block = bin.Blocks.back();
				bin.Blocks.pop_back();
				bytes -= static_cast<int64_t>( size );
				return block;
			}
		}
		return nullptr;
	}

	// Keeps heap blocks of size bytes, giving back blocks of other sizes for
	// their room; gives back those that do not fit.
	void Keep( uint8_t* const* blocks, size_t count, size_t size )
	{
		const int64_t room = Room();
		const auto blockBytes = static_cast<int64_t>( size );
		std::lock_guard<std::mutex> guard( lock );
		size_t kept = 0;
		if( size >= MinPooledBlock ) {
			const int64_t wanted = std::min( room, blockBytes * static_cast<int64_t>( count ) );
			for( CBin& bin : bins ) {
				while( bin.Size != size && bytes + wanted > room && !bin.Blocks.empty() ) {
					FreeLast( bin );
				}
			}
			DropEmptyBins();
			while( kept < count && bytes + blockBytes <= room && Push( blocks[kept], size ) ) {
				kept++;
			}
		}
		for( size_t index = kept; index < count; index++ ) {
			CachedLinesHeap().Free( blocks[index] );
		}
	}

	// Gives back pooled blocks until at most room bytes stay.
	void TrimTo( int64_t room )
	{
		std::lock_guard<std::mutex> guard( lock );
		for( CBin& bin : bins ) {
			while( bytes > room && !bin.Blocks.empty() ) {
				FreeLast( bin );
			}
		}
		DropEmptyBins();
	}

	// Gives back every pooled block and the table's own memory.
	void Empty()
	{
		TrimTo( 0 );
		std::lock_guard<std::mutex> guard( lock );
		std::vector<CBin>().swap( bins );
	}

	// The headroom of the account left to the pool.
	static int64_t Room()
	{
		return std::min( MaxPooledBytes, std::max<int64_t>( 0, GarbageCollector::GetMemoryLimit() - GarbageCollector::GetUsedMemory() ) );
	}

	int64_t Bytes() const
	{
		std::lock_guard<std::mutex> guard( lock );
		return bytes;
	}

private:
	struct CBin {
		size_t Size;
		std::vector<uint8_t*> Blocks;
	};

	mutable std::mutex lock;
	std::vector<CBin> bins;
	int64_t bytes = 0;

	bool Push( uint8_t* block, size_t size )
	{
		try {
			auto own = std::find_if( bins.begin(), bins.end(), [size]( const CBin& bin ) { return bin.Size == size; } );
			if( own == bins.end() ) {
				own = bins.insert( bins.end(), CBin{ size, {} } );
			}
			own->Blocks.push_back( block );
		} catch( const std::bad_alloc& ) {
			return false;
		}
		bytes += static_cast<int64_t>( size );
		return true;
	}

	void DropEmptyBins()
	{
		std::erase_if( bins, []( const CBin& bin ) { return bin.Blocks.empty(); } );
	}

	void FreeLast( CBin& bin )
	{
		CachedLinesHeap().Free( bin.Blocks.back() );
		bin.Blocks.pop_back();
		bytes -= static_cast<int64_t>( bin.Size );
	}
};

// Never destroyed, since allocators may give chunks back during exit; it
// lives in static storage, so a module unloaded after its stop leaves no
// heap block behind.
CChunkPool& ChunkPool()
{
	alignas( CChunkPool ) static unsigned char storage[sizeof( CChunkPool )];
	static CChunkPool* const pool = new( storage ) CChunkPool;
	return *pool;
}

} // namespace

int64_t PooledRasterChunkBytes()
{
	return ChunkPool().Bytes();
}

void ReleasePooledRasterChunks()
{
	ChunkPool().Empty();
}

// CCachedRasterLinesAllocator

CCachedRasterLinesAllocator::CCachedRasterLinesAllocator( int blockSize ) :
	blockSize( blockSize )
{
	ALLOCATORS_CHECK( blockSize >= 16 && blockSize % 16 == 0 );
}

CCachedRasterLinesAllocator::~CCachedRasterLinesAllocator()
{
	ReleaseAllReported( [this] { FreeAll(); } );
}

int64_t CCachedRasterLinesAllocator::ChunkCharge() const
{
	return int64_t{ BlocksPerChunk } * blockSize + int64_t{ ChunkFirstBlockOffset } + BlocksPerChunk * int64_t{ BlockHeaderSize };
}

int64_t CCachedRasterLinesAllocator::GetMemorySize() const
{
	return static_cast<int64_t>( chunks.size() ) * BlocksPerChunk * blockSize;
}

void* CCachedRasterLinesAllocator::Alloc()
{
	const size_t blockStep = static_cast<size_t>( blockSize ) + BlockHeaderSize;
	const auto takeBlock = [blockStep]( uint8_t* chunk ) {
		const int index = std::countr_zero( chunk[0] );
		chunk[0] = static_cast<uint8_t>( chunk[0] & ~( 1u << index ) );
		uint8_t* header = chunk + ChunkFirstBlockOffset + static_cast<size_t>( index ) * blockStep;
		WriteAt( header, chunk );
		return static_cast<void*>( header + BlockHeaderSize );
	};
	if( freeBlocks >= 1 ) {
		const int count = ChunkCount();
		for( int step = 0; step < count; step++ ) {
			const int index = ( searchStart + step ) % count;
			if( chunks[static_cast<size_t>( index )][0] != 0 ) {
				searchStart = index;
				freeBlocks--;
				return takeBlock( chunks[static_cast<size_t>( index )] );
			}
		}
	}
	// Room for the chunk first: nothing can fail once its memory is taken.
	if( chunks.size() == chunks.capacity() ) {
		chunks.reserve( std::max<size_t>( 8, 2 * chunks.size() ) );
	}
	const int64_t charge = ChunkCharge();
	const size_t heapSize = static_cast<size_t>( charge ) + ChunkAlignment;
	uint8_t* heapBlock = ChunkPool().Take( heapSize );
	if( heapBlock == nullptr ) {
		// Fresh memory takes its room from the pool first.
		ChunkPool().TrimTo( CChunkPool::Room() - static_cast<int64_t>( heapSize ) );
		heapBlock = static_cast<uint8_t*>( CachedLinesHeap().Allocate( heapSize ) );
	}
	const auto address = reinterpret_cast<uintptr_t>( heapBlock );
	uint8_t* chunk = heapBlock + ( ChunkAlignment - address % ChunkAlignment ) % ChunkAlignment;
	chunk[0] = WhollyFree;
	WriteAt( chunk + ChunkHeapAddressOffset, heapBlock );
	GarbageCollector::AddUsedMemory( charge );
	chunks.push_back( chunk );
	freeBlocks += BlocksPerChunk - 1;
	return takeBlock( chunk );
}

void CCachedRasterLinesAllocator::Free( void* row )
{
	ALLOCATORS_CHECK( row != nullptr );
	auto* block = static_cast<uint8_t*>( row );
	uint8_t* chunk = ReadAt<uint8_t*>( block - BlockHeaderSize );
	const ptrdiff_t offset = block - ( chunk + ChunkFirstBlockOffset + BlockHeaderSize );
	const ptrdiff_t blockStep = blockSize + static_cast<ptrdiff_t>( BlockHeaderSize );
	ALLOCATORS_CHECK( offset >= 0 && offset % blockStep == 0 && offset / blockStep < BlocksPerChunk );
	const auto bit = static_cast<uint8_t>( 1u << ( offset / blockStep ) );
	ALLOCATORS_CHECK( ( chunk[0] & bit ) == 0 );
	chunk[0] |= bit;
	freeBlocks++;
}

int64_t CCachedRasterLinesAllocator::Compact()
{
	std::sort( chunks.begin(), chunks.end(), []( const uint8_t* a, const uint8_t* b ) { return std::popcount( a[0] ) < std::popcount( b[0] ); } );
	searchStart = 0;
	size_t whollyFree = 0;
	while( whollyFree < chunks.size() && chunks[chunks.size() - 1 - whollyFree][0] == WhollyFree ) {
		whollyFree++;
	}
	return ReleaseLastChunks( whollyFree );
}

void CCachedRasterLinesAllocator::FreeAll()
{
	ReleaseLastChunks( chunks.size() );
	freeBlocks = 0;
	searchStart = 0;
}

int64_t CCachedRasterLinesAllocator::ReleaseLastChunks( size_t count )
{
	if( count == 0 ) {
		return 0;
	}
	// The account first: when it refuses, nothing has changed.
	const int64_t charge = ChunkCharge() * static_cast<int64_t>( count );
	GarbageCollector::ReleaseUsedMemory( charge );
	const size_t first = chunks.size() - count;
	for( size_t index = first; index < chunks.size(); index++ ) {
		freeBlocks -= std::popcount( chunks[index][0] );
		chunks[index] = ReadAt<uint8_t*>( chunks[index] + ChunkHeapAddressOffset );
	}
	ChunkPool().Keep( chunks.data() + first, count, static_cast<size_t>( ChunkCharge() ) + ChunkAlignment );
	chunks.resize( first );
	return charge;
}

// CCachedRLELinesAllocator

CCachedRLELinesAllocator::CCachedRLELinesAllocator( int lineCapacity ) :
	lineCapacity( lineCapacity )
{
	ALLOCATORS_CHECK( lineCapacity >= 1 && lineCapacity <= MaxRleLineWords( MaxRleWidth ) );
}

CCachedRLELinesAllocator::~CCachedRLELinesAllocator()
{
	ReleaseAllReported( [this] { FreeAll(); } );
}

int64_t CCachedRLELinesAllocator::PageCharge() const
{
	return 32 * int64_t{ lineCapacity } + 80;
}

int64_t CCachedRLELinesAllocator::GetMemorySize() const
{
	return static_cast<int64_t>( pages.size() ) * 32 * ( int64_t{ lineCapacity } + 2 );
}

uint8_t* CCachedRLELinesAllocator::OpenPosition() const
{
	uint8_t* page = pages.back();
	return page + PageDataOffset + PageField( page, PageUsedOffset );
}

CRleStroke* CCachedRLELinesAllocator::OpenLine( int strokes )
{
	ALLOCATORS_CHECK( !open );
	ALLOCATORS_CHECK( strokes >= 1 && strokes <= lineCapacity );
	int64_t room = 0;
	if( !pages.empty() ) {
		const uint8_t* last = pages.back();
		room = ( int64_t{ PageField( last, PageCapacityOffset ) } - PageField( last, PageUsedOffset ) - int64_t{ RecordHeaderSize } ) / 4;
	}
	if( room < strokes ) {
		pages.reserve( pages.size() + 1 );
		const int64_t charge = PageCharge();
		auto* page = static_cast<uint8_t*>( CachedLinesHeap().Allocate( static_cast<size_t>( charge ) ) );
		SetPageField( page, PageCapacityOffset, static_cast<uint32_t>( 32 * ( lineCapacity + 2 ) ) );
		SetPageField( page, PageUsedOffset, 0 );
		SetPageField( page, PageLinesOffset, 0 );
		SetPageField( page, PageScratchOffset, 0 );
		GarbageCollector::AddUsedMemory( charge );
		pages.push_back( page );
	}
	uint8_t* page = pages.back();
	uint8_t* record = OpenPosition();
	WriteAt( record, page );
	SetPageField( page, PageLinesOffset, PageField( page, PageLinesOffset ) + 1 );
	open = true;
	return reinterpret_cast<CRleStroke*>( record + RecordHeaderSize );
}

void CCachedRLELinesAllocator::CommitLine( CRleStroke* begin, CRleStroke* end )
{
	ALLOCATORS_CHECK( open );
	ALLOCATORS_CHECK( reinterpret_cast<uint8_t*>( begin ) == OpenPosition() + RecordHeaderSize );
	uint8_t* page = pages.back();
	const ptrdiff_t bytes = reinterpret_cast<uint8_t*>( end ) - reinterpret_cast<uint8_t*>( begin );
	const int64_t freeBytes = int64_t{ PageField( page, PageCapacityOffset ) } - PageField( page, PageUsedOffset );
	ALLOCATORS_CHECK( bytes >= static_cast<ptrdiff_t>( sizeof( CRleStroke ) ) && bytes + int64_t{ RecordHeaderSize } <= freeBytes );
	ALLOCATORS_CHECK( bytes % static_cast<ptrdiff_t>( sizeof( CRleStroke ) ) == 0 );
	SetPageField( page, PageUsedOffset, PageField( page, PageUsedOffset ) + static_cast<uint32_t>( bytes ) + RecordHeaderSize );
	open = false;
}

void CCachedRLELinesAllocator::CancelLine()
{
	ALLOCATORS_CHECK( open );
	uint8_t* page = pages.back();
	SetPageField( page, PageLinesOffset, PageField( page, PageLinesOffset ) - 1 );
	open = false;
}

int64_t CCachedRLELinesAllocator::FreeLines( Twk::CDynamicBitSet& rows, CRleStroke** lines )
{
	ALLOCATORS_CHECK( lines != nullptr || rows.Size() == 0 );
	for( uint8_t* page : pages ) {
		SetPageField( page, PageScratchOffset, 0 );
	}
	// Count, per page, the lines to free; absent rows leave the set.
	for( size_t y = 0; y < rows.Size(); y++ ) {
		if( !rows.Has( y ) ) {
			continue;
		}
		if( lines[y] == nullptr ) {
			rows.Reset( y );
			continue;
		}
		uint8_t* page = PageOfLine( lines[y] );
		SetPageField( page, PageScratchOffset, PageField( page, PageScratchOffset ) + 1 );
	}
	// A page goes when every line on it is to be freed; the page of an open
	// line stays.
	const uint8_t* openPage = open ? pages.back() : nullptr;
	const auto goes = [openPage]( const uint8_t* page ) {
		return page != openPage && PageField( page, PageScratchOffset ) == PageField( page, PageLinesOffset );
	};
	// Rows on pages that go become absent.
	for( size_t y = 0; y < rows.Size(); y++ ) {
		if( !rows.Has( y ) ) {
			continue;
		}
		ALLOCATORS_CHECK( lines[y] != nullptr );
		if( goes( PageOfLine( lines[y] ) ) ) {
			lines[y] = nullptr;
		}
	}
	int64_t released = 0;
	for( size_t index = pages.size(); index-- > 0; ) {
		if( goes( pages[index] ) ) {
			released += ReleasePage( index );
		}
	}
	return released;
}

void CCachedRLELinesAllocator::FreeAll()
{
	while( !pages.empty() ) {
		ReleasePage( pages.size() - 1 );
	}
	open = false;
}

int64_t CCachedRLELinesAllocator::ReleasePage( size_t index )
{
	uint8_t* page = pages[index];
	pages.erase( pages.begin() + static_cast<ptrdiff_t>( index ) );
	CachedLinesHeap().Free( page );
	const int64_t charge = PageCharge();
	GarbageCollector::ReleaseUsedMemory( charge );
	return charge;
}

} // namespace Image
