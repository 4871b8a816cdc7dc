#include "tests/document/DocumentFixture.h"

#include "image/metadata/SkewAngles.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/Image.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"

#include "core/drennix/geometry/Point.h"
#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace DocumentFixtures {

TWK_REGISTER_CLASS( CTestAuxiliaryData, u"Test.AuxiliaryData" );
TWK_REGISTER_CLASS( CSizeConverter, u"Test.SizeConverter" );

Twk::CPtr<Image::IAuxiliaryData> CTestAuxiliaryData::CreateStretched( const Twk::CSize& size, int ) const
{
	// Among the Create methods this one alone takes a new size; the payload is carried over
	// unscaled.
	return new CTestAuxiliaryData( size, Payload, Persistent );
}

Twk::CPtr<Image::IAuxiliaryData> CTestAuxiliaryData::CreateRotated( const Twk::rational& ) const
{
	return new CTestAuxiliaryData( Size, Payload, Persistent );
}

Twk::CPtr<Image::IAuxiliaryData> CTestAuxiliaryData::CreateMirrored( int ) const
{
	return new CTestAuxiliaryData( Size, Payload, Persistent );
}

Twk::CPtr<Image::IAuxiliaryData> CTestAuxiliaryData::CreateInverted() const
{
	// The sign is what marks an inverted copy: payload 5 becomes -5, and inverting again gives 5
	// back.
	return new CTestAuxiliaryData( Size, -Payload, Persistent );
}

Twk::CPtr<Image::IAuxiliaryData> CTestAuxiliaryData::CreateCut( Image::IRegion* ) const
{
	return new CTestAuxiliaryData( Size, Payload, Persistent );
}

void CTestAuxiliaryData::Serialize( Twk::CArchive& archive )
{
	// Persistent is not part of the record, so reading one back does not restore it.
	archive.SerializeVersion( 0 );
	archive.Serialize( Size.cx );
	archive.Serialize( Size.cy );
	archive.Serialize( Payload );
}

Drennix::Geometry::CFPoint CSizeConverter::ForwardPosition( const Drennix::Geometry::CFPoint& position ) const
{
	return position;
}

Drennix::Geometry::CFPoint CSizeConverter::BackwardPosition( const Drennix::Geometry::CFPoint& position ) const
{
	return position;
}

void CSizeConverter::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	archive.Serialize( source.cx );
	archive.Serialize( source.cy );
	archive.Serialize( result.cx );
	archive.Serialize( result.cy );
}

void CTestDocument::Create( const Twk::CUnicodeString& folder, Twk::CSize pageSize, int resolution, bool isTemporary )
{
	// Binding comes before the lock because the lock needs the mutex of a bound document; locking
	// an unbound one is an internal error.
	BindFolder( folder, isTemporary );
	Image::CDocumentFolderLock lock( folderMutex );
	// Preparing removes the entries of an earlier document, so it has to run before the parameters
	// are stored, or it would delete them again.
	PrepareFolder( folder );
	params->PageSize = pageSize;
	params->PageResolution = resolution;
	StoreParameters( true );
	// No page file is written here, so the flag is set by hand; Open takes it from the disk
	// instead.
	hasBlackWhiteEntry = true;
	MarkOpen();
}

bool CTestDocument::Open( const Twk::CUnicodeString& folder, bool deleteOnRelease )
{
	BindFolder( folder, deleteOnRelease );
	Image::CDocumentFolderLock lock( folderMutex );
	// Without parameters the folder is no document: the request to delete it is dropped for a
	// given folder, and MarkOpen is not reached.
	if( !TakeUpParameters() ) {
		KeepRefusedFolder();
		return false;
	}
	hasBlackWhiteEntry = Twk::FileSystem::AccessFile( EntryPath( Image::BwPageEntryName ) );
	MarkOpen();
	return true;
}

