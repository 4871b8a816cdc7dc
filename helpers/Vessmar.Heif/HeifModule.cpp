// Module entries of the HEIF helper module: libheif is initialised while the
// module is loaded (its plugins are found and released there).
#include "helpers/common/HelperModule.h"

#include <libheif/heif.h>

#include <atomic>
#include <cstdlib>

namespace {

// Set when the process exits with the module still loaded: libheif's own
// statics may be gone by the time the loader deinitialises the module.
std::atomic<bool> exiting{ false };

void NoteExit()
{
	exiting = true;
}

} // namespace

HELPER_MODULE_EXPORT void InitializeModule()
{
	heif_init( nullptr );
	// Registered after libheif's statics, so it runs before they are destroyed.
	std::atexit( NoteExit );
}

HELPER_MODULE_EXPORT void DeinitializeModule()
{
	if( !exiting ) {
		heif_deinit();
	}
}
