// The task library's millisecond ticks: the 64-bit tick that clocks every due
// time of the thread pool, kept monotonic over the 32-bit counter on systems
// without a 64-bit one, and the 32-bit tick that times condition waits.
#pragma once

#include <cstdint>

namespace Solbrand {

// Milliseconds since system start; never decreases.
uint64_t GetTicks64();
// The 32-bit counter (wraps every 2^32 ms).
uint32_t GetTickCount32();

namespace Testing {

using TTick64Function = uint64_t ( * )();
using TTick32Function = uint32_t ( * )();

// Replaces the system's tick functions (a null 64-bit function stands for a
// system without one) and forgets the last value handed out.
void SetTickFunctions( TTick64Function tick64, TTick32Function tick32 );
// Puts the system's functions back.
void RestoreTickFunctions();

} // namespace Testing

} // namespace Solbrand
