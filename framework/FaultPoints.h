// Named fault points: places in code where a test can make the process fail,
// to show what a crash or a failed write at that place leaves behind. A point
// does nothing (one relaxed atomic load) unless a test has armed it.
#pragma once

#include <string>
#include <vector>

namespace Twk {

// Passes the named point (a string literal, "Area.Place"): nothing unless armed.
void FaultPoint( const char* name );

namespace Testing {

enum class TFaultAction {
	Kill,  // the process ends at once by SIGKILL
	Fail,  // the file error EIO naming the point is raised
};

// Arms the point: its hit-th passage from now on (1: the next one) takes the
// action; one point is armed at a time, and arming replaces the last one.
void ArmFaultPoint( const std::string& name, TFaultAction action, int hit = 1 );
void DisarmFaultPoints();
// Records the names of the points passed from now on, each once, in the
// order first passed (recording ends at DisarmFaultPoints).
void RecordFaultPoints();
std::vector<std::string> RecordedFaultPoints();

} // namespace Testing

} // namespace Twk
