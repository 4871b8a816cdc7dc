// A host of the image-services library: it loads the library and its sibling
// modules through the framework, starts them, and reports what they offer.
//
//   image-host [--lib-dir DIR]
//
// DIR defaults to the "lib" folder beside the program's own folder.
#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string DefaultLibraryFolder()
{
	char path[4096];
	const ssize_t n = ::readlink( "/proc/self/exe", path, sizeof( path ) - 1 );
	if( n <= 0 ) {
		return ".";
	}
	path[n] = '\0';
	std::string exe = path;
	const std::string binFolder = exe.substr( 0, exe.rfind( '/' ) );
	return binFolder.substr( 0, binFolder.rfind( '/' ) ) + "/lib";
}

void PrintModule( const char* title, Twk::TModuleHandle module )
{
	const auto names = Twk::GetRegisteredClassNames( module );
	std::printf( "%s (%s): %zu classes\n", title, Twk::GetModulePath( module ).ToUtf8().c_str(), names.size() );
	for( const auto& name : names ) {
		std::printf( "  %s\n", name.ToUtf8().c_str() );
	}
}

} // namespace

int main( int argc, char** argv )
{
	std::string libraryFolder = DefaultLibraryFolder();
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--lib-dir" ) == 0 && i + 1 < argc ) {
			libraryFolder = argv[++i];
		} else {
			std::fprintf( stderr, "usage: %s [--lib-dir DIR]\n", argv[0] );
			return 2;
		}
	}
	if( !libraryFolder.empty() && libraryFolder[0] != '/' ) {
		char cwd[4096];
		if( ::getcwd( cwd, sizeof( cwd ) ) != nullptr ) {
			libraryFolder = std::string( cwd ) + "/" + libraryFolder;
		}
	}
	try {
		Twk::StartUp();
		const Twk::TModuleHandle image = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImage.so" ) );
		const Twk::TModuleHandle siblings = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImageSiblings.so" ) );
		std::printf( "Framework version %d\n\n", Twk::GetFrameworkVersion() );
		PrintModule( "Image library", image );
		PrintModule( "Sibling modules", siblings );
		Twk::ShutDown();
		Twk::UnloadModule( siblings );
		Twk::UnloadModule( image );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
	return 0;
}