namespace {

std::string TemporaryBase()
{
	const char* tmp = std::getenv( "TMPDIR" );
	// An unset, empty or relative TMPDIR falls back to /tmp. A relative base would name another
	// place once a test changes the working directory.
	return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

} // namespace

CGivenFolder::CGivenFolder() :
	CGivenFolder( TemporaryBase() )
{
}

CGivenFolder::CGivenFolder( const std::string& base )
{
	std::string pattern = base + "/document-XXXXXX";
	// mkdtemp replaces the X letters inside pattern itself, so path can be taken from it only
	// after this call.
	EXPECT_NE( ::mkdtemp( pattern.data() ), nullptr );
	path = Twk::CUnicodeString::FromUtf8( pattern );
}

CGivenFolder CGivenFolder::InMemory()
{
	// The class can be neither copied nor moved, so the object must be returned as it is
	// constructed; a named local would not compile.
	return CGivenFolder( Twk::FileSystem::DirectoryExists( u"/dev/shm" ) ? "/dev/shm" : TemporaryBase() );
}

CGivenFolder::~CGivenFolder()
{
	// Takes everything below the path with it. What a test puts beside the folder, such as a link
	// next to it, the test has to remove itself.
	Twk::FileSystem::RemoveDirectoryTree( path );
}

std::vector<std::string> FolderNames( const Twk::CUnicodeString& folder )
{
	std::vector<std::string> names;
	if( !Twk::FileSystem::DirectoryExists( folder ) ) {
		return names;
	}
	for( const Twk::CUnicodeString& name : Twk::FileSystem::ListDirectory( folder ) ) {
		names.push_back( name.ToUtf8() );
	}
	// Sorting makes lists comparable whatever order the directory gives. It goes by bytes, so
	// capitals come first: "MASK2.AUX" before "cbComponent.vxdat".
	std::sort( names.begin(), names.end() );
	return names;
}

void WriteTextFile( const Twk::CUnicodeString& path, const std::string& text )
{
	// The stream is a temporary and closes at the end of the statement, so the text is in the file
	// when the function returns.
	std::ofstream( path.ToUtf8(), std::ios::binary ) << text;
}

std::vector<uint8_t> ReadFileBytes( const Twk::CUnicodeString& path )
{
	std::ifstream input( path.ToUtf8(), std::ios::binary );
	// A file that cannot be opened gives an empty vector, the same as an empty file.
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( input ), std::istreambuf_iterator<char>() );
}

void WriteFileBytes( const Twk::CUnicodeString& path, const std::vector<uint8_t>& bytes )
{
	Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	file.Write( bytes.data(), bytes.size() );
}

std::string FileStamp( const Twk::CUnicodeString& path )
{
	struct stat info {};
	if( ::stat( path.ToUtf8().c_str(), &info ) != 0 ) {
		return "missing";
	}
	// A rename over the path brings another inode, while a write in place keeps the inode and
	// moves the change time, so either shows.
	return std::to_string( info.st_ino ) + ":" + std::to_string( info.st_ctim.tv_sec ) + "." + std::to_string( info.st_ctim.tv_nsec );
}

std::vector<uint8_t> PackFolderEntries( const Twk::CUnicodeString& folder, const std::vector<const char16_t*>& names, std::vector<uint8_t> head )
{
	std::vector<uint8_t> packed = std::move( head );
	for( size_t id = 0; id < names.size(); id++ ) {
		const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, names[id] );
		// A name that is absent still uses up its index, so an id means the same name in each
		// packed folder.
		if( !Twk::FileSystem::FileExists( path ) ) {
			continue;
		}
		const std::vector<uint8_t> bytes = ReadFileBytes( path );
		// The length has two bytes, so 65535 is the largest size that fits. An entry with index 2
		// and 300 bytes (0x012C) starts with 02 2C 01.
		EXPECT_LT( bytes.size(), 0x10000u );
		packed.push_back( static_cast<uint8_t>( id ) );
		packed.push_back( static_cast<uint8_t>( bytes.size() & 0xFF ) );
		packed.push_back( static_cast<uint8_t>( bytes.size() >> 8 ) );
		packed.insert( packed.end(), bytes.begin(), bytes.end() );
	}
	return packed;
}

Twk::CPtr<Image::IImage> GrayImage( Twk::CSize size, int resolution )
{
	return Image::GetImagesCreator()->CreateMemoryImage( size.cx, size.cy, resolution, Image::ICT_Gray, 1 );
}

Twk::CPtr<Image::IImage> BlackWhiteImage( Twk::CSize size, int resolution )
{
	return Image::GetImagesCreator()->CreateMemoryImage( size.cx, size.cy, resolution, Image::ICT_BlackWhite, 1 );
}

} // namespace DocumentFixtures
