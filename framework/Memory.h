// Framework memory managers. Every block of the framework's allocator carries
// the manager that made it, so it goes back to that manager whatever is
// current when it is freed. The current manager is per thread; none set means
// the default manager (the runtime library's heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Twk {

class IMemoryManager {
public:
	virtual ~IMemoryManager() = default;
	virtual void* Allocate( size_t size ) = 0;
	virtual void Free( void* block ) = 0;
};

IMemoryManager* GetDefaultMemoryManager();
// The calling thread's current manager (the default one when none is set).
IMemoryManager* GetCurrentMemoryManager();

// Makes a manager current for a scope; nullptr makes the default manager current.
class CMemoryManagerSwitcher {
public:
	explicit CMemoryManagerSwitcher( IMemoryManager* manager = nullptr );
	~CMemoryManagerSwitcher();
	CMemoryManagerSwitcher( const CMemoryManagerSwitcher& ) = delete;
	CMemoryManagerSwitcher& operator=( const CMemoryManagerSwitcher& ) = delete;

private:
	IMemoryManager* previous;
};

// The framework's allocator: a block from the current manager. A failed
// allocation raises the memory exception.
void* Allocate( size_t size );
// Bytes that Allocate asks of the manager before the caller's part (the
// manager's own address, padded for alignment): a manager gets size +
// AllocationPrefix bytes for a block of size.
constexpr size_t AllocationPrefix = 16;
// Gives a block of Allocate back to the manager that made it; null is allowed.
void Free( void* block ) noexcept;

// A private heap: blocks are counted, and Destroy frees all that are left.
class CHeapManager : public IMemoryManager {
public:
	CHeapManager() = default;
	~CHeapManager() override;
	// Makes the heap usable; initialSize is a hint and may be 0.
	void Create( size_t initialSize );
	void Destroy();
	bool IsCreated() const { return created; }
	void* Allocate( size_t size ) override;
	void Free( void* block ) override;
	// Bytes in blocks not yet freed.
	int64_t AllocatedSize() const;

private:
	struct CBlockHeader;
	mutable std::mutex lock;
	CBlockHeader* first = nullptr;
	int64_t allocated = 0;
	bool created = false;
};

// Fixed-size blocks carved from chunks; FreeAll gives back every chunk at once.
// Not thread-safe: one owner at a time.
class CBlockManager {
public:
	CBlockManager( size_t blockSize, size_t chunkSize, IMemoryManager* manager = nullptr );
	~CBlockManager();
	CBlockManager( const CBlockManager& ) = delete;
	CBlockManager& operator=( const CBlockManager& ) = delete;

	void* Alloc();
	void Free( void* block );
	void FreeAll();
	size_t BlockSize() const { return blockSize; }

private:
	size_t blockSize;
	size_t chunkSize;
	IMemoryManager* manager;
	void* chunks = nullptr;    // singly linked by their first word
	void* freeList = nullptr;  // singly linked free blocks
	char* next = nullptr;      // next unused byte of the newest chunk
	char* end = nullptr;
};

// Base that places objects of a class on the heap of Heap (which has static
// Allocate and Free).
template<class Heap>
class CAllocatedOn {
public:
	static void* operator new( size_t size ) { return Heap::Allocate( size ); }
	static void operator delete( void* block ) noexcept { Heap::Free( block ); }
};

size_t MemoryPageSize();
size_t AllocationGranularity();
// Physical memory of the machine in bytes.
uint64_t PhysicalMemorySize();

} // namespace Twk
