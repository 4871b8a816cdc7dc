// What every helper module shares: the marker of its exported functions and
// the two entries that the library's helper-module loader calls.
#pragma once

// Exported by name with C linkage; everything else stays hidden.
#define HELPER_MODULE_EXPORT extern "C" __attribute__( ( visibility( "default" ) ) )

// Called once right after the module is loaded, and once right before it is
// unloaded, with a memory manager current that refuses every allocation of the
// framework: a module allocates only from its own runtime heap.
HELPER_MODULE_EXPORT void InitializeModule();
HELPER_MODULE_EXPORT void DeinitializeModule();
