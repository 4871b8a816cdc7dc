// libFuzzer target: a document folder written from the input and worked on as
// an opened document does. The input is a list of entries, each one byte that
// names the file (parameters, converters, properties, metadata, "a.aux",
// "b.aux"), a 16-bit little-endian length and the bytes (cut to what is left).
// The document takes up its parameters, loads its properties, metadata and
// converters, reads every recorded auxiliary object, removes the first one,
// and saves its changed entries when it goes. Damaged entries may raise the
// framework's check errors; an internal error, a memory exception, a crash, a
// leak, a hang or a file written outside the folder is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/AuxiliaryData.h"
#include "image/module/StaticTables.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// "Test.AuxiliaryData", as the document tests (whose folders seed this
// target) register it: a layer of a page size. Record: version 0, width,
// height, payload (int32 each).
class CFuzzAuxiliaryData : public Image::IAuxiliaryData {
public:
	bool QueryFlag() const override { return true; }
	bool HasSize( const Twk::CSize& other ) const override { return other == size; }
	Twk::CPtr<Image::IAuxiliaryData> CreateStretched( const Twk::CSize&, int ) const override { return nullptr; }
	Twk::CPtr<Image::IAuxiliaryData> CreateRotated( const Twk::rational& ) const override { return nullptr; }
	Twk::CPtr<Image::IAuxiliaryData> CreateMirrored( int ) const override { return nullptr; }
	Twk::CPtr<Image::IAuxiliaryData> CreateInverted() const override { return nullptr; }
	Twk::CPtr<Image::IAuxiliaryData> CreateCut( Image::IRegion* ) const override { return nullptr; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		archive.Serialize( size.cx );
		archive.Serialize( size.cy );
		archive.Serialize( payload );
	}

private:
	Twk::CSize size;
	int32_t payload = 0;
};

TWK_REGISTER_CLASS( CFuzzAuxiliaryData, u"Test.AuxiliaryData" );

// A document opened from its parameters alone, as the opening operations
// begin.
class CFuzzDocument : public Image::CImageDocumentImpl {
public:
	bool Open( const Twk::CUnicodeString& folder )
	{
		BindFolder( folder, false );
		Image::CDocumentFolderLock lock( folderMutex );
		if( !TakeUpParameters() ) {
			return false;
		}
		open = true;
		return true;
	}
};

const char16_t* const EntryNames[] = { u"parameters.vxdat", u"converters.vxdat", u"properties.vxdat", u"metadata.vxdat", u"a.aux", u"b.aux" };

// A folder of its own for the document, inside a parent that holds nothing else.
struct CFolders {
	std::string parent;
	Twk::CUnicodeString document;
};

const CFolders& Folders()
{
	static const CFolders folders = [] {
		const std::string parent = FuzzSupport::MakeFolder( "document-fuzz" );
		return CFolders{ parent, Twk::FileSystem::Merge( Twk::CUnicodeString::FromUtf8( parent ), u"document" ) };
	}();
	static const bool removedAtExit = std::atexit( [] { Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folders().parent ) ); } ) == 0;
	(void)removedAtExit;
	return folders;
}

// The names in the parent folder other than the document folder.
int StrayNames( const std::string& parent )
{
	DIR* dir = ::opendir( parent.c_str() );
	if( dir == nullptr ) {
		std::abort();
	}
	int stray = 0;
	while( const dirent* entry = ::readdir( dir ) ) {
		const std::string name = entry->d_name;
		stray += name != "." && name != ".." && name != "document" ? 1 : 0;
	}
	::closedir( dir );
	return stray;
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	const CFolders& folders = Folders();
	Twk::FileSystem::RemoveDirectoryTree( folders.document );
	Twk::FileSystem::CreateDirectory( folders.document );
	FuzzSupport::WriteFolderEntries( folders.document, data, size, EntryNames, std::size( EntryNames ) );
	FuzzSupport::Try( [&] {
		const Twk::CPtr<CFuzzDocument> document( new CFuzzDocument );
		if( !document->Open( folders.document ) ) {
			return;
		}
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		FuzzSupport::Try( [&] { document->LoadProperties(); } );
		FuzzSupport::Try( [&] { document->LoadMetadata(); } );
		FuzzSupport::Try( [&] { document->LoadConverters(); } );
		lock.Release();
		Twk::CArray<Twk::CUnicodeString> names;
		document->GetAuxObjectNames( names );
		for( const Twk::CUnicodeString& name : names ) {
			FuzzSupport::Try( [&] { document->GetAuxObject( name ); } );
		}
		if( !names.empty() ) {
			FuzzSupport::Try( [&] { document->SetAuxObject( names[0], nullptr ); } );
		}
	} );
	FuzzSupport::Try( [&] { Image::CImageDocumentImpl::PrepareFolder( folders.document ); } );
	if( StrayNames( folders.parent ) != 0 ) {
		std::fprintf( stderr, "a file was written beside the document folder\n" );
		std::abort();
	}
	return 0;
}
