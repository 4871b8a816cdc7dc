// Helpers of the tests of image memory: a scope that lowers the image-memory
// limit and restores the default, and the resident size of the process.
#pragma once

#include "image/module/ImageMemory.h"

#include "framework/Memory.h"

#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// Bytes of live heap blocks, from the sanitizer's runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdint>
#include <fstream>

namespace TestSupport {

constexpr int64_t MiB = int64_t{ 1 } << 20;

// Restores the default limit after a test that lowers it.
class CLimitScope {
public:
	explicit CLimitScope( int64_t limit ) { GarbageCollector::SetMemoryLimit( limit ); }
	~CLimitScope() { GarbageCollector::SetMemoryLimit( GarbageCollector::DefaultMemoryLimit( Twk::PhysicalMemorySize() ) ); }
	CLimitScope( const CLimitScope& ) = delete;
	CLimitScope& operator=( const CLimitScope& ) = delete;
};

// Resident bytes of the process.
inline int64_t ResidentBytes()
{
	std::ifstream statm( "/proc/self/statm" );
	int64_t pages = 0;
	int64_t resident = 0;
	statm >> pages >> resident;
	return resident * sysconf( _SC_PAGESIZE );
}

// Bytes the process holds: its resident size; under the address sanitizer,
// whose quarantine keeps up to 256 MiB of freed blocks resident (with their
// shadow), the live heap bytes.
inline int64_t HeldBytes()
{
#ifdef __SANITIZE_ADDRESS__
	return static_cast<int64_t>( __sanitizer_get_current_allocated_bytes() );
#else
	return ResidentBytes();
#endif
}

} // namespace TestSupport
