// Helpers of the tests that pin an interface's operation order.
#pragma once

#include <cstddef>
#include <cstring>

namespace TestSupport {

// The byte offset of a virtual operation in its class's table (the Itanium
// ABI keeps 1 + that offset in the first word of a pointer to a virtual
// member); the order of operations shows in the differences.
template<class TMember>
std::ptrdiff_t SlotOffset( TMember member )
{
	static_assert( sizeof( TMember ) >= sizeof( std::ptrdiff_t ) );
	std::ptrdiff_t word = 0;
	std::memcpy( &word, &member, sizeof( word ) );
	return word - 1;
}

} // namespace TestSupport
