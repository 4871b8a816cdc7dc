// The sibling modules' frame: one framework module that holds every stand-in.
#include "framework/ModuleEntry.h"

namespace ImageSiblings {

void OnModuleStart() {}
void OnModuleStop() {}

} // namespace ImageSiblings

TWK_MODULE_ENTRY( ImageSiblings, OnModuleStart, OnModuleStop )
