/*
 * Hands out millisecond ticks through two replaceable function pointers. When no 64-bit function
 * is set, GetTicks64 extends the 32-bit counter, keeping the wrap count in the high half of
 * lastTick under tickLock.
 */
#include "core/solbrand/Ticks.h"

#include "platform/windows/Kernel.h"

#include <atomic>
#include <mutex>

namespace Solbrand {

namespace {

uint64_t SystemTick64()
{
	return Win::GetTickCount64();
}

uint32_t SystemTick32()
{
	return Win::GetTickCount();
}

// The 64-bit call, looked up once at load; it always exists here.
std::atomic<Testing::TTick64Function> tick64Function{ SystemTick64 };
std::atomic<Testing::TTick32Function> tick32Function{ SystemTick32 };

std::mutex tickLock;
uint64_t lastTick = 0;

} // namespace

uint64_t GetTicks64()
{
	if( const Testing::TTick64Function tick64 = tick64Function.load( std::memory_order_acquire ); tick64 != nullptr ) {
		return tick64();
	}
	std::lock_guard<std::mutex> guard( tickLock );
	const uint32_t now = GetTickCount32();
	uint64_t high = lastTick >> 32;
	// With lastTick 0x1FFFFFFF0 and now 0x10 the low half went back, so high becomes 2 and the
	// result is 0x200000010. Calls must come less than 2^32 ms apart for every wrap to be seen.
	if( now < static_cast<uint32_t>( lastTick ) ) {
		// The 32-bit counter wrapped since the last call.
		high++;
	}
	lastTick = high << 32 | now;
	return lastTick;
}

uint32_t GetTickCount32()
{
	return tick32Function.load( std::memory_order_acquire )();
}

namespace Testing {

void SetTickFunctions( TTick64Function tick64, TTick32Function tick32 )
{
	std::lock_guard<std::mutex> guard( tickLock );
	tick64Function.store( tick64, std::memory_order_release );
	tick32Function.store( tick32 == nullptr ? SystemTick32 : tick32, std::memory_order_release );
	// A value left from the former functions could look like a wrap to the new ones.
	lastTick = 0;
}

void RestoreTickFunctions()
{
	SetTickFunctions( SystemTick64, SystemTick32 );
}

} // namespace Testing

} // namespace Solbrand
