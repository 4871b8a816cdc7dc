#include "platform/ml/MathEngine.h"

#include "framework/Errors.h"
#include "framework/Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace Orlix {

namespace {

constexpr size_t BlockAlignment = 64;

size_t LimitBytes( TPoolBlobSizeLimit limit )
{
	switch( limit ) {
		case PBSL_Default:
			return size_t{ 1 } << 20;
		case PBSL_Medium:
			return size_t{ 16 } << 20;
		case PBSL_Large:
			return SIZE_MAX;
	}
	TWK_INTERNAL_ERROR( "unknown pool blob-size limit" );
}

thread_local size_t threadPoolLimit = size_t{ 1 } << 20;

// Blocks of the system's aligned allocator, freed blocks kept by exact size:
// a network asks for the same sizes at every run.
class CCpuMathEngine : public IMathEngine {
public:
	~CCpuMathEngine() override
	{
		for( auto& [size, blocks] : pools ) {
			for( void* block : blocks ) {
				std::free( block );
			}
		}
	}

	void* AllocBlock( size_t size ) override
	{
		const size_t rounded = Rounded( size );
		{
			std::lock_guard<std::mutex> guard( lock );
			auto found = pools.find( rounded );
			if( found != pools.end() && !found->second.empty() ) {
				void* block = found->second.back();
				found->second.pop_back();
				inPools -= static_cast<int64_t>( rounded );
				inUse += static_cast<int64_t>( rounded );
				return block;
			}
		}
		void* block = std::aligned_alloc( BlockAlignment, rounded );
		if( block == nullptr ) {
			// A full pool of other sizes may stand in the way.
			CleanUp();
			block = std::aligned_alloc( BlockAlignment, rounded );
			if( block == nullptr ) {
				Twk::GenerateMemoryException();
			}
		}
		std::lock_guard<std::mutex> guard( lock );
		inUse += static_cast<int64_t>( rounded );
		peak = std::max( peak, inUse + inPools );
		return block;
	}

	void FreeBlock( void* block, size_t size ) noexcept override
	{
		if( block == nullptr ) {
			return;
		}
		const size_t rounded = Rounded( size );
		{
			std::lock_guard<std::mutex> guard( lock );
			inUse -= static_cast<int64_t>( rounded );
			if( rounded <= threadPoolLimit ) {
				try {
					pools[rounded].push_back( block );
					inPools += static_cast<int64_t>( rounded );
					return;
				} catch( const std::bad_alloc& ) {
					// No room to pool it: it goes back to the system.
				}
			}
		}
		std::free( block );
	}

	void DataExchange( void* to, const void* from, size_t size ) const override
	{
		if( size != 0 ) {
			std::memcpy( to, from, size );
		}
	}

	void CleanUp() override
	{
		std::unordered_map<size_t, std::vector<void*>> freed;
		{
			std::lock_guard<std::mutex> guard( lock );
			freed.swap( pools );
			inPools = 0;
		}
		for( auto& [size, blocks] : freed ) {
			for( void* block : blocks ) {
				std::free( block );
			}
		}
	}

	int64_t GetPeakMemoryUsage() const override
	{
		std::lock_guard<std::mutex> guard( lock );
		return peak;
	}
	int64_t GetMemoryInPools() const override
	{
		std::lock_guard<std::mutex> guard( lock );
		return inPools;
	}
	int64_t GetMemoryInUse() const override
	{
		std::lock_guard<std::mutex> guard( lock );
		return inUse;
	}

private:
	mutable std::mutex lock;
	std::unordered_map<size_t, std::vector<void*>> pools;
	int64_t inUse = 0;
	int64_t inPools = 0;
	int64_t peak = 0;

	// aligned_alloc wants a multiple of the alignment, and at least one.
	static size_t Rounded( size_t size )
	{
		if( size > SIZE_MAX - BlockAlignment ) {
			Twk::GenerateMemoryException();
		}
		return std::max( BlockAlignment, ( size + BlockAlignment - 1 ) / BlockAlignment * BlockAlignment );
	}
};

} // namespace

Twk::CPtr<IMathEngine> CreateCpuMathEngine()
{
	// Engines outlive the scope that made them: the default manager's heap.
	Twk::CMemoryManagerSwitcher defaultManager;
	return Twk::CPtr<IMathEngine>( new CCpuMathEngine );
}

Twk::CPtr<IMathEngine> GetDefaultMathEngine()
{
	// Held until the process ends; blobs still alive then keep it.
	static const Twk::CPtr<IMathEngine> engine = CreateCpuMathEngine();
	return engine;
}

CPoolBlobSizeLimitSwitcher::CPoolBlobSizeLimitSwitcher( IMathEngine&, TPoolBlobSizeLimit limit ) :
	previous( threadPoolLimit )
{
	threadPoolLimit = LimitBytes( limit );
}

CPoolBlobSizeLimitSwitcher::~CPoolBlobSizeLimitSwitcher()
{
	threadPoolLimit = previous;
}

size_t CPoolBlobSizeLimitSwitcher::CurrentLimit()
{
	return threadPoolLimit;
}

} // namespace Orlix
