// The task library's warning report: exceptions that must not end a pool
// thread or leave a destructor are written to the framework's trace and
// dropped.
#pragma once

#include <exception>

namespace Solbrand {

// Reports the exception as a warning, unless this thread is already reporting one.
void ReportWarning( const std::exception& exception ) noexcept;

} // namespace Solbrand
