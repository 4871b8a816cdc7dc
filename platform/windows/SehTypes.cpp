/*
 * Reads the raised floating-point flags before clearing them, since clearing first would lose the
 * result.
 */
#include "platform/windows/SehTypes.h"

#include <cfenv>

namespace Win {

unsigned int _clearfp()
{
	const int raised = std::fetestexcept( FE_ALL_EXCEPT );
	std::feclearexcept( FE_ALL_EXCEPT );
	return static_cast<unsigned int>( raised );
}

} // namespace Win
