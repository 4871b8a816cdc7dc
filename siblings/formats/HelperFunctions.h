// Calls of the format modules into helper modules: functions looked up by
// name in a module that "Image.ThirdPartyLibraries" loads, run with the
// forbidden heap current.
#pragma once

#include "image/module/ThirdPartyLibraries.h"

#include "framework/Memory.h"

namespace ImageFormats {

// Whether the helper module's file is there.
bool IsHelperAvailable( Image::ThirdParty::TLibrary library );

// The exported function of the helper module, loading the module on first
// use; ERR_IMAGE_COMPONENT_NOT_AVAILABLE when the module or the function is
// missing.
void* FindHelperFunction( Image::ThirdParty::TLibrary library, const char* name );

template<class TFunction>
TFunction HelperFunction( Image::ThirdParty::TLibrary library, const char* name )
{
	return reinterpret_cast<TFunction>( FindHelperFunction( library, name ) );
}

// Makes the forbidden heap current for the scope of a call into a helper.
class CHelperCall {
public:
	CHelperCall();

private:
	Twk::CMemoryManagerSwitcher switcher;
};

} // namespace ImageFormats
