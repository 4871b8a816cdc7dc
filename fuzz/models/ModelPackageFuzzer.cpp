// libFuzzer target: bytes added to a model data locator as a package file (a
// zip archive when they begin as one, else a YAML description) and parsed as
// a description text; then every name the locator knows is opened and read.
// Damaged input may raise the framework's check errors; an internal error, a
// memory exception, a crash, a leak or a hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "core/drennix/models/ModelDataLocator.h"
#include "platform/yaml/TextTools.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

Twk::CUnicodeString folder;

// Reads a little of every name that the packages, redirects and fallbacks name.
void OpenEverything( const Drennix::CModelDataLocator& locator )
{
	std::vector<Twk::CUnicodeString> names;
	for( const auto& package : locator.GetPackages() ) {
		for( const auto& [name, text] : package->StringBlobs ) {
			names.push_back( name );
		}
		names.insert( names.end(), package->Entries.begin(), package->Entries.end() );
	}
	for( const auto& [name, target] : locator.GetRedirects() ) {
		names.push_back( name );
	}
	for( const auto& [name, target] : locator.GetFallbacks() ) {
		names.push_back( name );
	}
	for( size_t i = 0; i < names.size() && i < 64; i++ ) {
		FuzzSupport::Try( [&] {
			const auto location = locator.Open( names[i] );
			if( location != nullptr ) {
				char buffer[4096];
				Twk::CBaseFile& stream = location->Open();
				stream.GetLength();
				for( int reads = 0; reads < 64 && stream.Read( buffer, sizeof( buffer ) ) > 0; reads++ ) {
				}
			}
		} );
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	folder = Twk::FileSystem::CreateTemporaryDirectory();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, u"package" );
	{
		Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data, size );
	}
	const Twk::CPtr<Drennix::CModelDataLocator> locator = new Drennix::CModelDataLocator;
	FuzzSupport::Try( [&] { locator->AddPackage( path, Twk::CUnicodeString() ); } );
	OpenEverything( *locator );

	Twk::CUnicodeString text;
	Drennix::TextTools::DecodeText( data, static_cast<int>( size ), text );
	const Twk::CPtr<Drennix::CModelDataLocator> parsed = new Drennix::CModelDataLocator;
	const Twk::CPtr<Drennix::CModelDataLocator::CPackage> package = new Drennix::CModelDataLocator::CPackage( path );
	package->Kind = Drennix::CModelDataLocator::CPackage::K_DescriptionFile;
	FuzzSupport::Try( [&] { parsed->ParseDescription( text, folder, package.Ptr() ); } );
	OpenEverything( *parsed );
	return 0;
}
