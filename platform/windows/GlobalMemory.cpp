/*
 * Keeps memory blocks in a handle table: allocation inserts one, and the other calls find it again
 * by handle on each use. The table guards its own map, and the lock count is atomic, so calls on
 * several threads need no further lock here. An address from GlobalLock does not keep its block
 * alive.
 */
#include "platform/windows/GlobalMemory.h"

#include "platform/windows/HandleTable.h"

#include <atomic>
#include <memory>
#include <new>

namespace Win {

namespace {

// Above the kernel and GDI handle values, so that no handle of theirs is a block.
constexpr uintptr_t FirstGlobalHandle = uintptr_t{ 1 } << 41;

struct CGlobalBlock {
	std::unique_ptr<unsigned char[]> Bytes;
	size_t Size = 0;
	std::atomic<int> Locks{ 0 };
};

Internal::CHandleTable<CGlobalBlock>& BlockTable()
{
	// Allocated once and never deleted, so blocks can still be freed while static destructors run.
	static auto* table = new Internal::CHandleTable<CGlobalBlock>( FirstGlobalHandle );
	return *table;
}

} // namespace

HGLOBAL GlobalAlloc( UINT flags, size_t bytes )
{
	auto block = std::make_shared<CGlobalBlock>();
	// One byte at least, so that an empty block still has an address.
	block->Bytes.reset( ( flags & GMEM_ZEROINIT ) != 0 ? new( std::nothrow ) unsigned char[bytes + 1]()
		: new( std::nothrow ) unsigned char[bytes + 1] );
	if( block->Bytes == nullptr ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return nullptr;
	}
	block->Size = bytes;
	// The table adds 4 before handing out a value, so the first handle is 2^41 + 4.
	return reinterpret_cast<HGLOBAL>( BlockTable().Insert( std::move( block ) ) );
}

void* GlobalLock( HGLOBAL handle )
{
	const std::shared_ptr<CGlobalBlock> block = BlockTable().Find( handle );
	if( block == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return nullptr;
	}
	block->Locks++;
	return block->Bytes.get();
}

BOOL GlobalUnlock( HGLOBAL handle )
{
	const std::shared_ptr<CGlobalBlock> block = BlockTable().Find( handle );
	if( block == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return FALSE;
	}
	// A failed exchange reloads locks, so it ends as the count before this call. From 2 the count
	// drops to 1 and the answer is TRUE; from 1 it drops to 0 and the answer is FALSE; at 0 the
	// loop is skipped, so the count never goes negative.
	int locks = block->Locks.load();
	while( locks > 0 && !block->Locks.compare_exchange_weak( locks, locks - 1 ) ) {
	}
	if( locks <= 1 ) {
		SetLastError( 0 );
		return FALSE;
	}
	return TRUE;
}

size_t GlobalSize( HGLOBAL handle )
{
	const std::shared_ptr<CGlobalBlock> block = BlockTable().Find( handle );
	if( block == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return 0;
	}
	return block->Size;
}

HGLOBAL GlobalFree( HGLOBAL handle )
{
	// The lock count is not consulted: a block goes even while locked, and addresses obtained from
	// it end with it.
	if( BlockTable().Remove( handle, []( const CGlobalBlock& ) { return true; } ) == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return handle;
	}
	return nullptr;
}

} // namespace Win
