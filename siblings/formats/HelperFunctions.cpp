// Helper-module functions for the format modules.
#include "siblings/formats/HelperFunctions.h"

#include "image/module/ErrorIds.h"

#include "framework/Dll.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace ImageFormats {

namespace {

Twk::CPtr<Image::ThirdParty::ILibraries> Libraries()
{
	return Twk::CreateObject<Image::ThirdParty::ILibraries>( u"Image.ThirdPartyLibraries" );
}

} // namespace

bool IsHelperAvailable( Image::ThirdParty::TLibrary library )
{
	// This asks about the module alone; a function missing from it shows up only in
	// FindHelperFunction.
	return Libraries()->IsAvailable( library );
}

void* FindHelperFunction( Image::ThirdParty::TLibrary library, const char* name )
{
	Twk::CDll* module = Libraries()->GetModule( library );
	// A missing module and a missing export both leave null and raise the same error, which names
	// the function, so callers get a pointer they need not test.
	void* function = module != nullptr ? module->GetProcAddress( name ) : nullptr;
	if( function == nullptr ) {
		Twk::GenerateCheck( Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE, Twk::CUnicodeString( name ) );
	}
	return function;
}

CHelperCall::CHelperCall() : switcher( Image::ThirdParty::GetForbiddenHeap() )
{
}

} // namespace ImageFormats
