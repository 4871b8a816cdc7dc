// A helper module for the loader tests: each entry reports itself to the test
// program's RecordHelperModuleEntry, which counts the calls and checks the
// memory manager current during them.
#include <dlfcn.h>

namespace {

void Record( const char* entry )
{
	using TRecorder = void ( * )( const char* );
	if( auto recorder = reinterpret_cast<TRecorder>( dlsym( RTLD_DEFAULT, "RecordHelperModuleEntry" ) ) ) {
		recorder( entry );
	}
}

} // namespace

extern "C" __attribute__( ( visibility( "default" ) ) ) void InitializeModule()
{
	Record( "InitializeModule" );
}

extern "C" __attribute__( ( visibility( "default" ) ) ) void DeinitializeModule()
{
	Record( "DeinitializeModule" );
}
