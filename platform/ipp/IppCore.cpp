/*
 * Counts each ippInit call, waits if a delay is set, then answers the stored status; the three
 * atomics let racing callers and the test hooks share this state without a lock.
 */
#include "platform/ipp/IppCore.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> initCalls{ 0 };
std::atomic<IppStatus> initStatus{ ippStsNoErr };
std::atomic<int> initDelay{ 0 };

} // namespace

IppStatus ippInit()
{
	initCalls++;
	if( const int delay = initDelay.load(); delay > 0 ) {
		std::this_thread::sleep_for( std::chrono::milliseconds( delay ) );
	}
	return initStatus.load();
}

namespace Ipp::Testing {

int InitCallCount()
{
	return initCalls.load();
}

void SetInitBehaviour( IppStatus status, int delayMilliseconds )
{
	initStatus = status;
	initDelay = delayMilliseconds;
}

} // namespace Ipp::Testing
