// Load, start-up, shut-down and unload of the library as a framework module.
#include "image/color/ColorManagementSystemHelper.h"
#include "image/model/CachedLineAllocators.h"
#include "image/models/PatternsManager.h"
#include "image/module/FileFormats.h"
#include "image/module/Module.h"
#include "image/module/ThirdPartyLibraries.h"

#include "framework/ModuleEntry.h"

TWK_MODULE_ENTRY( Image, OnModuleStart, OnModuleStop )

namespace Image {

void OnModuleStart()
{
	CreateExtensionsManager();
	CachedLinesHeap().Create( 0 );
}

void OnModuleStop()
{
	ReleaseExtensionsManager();
	ReleasePatternsManager();
	ReleaseColorManagementSystemHelper();
	ReleasePooledRasterChunks();
	// The helper modules go last, after every user of them has let go.
	CreateObject<ThirdParty::ILibraries>( u"Image.ThirdPartyLibraries" )->UnloadAll();
}

} // namespace Image
