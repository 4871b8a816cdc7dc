#include "image/toolkit/AreaNodeAllocator.h"

#include "framework/Errors.h"

namespace Image {

namespace {

// Hands out fixed-size blocks for area nodes, from an allocator installed per thread or from a
// counted pool that several users share. The slot is thread-local, so installing an allocator
// affects the calling thread alone. A shared pool passes its own mutex to its allocator, so block
// traffic and the user count are serialised together.
thread_local CAreaNodeAllocator* threadAreaNodeAllocator = nullptr;

} // namespace

CAreaNodeAllocator::CAreaNodeAllocator( size_t nodeSize, size_t pageSize, std::mutex* guard ) :
	nodeSize( nodeSize ), guard( guard ), blocks( nodeSize + Twk::AllocationPrefix, pageSize )
{
}

void* CAreaNodeAllocator::Allocate( size_t size )
{
	// The limit includes the prefix that the block size was enlarged by, whereas Fits compares the
	// bare node size.
	TWK_ASSERT( size <= nodeSize + Twk::AllocationPrefix );
	if( guard == nullptr ) {
		return blocks.Alloc();
	}
	std::lock_guard<std::mutex> hold( *guard );
	return blocks.Alloc();
}

void CAreaNodeAllocator::Free( void* block )
{
	if( guard == nullptr ) {
		blocks.Free( block );
		return;
	}
	std::lock_guard<std::mutex> hold( *guard );
	blocks.Free( block );
}

CAreaNodeAllocator* GetThreadAreaNodeAllocator()
{
	return threadAreaNodeAllocator;
}

void SetThreadAreaNodeAllocator( CAreaNodeAllocator* allocator )
{
	threadAreaNodeAllocator = allocator;
}

CThreadAreaNodeAllocatorScope::CThreadAreaNodeAllocatorScope( CAreaNodeAllocator* allocator ) :
	previous( threadAreaNodeAllocator )
{
	threadAreaNodeAllocator = allocator;
}

CThreadAreaNodeAllocatorScope::~CThreadAreaNodeAllocatorScope()
{
	threadAreaNodeAllocator = previous;
}

CAreaNodeAllocator* CSharedAreaNodePool::Join()
{
	std::lock_guard<std::mutex> hold( lock );
	if( pool == nullptr ) {
		// Built while the lock is held; the constructor only stores the mutex, so it does not lock
		// twice.
		pool = std::make_unique<CAreaNodeAllocator>( nodeSize, pageSize, &lock );
	}
	users++;
	return pool.get();
}

void CSharedAreaNodePool::Leave()
{
	std::lock_guard<std::mutex> hold( lock );
	if( users > 0 && --users == 0 ) {
		pool.reset();
	}
}

int CSharedAreaNodePool::Users()
{
	std::lock_guard<std::mutex> hold( lock );
	return users;
}

} // namespace Image
