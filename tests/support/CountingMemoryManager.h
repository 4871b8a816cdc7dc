// A memory manager for the tests that counts the blocks made and freed while
// it is current, passing them on to the default manager.
#pragma once

#include "framework/Memory.h"

#include <atomic>

namespace TestSupport {

class CCountingManager : public Twk::IMemoryManager {
public:
	void* Allocate( size_t size ) override
	{
		allocations++;
		return Twk::GetDefaultMemoryManager()->Allocate( size );
	}
	void Free( void* block ) override
	{
		frees++;
		Twk::GetDefaultMemoryManager()->Free( block );
	}
	std::atomic<int> allocations{ 0 };
	std::atomic<int> frees{ 0 };
};

} // namespace TestSupport
