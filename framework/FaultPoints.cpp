/*
 * Lets tests kill the process or raise a file error at a named place, and record which places were
 * passed. Arming and recording fill one shared state under its mutex and then raise an atomic
 * flag, which passing code looks at first so that normal runs skip the lock.
 */
#include "framework/FaultPoints.h"
#include "framework/Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace Twk {

namespace {

struct CFaultState {
	std::mutex lock;
	std::string armed;
	Testing::TFaultAction action = Testing::TFaultAction::Kill;
	int hitsLeft = 0;
	bool recording = false;
	std::vector<std::string> recorded;
};

std::atomic<bool> anyActive{ false };

CFaultState& State()
{
	static auto* state = new CFaultState;
	return *state;
}

} // namespace

void FaultPoint( const char* name )
{
	// Relaxed order is enough: the flag is only a hint, and the state it announces is read under
	// the mutex.
	if( !anyActive.load( std::memory_order_relaxed ) ) {
		return;
	}
	CFaultState& state = State();
	bool fail = false;
	{
		std::lock_guard<std::mutex> guard( state.lock );
		if( state.recording && std::find( state.recorded.begin(), state.recorded.end(), name ) == state.recorded.end() ) {
			state.recorded.emplace_back( name );
		}
		// Only passages of the armed name count down. With hit 3 the counter goes 2, 1, 0 and the
		// third passage acts; at 0 the first test fails, so the point acts once per arming.
		if( state.hitsLeft > 0 && state.armed == name && --state.hitsLeft == 0 ) {
			if( state.action == Testing::TFaultAction::Kill ) {
				::kill( ::getpid(), SIGKILL );
				::_exit( 137 );
			}
			fail = true;
		}
	}
	// Raised after the guard is gone, so handlers may pass or arm fault points without deadlock.
	if( fail ) {
		GenerateFileException( EIO, CUnicodeString::FromUtf8( name ) );
	}
}

namespace Testing {

void ArmFaultPoint( const std::string& name, TFaultAction action, int hit )
{
	TWK_ASSERT( !name.empty() && hit >= 1 );
	CFaultState& state = State();
	std::lock_guard<std::mutex> guard( state.lock );
	state.armed = name;
	state.action = action;
	state.hitsLeft = hit;
	anyActive.store( true, std::memory_order_relaxed );
}

void DisarmFaultPoints()
{
	CFaultState& state = State();
	std::lock_guard<std::mutex> guard( state.lock );
	state.armed.clear();
	state.hitsLeft = 0;
	// The recorded names are kept, so they can still be read after disarming.
	state.recording = false;
	anyActive.store( false, std::memory_order_relaxed );
}

void RecordFaultPoints()
{
	CFaultState& state = State();
	std::lock_guard<std::mutex> guard( state.lock );
	state.recording = true;
	state.recorded.clear();
	anyActive.store( true, std::memory_order_relaxed );
}

std::vector<std::string> RecordedFaultPoints()
{
	CFaultState& state = State();
	std::lock_guard<std::mutex> guard( state.lock );
	return state.recorded;
}

} // namespace Testing

} // namespace Twk
