// Thread-data slots: a thread's value is destroyed at its exit, but never after
// its slot was freed (the destructor may be code that is being unloaded).
#include "framework/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> destroyed{ 0 };
int values[3];

void CountDestroyed( void* )
{
	destroyed++;
}

TEST( ThreadDataSlotTest, ValuesAreDestroyedAtThreadExitUnlessTheSlotWasFreed )
{
	auto* storage = Twk::ThreadObjectInternal::GetThreadDataStorage();
	const int slot = storage->AllocSlot();
	destroyed = 0;
	std::thread( [storage, slot] { storage->SetValue( slot, &values[0], &CountDestroyed ); } ).join();
	EXPECT_EQ( destroyed.load(), 1 );

	std::atomic<bool> set{ false };
	std::atomic<bool> mayEnd{ false };
	std::thread living( [&] {
		storage->SetValue( slot, &values[1], &CountDestroyed );
		set = true;
		while( !mayEnd ) {
			std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
		}
	} );
	while( !set ) {
		std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
	}
	storage->SetValue( slot, &values[2], &CountDestroyed );
	// The calling thread's value goes at once, the living thread's never.
	storage->FreeSlot( slot );
	EXPECT_EQ( destroyed.load(), 2 );
	EXPECT_EQ( storage->GetValue( slot ), nullptr );
	mayEnd = true;
	living.join();
	EXPECT_EQ( destroyed.load(), 2 );
}

} // namespace
