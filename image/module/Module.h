// The library's module frame as its code sees it: the module handle that every
// creation by name passes to the framework, and creation by name with the
// checked cast to the wanted interface.
#pragma once

#include "framework/Factory.h"

namespace Image {

// The library's module handle (the main program's when none was recorded).
Twk::TModuleHandle CurrentModuleHandle();

// Start-up and shut-down callbacks that the module registers with the framework.
void OnModuleStart();
void OnModuleStop();

// Creates a registered class by name and casts it to T; a failed cast or a
// null object is an internal error.
template<class T>
Twk::CPtr<T> CreateObject( const Twk::CUnicodeString& name )
{
	return Twk::CreateObject<T>( name, &CurrentModuleHandle );
}

// The module-wide heap of the cached line allocators, created at start-up.
Twk::CHeapManager& CachedLinesHeap();

} // namespace Image
