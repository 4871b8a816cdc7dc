// Where the nodes of connected-area trees come from: a block allocator of one
// node size, installed for a thread (the thread's node-allocator slot) or
// handed to a builder, and a process-wide pool of such blocks that the users
// alive at a time share. Nodes remember their allocator and go back to it
// whatever thread frees them.
#pragma once

#include "framework/Memory.h"

#include <cstddef>
#include <memory>
#include <mutex>

namespace Image {

class CAreaNodeAllocator : public Twk::IMemoryManager {
public:
	// Blocks for nodes of up to nodeSize bytes carved from pages of pageSize
	// bytes; with a guard every block taken or given back holds it.
	CAreaNodeAllocator( size_t nodeSize, size_t pageSize, std::mutex* guard = nullptr );

	// Whether a node of size bytes fits a block.
	bool Fits( size_t size ) const { return size <= nodeSize; }
	// size counts the framework's prefix; more than a block is an internal error.
	void* Allocate( size_t size ) override;
	void Free( void* block ) override;

private:
	size_t nodeSize;
	std::mutex* guard;
	Twk::CBlockManager blocks;
};

// The calling thread's node-allocator slot: where nodes of connected areas
// come from when their builder was given no allocator (null: the heap).
CAreaNodeAllocator* GetThreadAreaNodeAllocator();
void SetThreadAreaNodeAllocator( CAreaNodeAllocator* allocator );

// Installs an allocator into the calling thread's slot for its lifetime and
// puts back what was there before (scopes nest).
class CThreadAreaNodeAllocatorScope {
public:
	explicit CThreadAreaNodeAllocatorScope( CAreaNodeAllocator* allocator );
	~CThreadAreaNodeAllocatorScope();
	CThreadAreaNodeAllocatorScope( const CThreadAreaNodeAllocatorScope& ) = delete;
	CThreadAreaNodeAllocatorScope& operator=( const CThreadAreaNodeAllocatorScope& ) = delete;

private:
	CAreaNodeAllocator* previous;
};

// A process-wide pool of node blocks: the first user alive makes it, the last
// one destroys it (every node it gave must be back by then). One mutex guards
// the pool, its blocks and its count of users.
class CSharedAreaNodePool {
public:
	CSharedAreaNodePool( size_t nodeSize, size_t pageSize ) : nodeSize( nodeSize ), pageSize( pageSize ) {}
	CSharedAreaNodePool( const CSharedAreaNodePool& ) = delete;
	CSharedAreaNodePool& operator=( const CSharedAreaNodePool& ) = delete;

	// Counts a user in; answers the pool, valid until that user leaves.
	CAreaNodeAllocator* Join();
	void Leave();
	int Users();

private:
	const size_t nodeSize;
	const size_t pageSize;
	std::mutex lock;
	std::unique_ptr<CAreaNodeAllocator> pool;
	int users = 0;
};

// Bytes of the pages of the process-wide pools.
constexpr size_t SharedAreaNodePageSize = 65536;

// The process-wide pool of the nodes of one area type.
template<class TNode>
CSharedAreaNodePool& SharedAreaNodePool()
{
	static CSharedAreaNodePool pool( sizeof( TNode ), SharedAreaNodePageSize );
	return pool;
}

// A user of a shared pool for its lifetime.
class CSharedAreaNodePoolUse {
public:
	explicit CSharedAreaNodePoolUse( CSharedAreaNodePool& pool ) : pool( pool ), allocator( pool.Join() ) {}
	~CSharedAreaNodePoolUse() { pool.Leave(); }
	CSharedAreaNodePoolUse( const CSharedAreaNodePoolUse& ) = delete;
	CSharedAreaNodePoolUse& operator=( const CSharedAreaNodePoolUse& ) = delete;

	CAreaNodeAllocator* Allocator() const { return allocator; }

private:
	CSharedAreaNodePool& pool;
	CAreaNodeAllocator* allocator;
};

} // namespace Image
