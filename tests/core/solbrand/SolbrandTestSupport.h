// Helpers of the task library's tests: a target made of a function, with the
// shared threading helpers.
#pragma once

#include "core/solbrand/TaskHandle.h"

#include "tests/support/ThreadingSupport.h"

#include <functional>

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

using TestSupport::CGate;
using TestSupport::WaitFor;

} // namespace SolbrandTest
