// The module-wide heap of the cached line allocators; the module's start-up
// creates it.
#include "image/module/Module.h"

#include "framework/Memory.h"

namespace Image {

namespace {

Twk::CHeapManager cachedLinesHeap;

} // namespace

Twk::CHeapManager& CachedLinesHeap()
{
	return cachedLinesHeap;
}

} // namespace Image
