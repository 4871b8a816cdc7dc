// Collects the framework's trace lines for as long as it lives.
#pragma once

#include "framework/Trace.h"

#include <mutex>
#include <string>

namespace TestSupport {

class CTraceCollector {
public:
	CTraceCollector()
	{
		Twk::SetTraceSink( [this]( const std::string& text ) {
			std::lock_guard<std::mutex> guard( lock );
			lines += text + "\n";
		} );
	}
	~CTraceCollector() { Twk::SetTraceSink( nullptr ); }
	CTraceCollector( const CTraceCollector& ) = delete;
	CTraceCollector& operator=( const CTraceCollector& ) = delete;

	std::string Text()
	{
		std::lock_guard<std::mutex> guard( lock );
		return lines;
	}

private:
	std::mutex lock;
	std::string lines;
};

} // namespace TestSupport
