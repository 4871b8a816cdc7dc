// The framework's trace: warnings meant for developers, never for users.
// Lines go to standard error when the environment variable TWK_TRACE is set,
// and to a sink a host or a test installs.
#pragma once

#include <functional>
#include <string>

namespace Twk {

void Trace( const char* format, ... ) noexcept __attribute__( ( format( printf, 1, 2 ) ) );
// Installs a sink that receives every traced text; an empty function removes it.
void SetTraceSink( std::function<void( const std::string& )> sink );

} // namespace Twk
