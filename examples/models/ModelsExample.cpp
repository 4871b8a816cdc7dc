// Writes the example model packages into a folder:
//   image-models-example FOLDER
// gives FOLDER/Image.Patterns/ (the folder package that the library finds as
// a shared "Image.Patterns" folder) and FOLDER/Image.Patterns.zip (the zip
// package with its "Description" and a string blob), for a host to list in
// the setting "PatternsFolders".
#include "examples/models/ExamplePatterns.h"

#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cstdio>
#include <exception>

int main( int argc, char** argv )
{
	if( argc != 2 ) {
		std::fprintf( stderr, "usage: %s FOLDER\n", argv[0] );
		return 2;
	}
	int result = 0;
	Twk::StartUp();
	try {
		const Twk::CUnicodeString folder = Twk::CUnicodeString::FromUtf8( argv[1] );
		ExamplePatterns::FolderPackage().WriteFolder( Twk::FileSystem::Merge( folder, u"Image.Patterns" ) );
		ExamplePatterns::ZipPackage().WriteZip( Twk::FileSystem::Merge( folder, u"Image.Patterns.zip" ) );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "%s\n", e.what() );
		result = 1;
	}
	Twk::ShutDown();
	return result;
}
