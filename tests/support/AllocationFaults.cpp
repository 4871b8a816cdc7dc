/*
 * Replaces the global operator new and delete with malloc and free, so that one chosen allocation
 * of a thread can be made to fail. A thread-local countdown, armed before each run of the work,
 * picks the allocation, and a flag records whether it was reached. The runner moves the failure
 * one allocation further each time until a run ends without reaching it.
 */
#include "tests/support/AllocationFaults.h"

#include <dirent.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

// Allocations of this thread until the failing one; 0 when disarmed.
thread_local int allocationsToFailure = 0;
thread_local bool failureReached = false;

void* AllocateOrFail( size_t size )
{
	// The countdown stops at 0, which also disarms it, so allocations made while the exception
	// unwinds succeed.
	if( allocationsToFailure > 0 && --allocationsToFailure == 0 ) {
		failureReached = true;
		throw std::bad_alloc();
	}
	// malloc may answer null for 0 bytes, but operator new must not.
	void* block = std::malloc( size == 0 ? 1 : size );
	if( block == nullptr ) {
		throw std::bad_alloc();
	}
	return block;
}

void* AllocateOrNull( size_t size ) noexcept
{
	// An exception leaving this noexcept function would end the program.
	try {
		return AllocateOrFail( size );
	} catch( const std::bad_alloc& ) {
		return nullptr;
	}
}

} // namespace

// Every form but the aligned ones (which stay the runtime's, new and delete alike).
void* operator new( size_t size )
{
	return AllocateOrFail( size );
}

void* operator new[]( size_t size )
{
	return AllocateOrFail( size );
}

void* operator new( size_t size, const std::nothrow_t& ) noexcept
{
	return AllocateOrNull( size );
}

void* operator new[]( size_t size, const std::nothrow_t& ) noexcept
{
	return AllocateOrNull( size );
}

void operator delete( void* block ) noexcept
{
	std::free( block );
}

void operator delete[]( void* block ) noexcept
{
	std::free( block );
}

void operator delete( void* block, size_t ) noexcept
{
	std::free( block );
}

void operator delete[]( void* block, size_t ) noexcept
{
	std::free( block );
}

void operator delete( void* block, const std::nothrow_t& ) noexcept
{
	std::free( block );
}

void operator delete[]( void* block, const std::nothrow_t& ) noexcept
{
	std::free( block );
}

namespace TestSupport {

int RunWithEachAllocationFailing( const std::function<void()>& work, const std::function<void()>& afterEach )
{
	// With three allocations, runs 1 to 3 fail and run 4 does not, so the answer is 3.
	for( int failing = 1;; failing++ ) {
		std::exception_ptr raised;
		failureReached = false;
		allocationsToFailure = failing;
		try {
			work();
		} catch( ... ) {
			raised = std::current_exception();
		}
		// Disarmed first, so that a run that stopped short can't make afterEach fail.
		allocationsToFailure = 0;
		const bool reached = failureReached;
		// Released before afterEach, which may allocate.
		if( reached ) {
			raised = nullptr;
		}
		if( afterEach ) {
			afterEach();
		}
		if( !reached ) {
			if( raised != nullptr ) {
				std::rethrow_exception( raised );
			}
			return failing - 1;
		}
	}
}

int OpenDescriptorCount()
{
	// Its own descriptor is in the list, at every count alike.
	DIR* dir = ::opendir( "/proc/self/fd" );
	if( dir == nullptr ) {
		return -1;
	}
	int count = 0;
	while( ::readdir( dir ) != nullptr ) {
		count++;
	}
	::closedir( dir );
	return count;
}

} // namespace TestSupport
