// Helpers of the tests of image memory: a scope that lowers the image-memory
// limit and restores the default, and the resident size of the process.
#pragma once

#include "image/module/ImageMemory.h"

#include "framework/Memory.h"

#include <unistd.h>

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

} // namespace TestSupport
