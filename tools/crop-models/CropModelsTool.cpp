// Fits the crop engine's models on photo scenes, writes them in the
// library's model formats, and judges them on scenes held apart:
//
//   image-crop-models [--output DIR] [--check DIR]... [--family NAME]... [--quick] [--threads N]
//
// --output writes the families' models into DIR (a temporary folder without
// it); --check judges the models of DIR as well (the ones a package ships,
// say); --family runs only the named families (all by default); --quick fits
// and judges on fewer scenes; --threads sets the scenes handled at once (the
// processor's cores up to 8 by default). The exit status is 1 when judged
// models fall below their floors, 2 for a bad command line.
#include "tools/crop-models/CropModelFamilies.h"

#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CCommandLine {
	std::string Output;
	std::vector<std::string> Checked;
	std::vector<std::string> Families;
	CropModels::CFamilyOptions Options;
};

bool IsFamily( const std::string& name )
{
	const auto& families = CropModels::ModelFamilies();
	return std::any_of( families.begin(), families.end(), [&]( const CropModels::CModelFamily& f ) { return f.Name == name; } );
}

bool ReadCommandLine( int argc, char** argv, CCommandLine& line )
{
	line.Options.Threads = static_cast<int>( std::clamp( std::thread::hardware_concurrency(), 1u, 8u ) );
	for( int i = 1; i < argc; i++ ) {
		const bool hasValue = i + 1 < argc;
		if( std::strcmp( argv[i], "--output" ) == 0 && hasValue ) {
			line.Output = std::filesystem::absolute( argv[++i] ).string();
		} else if( std::strcmp( argv[i], "--check" ) == 0 && hasValue ) {
			line.Checked.push_back( std::filesystem::absolute( argv[++i] ).string() );
		} else if( std::strcmp( argv[i], "--family" ) == 0 && hasValue && IsFamily( argv[i + 1] ) ) {
			line.Families.emplace_back( argv[++i] );
		} else if( std::strcmp( argv[i], "--quick" ) == 0 ) {
			line.Options.Quick = true;
		} else if( std::strcmp( argv[i], "--threads" ) == 0 && hasValue ) {
			char* end = nullptr;
			const long threads = std::strtol( argv[++i], &end, 10 );
			if( *end != 0 || threads < 1 || threads > 64 ) {
				return false;
			}
			line.Options.Threads = static_cast<int>( threads );
		} else {
			return false;
		}
	}
	return true;
}

double SecondsSince( std::chrono::steady_clock::time_point start )
{
	return std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
}

int Run( const CCommandLine& line )
{
	std::vector<const CropModels::CModelFamily*> families;
	for( const CropModels::CModelFamily& family : CropModels::ModelFamilies() ) {
		if( line.Families.empty() || std::find( line.Families.begin(), line.Families.end(), family.Name ) != line.Families.end() ) {
			families.push_back( &family );
		}
	}
	if( !line.Output.empty() ) {
		std::filesystem::create_directories( line.Output );
	}
	const Twk::CUnicodeString folder = line.Output.empty() ? Twk::FileSystem::CreateTemporaryDirectory() : Twk::CUnicodeString::FromUtf8( line.Output );
	bool good = true;
	for( const CropModels::CModelFamily* family : families ) {
		const auto start = std::chrono::steady_clock::now();
		std::printf( "%s: fitting\n", family->Name.c_str() );
		std::fflush( stdout );
		family->Fit( folder, line.Options );
		std::printf( "%s: fitted in %.1f s into %s\n", family->Name.c_str(), SecondsSince( start ), folder.ToUtf8().c_str() );
		std::fflush( stdout );
		const auto judged = std::chrono::steady_clock::now();
		good = family->Judge( folder, line.Options ) && good;
		for( const std::string& other : line.Checked ) {
			std::printf( "%s: the models of %s\n", family->Name.c_str(), other.c_str() );
			good = family->Judge( Twk::CUnicodeString::FromUtf8( other ), line.Options ) && good;
		}
		std::printf( "%s: judged in %.1f s\n", family->Name.c_str(), SecondsSince( judged ) );
		std::fflush( stdout );
	}
	return good ? 0 : 1;
}

} // namespace

int main( int argc, char** argv )
{
	CCommandLine line;
	if( !ReadCommandLine( argc, argv, line ) ) {
		std::fprintf( stderr, "usage: image-crop-models [--output DIR] [--check DIR]... [--family NAME]... [--quick] [--threads N]\n" );
		return 2;
	}
	Twk::StartUp();
	int result = 1;
	try {
		result = Run( line );
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
	}
	Twk::ShutDown();
	return result;
}
