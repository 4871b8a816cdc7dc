/*
 * Holds at most one loaded module at a time: Load requires that none is held, so Free or Abandon
 * must come before another Load.
 */
#include "framework/Dll.h"
#include "framework/Errors.h"
#include "framework/FileSystem.h"

#include <dlfcn.h>

namespace Twk {

CDll::~CDll()
{
	Free();
}

bool CDll::Load( const CUnicodeString& modulePath )
{
	TWK_ASSERT( !IsLoaded() );
	TWK_ASSERT( FileSystem::IsAbsolute( modulePath ) );
	handle = dlopen( modulePath.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL );
	if( handle != nullptr ) {
		path = modulePath;
		loadError.Empty();
	} else {
		// dlerror clears its pending text when it returns it, so it is called once and the result
		// kept; null becomes an empty reason.
		const char* reason = dlerror();
		loadError = CUnicodeString::FromUtf8( reason != nullptr ? reason : "" );
	}
	return handle != nullptr;
}

void CDll::Free()
{
	if( handle != nullptr ) {
		dlclose( handle );
		handle = nullptr;
		path.Empty();
	}
}

void CDll::Abandon()
{
	handle = nullptr;
	path.Empty();
}

void* CDll::GetProcAddress( const char* name ) const
{
	TWK_ASSERT( IsLoaded() );
	return dlsym( handle, name );
}

} // namespace Twk
