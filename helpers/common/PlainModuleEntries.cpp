// Module entries of a helper module that keeps no module-wide state.
#include "helpers/common/HelperModule.h"

HELPER_MODULE_EXPORT void InitializeModule()
{
}

HELPER_MODULE_EXPORT void DeinitializeModule()
{
}
