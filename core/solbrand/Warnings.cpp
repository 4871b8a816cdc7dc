/*
 * Writes an exception's text to the trace, with a per-thread flag that drops a warning raised
 * while another is being written.
 */
#include "core/solbrand/Warnings.h"

#include "framework/Trace.h"

namespace Solbrand {

namespace {

thread_local bool reportingWarning = false;

} // namespace

void ReportWarning( const std::exception& exception ) noexcept
{
	if( reportingWarning ) {
		return;
	}
	reportingWarning = true;
	Twk::Trace( "Warning: %s\n", exception.what() );
	reportingWarning = false;
}

} // namespace Solbrand
