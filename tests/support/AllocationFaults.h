// Allocations made to fail, to show that a call leaks nothing whichever of its
// allocations fails. A program that uses this replaces the global operator
// new: the armed thread's chosen allocation raises std::bad_alloc, once.
#pragma once

#include <functional>

namespace TestSupport {

// Runs work once for each operator new it makes on this thread, that
// allocation failing (work may raise anything then, which is dropped), and
// then once more with none failing (what it raises then passes); answers the
// number of allocations. afterEach runs after every run.
int RunWithEachAllocationFailing( const std::function<void()>& work, const std::function<void()>& afterEach = {} );

// The number of descriptors the process has open.
int OpenDescriptorCount();

} // namespace TestSupport
