// Module entries of the HEIF helper module: libheif is initialised while the
// module is loaded (its plugins are found and released there).
#include "helpers/common/HelperModule.h"

#include <libheif/heif.h>

HELPER_MODULE_EXPORT void InitializeModule()
{
	heif_init( nullptr );
}

HELPER_MODULE_EXPORT void DeinitializeModule()
{
	heif_deinit();
}
