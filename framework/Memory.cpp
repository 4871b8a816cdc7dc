/*
 * Routes allocations to a manager chosen per thread and stores that manager's address in front of
 * the block, so Free needs only the pointer. A manager must therefore outlive the blocks made
 * through it. The heap manager keeps its blocks in a mutex-guarded list, which lets Destroy
 * release leftovers. The block manager takes whole chunks straight from a manager, without that
 * prefix, and recycles fixed-size pieces of them.
 */
#include "framework/Memory.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace Twk {

namespace {

class CDefaultMemoryManager : public IMemoryManager {
public:
	void* Allocate( size_t size ) override
	{
		// malloc may return null for size 0, which would look like a failure here.
		void* block = std::malloc( size == 0 ? 1 : size );
		if( block == nullptr ) {
			GenerateMemoryException();
		}
		return block;
	}
	void Free( void* block ) override { std::free( block ); }
};

thread_local IMemoryManager* currentManager = nullptr;

// Each block of Allocate starts with the manager that made it; 16 bytes keep
// the caller's part aligned for any type.
constexpr size_t BlockPrefix = AllocationPrefix;

} // namespace

IMemoryManager* GetDefaultMemoryManager()
{
	// Never deleted, so blocks freed during static destruction still find their manager.
	static auto* manager = new CDefaultMemoryManager;
	return manager;
}

IMemoryManager* GetCurrentMemoryManager()
{
	return currentManager != nullptr ? currentManager : GetDefaultMemoryManager();
}

// Saves the raw pointer, null included, so nested switchers must end in reverse order on the
// thread that made them.
CMemoryManagerSwitcher::CMemoryManagerSwitcher( IMemoryManager* manager ) :
	previous( currentManager )
{
	currentManager = manager;
}

CMemoryManagerSwitcher::~CMemoryManagerSwitcher()
{
	currentManager = previous;
}

void* Allocate( size_t size )
{
	// Without this check the sum would wrap: SIZE_MAX - 3 plus 16 is 12, a tiny block for a huge
	// request.
	if( size > SIZE_MAX - BlockPrefix ) {
		GenerateMemoryException();
	}
	IMemoryManager* manager = GetCurrentMemoryManager();
	auto* block = static_cast<char*>( manager->Allocate( size + BlockPrefix ) );
	*reinterpret_cast<IMemoryManager**>( block ) = manager;
	return block + BlockPrefix;
}

void Free( void* block ) noexcept
{
	if( block == nullptr ) {
		return;
	}
	char* start = static_cast<char*>( block ) - BlockPrefix;
	IMemoryManager* manager = *reinterpret_cast<IMemoryManager**>( start );
	// An exception leaving this noexcept function would end the program, so a standard one is
	// reported instead.
	try {
		manager->Free( start );
	} catch( const std::exception& e ) {
		ReportFault( __FILE__, __LINE__, e.what() );
	}
}

// CHeapManager

struct CHeapManager::CBlockHeader {
	CBlockHeader* prev;
	CBlockHeader* next;
	size_t size;
	// With 8-byte pointers and size_t this brings the header to 32 bytes, so the caller's part
	// keeps malloc's 16-byte alignment.
	size_t padding;
};

CHeapManager::~CHeapManager()
{
	Destroy();
}

void CHeapManager::Create( size_t )
{
	// A heap made again (a module started after a shut-down) stays as it is.
	std::lock_guard<std::mutex> guard( lock );
	created = true;
}

// Pointers still held into the heap become invalid, and Create must run again before the next
// Allocate.
void CHeapManager::Destroy()
{
	std::lock_guard<std::mutex> guard( lock );
	while( first != nullptr ) {
		CBlockHeader* next = first->next;
		std::free( first );
		first = next;
	}
	allocated = 0;
	created = false;
}

