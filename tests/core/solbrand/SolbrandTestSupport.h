// Helpers of the task library's tests: a target made of a function, a
// one-shot gate, and waiting for a condition with a deadline.
#pragma once

#include "core/solbrand/TaskHandle.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace SolbrandTest {

class CFunctionTarget : public Solbrand::ITaskTarget {
public:
	explicit CFunctionTarget( std::function<bool( Solbrand::ITaskHandle* )> run, std::function<bool()> cancel = nullptr ) :
		run( std::move( run ) ), cancel( std::move( cancel ) ) {}
	bool Run( Solbrand::ITaskHandle* handle ) override { return run( handle ); }
	bool Cancel( Solbrand::ITaskHandle* ) override { return cancel ? cancel() : false; }

private:
	std::function<bool( Solbrand::ITaskHandle* )> run;
	std::function<bool()> cancel;
};

inline Twk::CPtr<CFunctionTarget> Target( std::function<void()> work )
{
	return Twk::CPtr<CFunctionTarget>( new CFunctionTarget( [work]( Solbrand::ITaskHandle* ) {
		work();
		return true;
	} ) );
}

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

} // namespace SolbrandTest
