// The command line of the fitting programs,
//   <program> [--output DIR] [--check DIR]...
// read, the framework started, and the program's run called with the
// folders made absolute (relative names of packages would be taken from the
// library's folder), "" for no output. The run's status is returned; an
// exception is printed and gives 1, a bad command line 2.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Fit {

using TToolRun = std::function<int( const std::string& output, const std::vector<std::string>& checked )>;

int RunFittingTool( int argc, char** argv, const char* program, const TToolRun& run );

} // namespace Fit
