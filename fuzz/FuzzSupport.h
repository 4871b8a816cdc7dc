// Helpers of the libFuzzer targets.
#pragma once

#include "framework/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace FuzzSupport {

// Check errors are the expected answer to damaged input; anything else stops
// the fuzzer.
inline void Try( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& ) {
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
}

} // namespace FuzzSupport
