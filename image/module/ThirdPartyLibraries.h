// The helper-module loader "Image.ThirdPartyLibraries": finds a helper module
// beside the library by its module name, loads and initialises it once, and
// deinitialises and unloads every module at shut-down (a process that ends
// without shut-down leaves them loaded and calls nothing in them). While a
// module's entries run, the forbidden heap is the current memory manager.
#pragma once

#include "framework/Memory.h"
#include "framework/Object.h"
#include "framework/String.h"
#include "framework/Thread.h"

#include <array>
#include <memory>

namespace Twk {
class CDll;
}

namespace Image::ThirdParty {

// Helper-module ids.
enum TLibrary { L_WebP = 0, L_Heif = 1, L_CMS = 2, L_OpenCV = 3, L_OpenCVNonfree = 4, L_Count = 5 };

class ILibraries : public virtual Twk::IObject {
public:
	// True when the module file of the id can be reached; loads nothing.
	virtual bool IsAvailable( TLibrary library ) = 0;
	// The loaded module, loaded and initialised on the first call; null while
	// its file is missing. The loader keeps the module until UnloadAll.
	virtual Twk::CDll* GetModule( TLibrary library ) = 0;
	// Deinitialises and unloads every loaded module, all of them even when one
	// raises; the first error is raised after the last module.
	virtual void UnloadAll() = 0;
	// The memory manager made current around every call into a helper module.
	virtual Twk::IMemoryManager* GetForbiddenHeap() = 0;
};

// A memory manager that refuses everything: any allocation or free through it
// is an internal error.
class CForbiddenHeap : public Twk::IMemoryManager {
public:
	void* Allocate( size_t size ) override;
	void Free( void* block ) override;
};

class CLibraries : public ILibraries {
public:
	CLibraries();
	~CLibraries() override;

	bool IsAvailable( TLibrary library ) override;
	Twk::CDll* GetModule( TLibrary library ) override;
	void UnloadAll() override;
	Twk::IMemoryManager* GetForbiddenHeap() override { return &forbiddenHeap; }

private:
	Twk::CCriticalSection lock;
	std::array<std::unique_ptr<Twk::CDll>, L_Count> modules;
	CForbiddenHeap forbiddenHeap;

	void callEntry( const Twk::CDll& module, const char* name );
};

// The loader singleton's forbidden heap (valid until the library unloads).
Twk::IMemoryManager* GetForbiddenHeap();

namespace Testing {

// Makes the loader look for module files in folder, which must be absolute,
// instead of beside the library; the empty text restores the library's folder.
void SetModuleFolder( const Twk::CUnicodeString& folder );

} // namespace Testing

} // namespace Image::ThirdParty
