// Model packages written into a fresh folder for each test, and what a
// location reads.
#pragma once

#include "core/drennix/models/ModelDataLocator.h"
#include "core/drennix/models/ModelPackageWriter.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ModelsTest {

inline std::vector<uint8_t> Bytes( const std::string& text )
{
	return std::vector<uint8_t>( text.begin(), text.end() );
}

// Everything the stream of a location holds.
inline std::string ReadAll( Twk::CBaseFile& file )
{
	std::string data;
	char buffer[4096];
	for( size_t read; ( read = file.Read( buffer, sizeof( buffer ) ) ) > 0; ) {
		data.append( buffer, read );
	}
	return data;
}

// The data the locator finds for the name; "<none>" when it finds nothing.
// The example package of the documentation: two entries, a redirect, a
// fallback, a blob, tags and a nested package "extra".
inline Drennix::CModelPackageWriter ExamplePackage()
{
	Drennix::CModelPackageWriter zip;
	zip.AddFile( u"Detector.cnnmodel", Bytes( "zip detector" ) );
	zip.AddFile( u"old/Classifier.cnnmodel", Bytes( "old classifier" ) );
	zip.AddRedirect( u"Classifier.cnnmodel", u"old/Classifier.cnnmodel" );
	zip.AddFallback( u"Detector.Fast.cnnmodel", u"Detector.cnnmodel" );
	zip.AddStringBlob( u"Tiny.arc", Bytes( "tiny model data" ) );
	zip.AddTag( u"experimental", u"Detector.cnnmodel" );
	zip.AddTag( u"experimental", u"old/Classifier.cnnmodel" );
	zip.AddPackage( u"extra" );
	return zip;
}

inline std::string Find( const Drennix::CModelDataLocator& locator, const Twk::CUnicodeString& name )
{
	const Twk::CPtr<Drennix::CModelDataLocator::ILocation> location = locator.Open( name );
	return location == nullptr ? std::string( "<none>" ) : ReadAll( location->Open() );
}

class PackageTest : public testing::Test {
public:
	const Twk::CUnicodeString root = Twk::FileSystem::CanonicalizePath( Twk::FileSystem::CreateTemporaryDirectory() );

	Twk::CUnicodeString Path( const Twk::CUnicodeString& name ) const { return Twk::FileSystem::Merge( root, name ); }
	void WriteFile( const Twk::CUnicodeString& name, const std::string& data ) const
	{
		const Twk::CUnicodeString path = Path( name );
		Twk::FileSystem::CreateDirectory( Twk::FileSystem::GetFolder( path ) );
		Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data.data(), data.size() );
	}
	std::string ReadFile( const Twk::CUnicodeString& name ) const
	{
		Twk::CFile file( Path( name ), Twk::CFile::modeRead );
		return ReadAll( file );
	}
};

} // namespace ModelsTest
