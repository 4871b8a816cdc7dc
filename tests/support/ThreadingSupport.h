// Helpers of the tests of threaded code: a one-shot gate and waiting for a
// condition with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace TestSupport {

// Opened once; every waiter passes afterwards.
class CGate {
public:
	void Open()
	{
		{
			std::lock_guard<std::mutex> guard( lock );
			open = true;
		}
		changed.notify_all();
	}
	void Pass()
	{
		std::unique_lock<std::mutex> guard( lock );
		changed.wait( guard, [this] { return open; } );
	}

private:
	std::mutex lock;
	std::condition_variable changed;
	bool open = false;
};

// Polls the condition until it holds or the time is up.
inline bool WaitFor( const std::function<bool()>& condition, int milliseconds = 5000 )
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds( milliseconds );
	while( !condition() ) {
		if( std::chrono::steady_clock::now() > deadline ) {
			return false;
		}
		std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
	}
	return true;
}

} // namespace TestSupport
