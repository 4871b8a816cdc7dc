// A creation step clock for the document benchmarks: each step's time since
// the last mark is added to its counter.
#pragma once

#include "image/document/DocumentCreation.h"

#include <chrono>
#include <map>
#include <string>

namespace BenchSupport {

class CStepClock : public Image::ICreationStepClock {
public:
	std::map<std::string, double> Seconds;
	void Start() { last = std::chrono::steady_clock::now(); }
	void StepDone( const char* step ) override
	{
		const auto now = std::chrono::steady_clock::now();
		Seconds[step] += std::chrono::duration<double>( now - last ).count();
		last = now;
	}

private:
	std::chrono::steady_clock::time_point last;
};

} // namespace BenchSupport