void* CHeapManager::Allocate( size_t size )
{
	if( size > SIZE_MAX - sizeof( CBlockHeader ) ) {
		GenerateMemoryException();
	}
	std::lock_guard<std::mutex> guard( lock );
	TWK_ASSERT( created );
	auto* header = static_cast<CBlockHeader*>( std::malloc( sizeof( CBlockHeader ) + size ) );
	if( header == nullptr ) {
		GenerateMemoryException();
	}
	header->prev = nullptr;
	header->next = first;
	header->size = size;
	if( first != nullptr ) {
		first->prev = header;
	}
	first = header;
	// Counts the caller's bytes without the header; Free subtracts the same stored size.
	allocated += static_cast<int64_t>( size );
	return header + 1;
}

void CHeapManager::Free( void* block )
{
	if( block == nullptr ) {
		return;
	}
	std::lock_guard<std::mutex> guard( lock );
	auto* header = static_cast<CBlockHeader*>( block ) - 1;
	// A block without a predecessor is the list's head, so first must move on.
	if( header->prev != nullptr ) {
		header->prev->next = header->next;
	} else {
		first = header->next;
	}
	if( header->next != nullptr ) {
		header->next->prev = header->prev;
	}
	allocated -= static_cast<int64_t>( header->size );
	std::free( header );
}

int64_t CHeapManager::AllocatedSize() const
{
	std::lock_guard<std::mutex> guard( lock );
	return allocated;
}

// CBlockManager

CBlockManager::CBlockManager( size_t blockSize, size_t chunkSize, IMemoryManager* manager ) :
	blockSize( ( std::max( blockSize, sizeof( void* ) ) + alignof( void* ) - 1 ) / alignof( void* ) * alignof( void* ) ),
	chunkSize( chunkSize ),
	manager( manager )
{
	// A free block holds a link in its first word, hence the rounding to whole pointers: with
	// 8-byte pointers, 3 becomes 8 and 20 becomes 24.
	TWK_ASSERT( this->chunkSize >= this->blockSize + sizeof( void* ) );
}

CBlockManager::~CBlockManager()
{
	FreeAll();
}

// Reuses the most recently freed block first, then carves the newest chunk, and only then asks for
// another chunk.
void* CBlockManager::Alloc()
{
	if( freeList != nullptr ) {
		void* block = freeList;
		freeList = *static_cast<void**>( block );
		return block;
	}
	if( next == nullptr || next + blockSize > end ) {
		// The default manager, not the thread's current one, stands in for null, so FreeAll
		// resolves to the same manager under any switcher.
		IMemoryManager* owner = manager != nullptr ? manager : GetDefaultMemoryManager();
		auto* chunk = static_cast<char*>( owner->Allocate( chunkSize ) );
		*reinterpret_cast<void**>( chunk ) = chunks;
		chunks = chunk;
		// The chunk's start holds the link to the previous chunk. With 16 bytes skipped, a 64-byte
		// chunk yields two 24-byte blocks.
		next = chunk + alignof( std::max_align_t );
		end = chunk + chunkSize;
		TWK_ASSERT( next + blockSize <= end );
	}
	void* block = next;
	next += blockSize;
	return block;
}

void CBlockManager::Free( void* block )
{
	if( block == nullptr ) {
		return;
	}
	*static_cast<void**>( block ) = freeList;
	freeList = block;
}

// Invalidates every block handed out; the object stays usable, as the next Alloc fetches a new
// chunk.
void CBlockManager::FreeAll()
{
	IMemoryManager* owner = manager != nullptr ? manager : GetDefaultMemoryManager();
	while( chunks != nullptr ) {
		void* nextChunk = *static_cast<void**>( chunks );
		owner->Free( chunks );
		chunks = nextChunk;
	}
	freeList = nullptr;
	next = nullptr;
	end = nullptr;
}

size_t MemoryPageSize()
{
	static const size_t size = static_cast<size_t>( sysconf( _SC_PAGESIZE ) );
	return size;
}

size_t AllocationGranularity()
{
	// Views are mapped at page boundaries on this system.
	return MemoryPageSize();
}

uint64_t PhysicalMemorySize()
{
	const long pages = sysconf( _SC_PHYS_PAGES );
	// Returns 0 when the page count is unavailable; widening before the multiplication keeps large
	// totals from overflowing a 32-bit long.
	return pages <= 0 ? 0 : static_cast<uint64_t>( pages ) * MemoryPageSize();
}

} // namespace Twk
