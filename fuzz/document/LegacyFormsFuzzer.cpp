// libFuzzer target: the three older document forms read from bytes. The
// first byte chooses the form (0 the single-file document, 1 a document TIFF,
// 2 the older inline record), the rest is the file or the record. Files are
// read by the page and preview readers (every line) and converted into a
// document folder whose pages are read where they would be stored; records
// are loaded into a temporary folder. Only the errors of damaged input are
// answers (invalid document or file, bad archive, the TIFF module's codec and
// size errors); another error, a crash, a leak, a hang or a file written
// beside the folders is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/module/ErrorIds.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The errors damaged input may raise.
bool IsDamagedInputError( const Twk::CCheckError& error )
{
	for( const Twk::CError* id : { &Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, &Image::ERR_IMAGE_INVALID_IMAGE_FILE, &Twk::ERR_BAD_ARCHIVE,
			 &Twk::ERR_BAD_ARCHIVE_VERSION, &Image::ERR_IMAGE_FILE_CODEC_ERROR, &Image::ERR_IMAGE_ZIP_CODEC_ERROR,
			 &Image::ERR_IMAGE_CCITT_CODEC_ERROR, &Image::ERR_IMAGE_JPEG_CODEC_ERROR, &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG } )
	{
		if( error.Is( *id ) ) {
			return true;
		}
	}
	return false;
}

void Try( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& error ) {
		if( !IsDamagedInputError( error ) ) {
			std::fprintf( stderr, "unexpected check error: %s\n", error.what() );
			std::abort();
		}
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
}

void ReadImage( Image::IImage* image )
{
	if( image != nullptr ) {
		FuzzSupport::ReadEveryLine( image );
	}
}

// A conversion whose page entries are read instead of written; a document
// TIFF for the creation pipeline is left alone.
class CFuzzDocument : public Image::CImageDocumentImpl {
public:
	void Bind( const Twk::CUnicodeString& folder ) { BindFolder( folder, false ); }

protected:
	void StoreConvertedPages( Image::IImage* color, Image::IImage* blackWhite, Image::IImage* previewPage ) override
	{
		ReadImage( color );
		ReadImage( blackWhite );
		ReadImage( previewPage );
		// As the page entries would leave the document.
		hasBlackWhiteEntry = true;
		preview = previewPage;
	}
	void BuildFromTiffPage( Image::IImage* page ) override { ReadImage( page ); }
};

struct CFolders {
	std::string Parent;
	Twk::CUnicodeString Input;
	Twk::CUnicodeString Document;
};

const CFolders& Folders()
{
	static const CFolders folders = [] {
		const std::string pattern = FuzzSupport::MakeFolder( "legacy-fuzz" );
		const Twk::CUnicodeString parent = Twk::CUnicodeString::FromUtf8( pattern );
		return CFolders{ pattern, Twk::FileSystem::Merge( parent, u"input" ), Twk::FileSystem::Merge( parent, u"document" ) };
	}();
	static const bool removedAtExit = std::atexit( [] { Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folders().Parent ) ); } ) == 0;
	(void)removedAtExit;
	return folders;
}

void FuzzFile( const uint8_t* data, size_t size, bool tiff )
{
	const CFolders& folders = Folders();
	{
		Twk::CFile file( folders.Input, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data, size );
	}
	Try( [&] {
		Twk::CPtr<Image::IImage> image;
		Image::LoadDocumentPageImage( image, folders.Input );
		ReadImage( image.Ptr() );
	} );
	Try( [&] {
		Twk::CPtr<Image::IImage> image;
		if( tiff ) {
			Image::ReadTiffDocumentPreview( image, folders.Input );
		} else {
			Image::ReadLegacyDocumentPreview( image, folders.Input );
		}
		ReadImage( image.Ptr() );
	} );
	Try( [&] {
		const Twk::CPtr<CFuzzDocument> document( new CFuzzDocument );
		document->Bind( folders.Document );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		if( tiff ) {
			document->OpenTiffDocument( folders.Input, true, false, true, false );
		} else {
			document->OpenSingleFileDocument( folders.Input, false, true, false, true );
		}
	} );
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	if( size < 1 ) {
		return 0;
	}
	const CFolders& folders = Folders();
	Twk::FileSystem::RemoveDirectoryTree( folders.Document );
	const uint8_t form = data[0] % 3;
	if( form == 2 ) {
		Try( [&] {
			Twk::CMemoryFile file( data + 1, size - 1 );
			file.SetFileName( u"fuzz" );
			Twk::CArchive archive( file, Twk::CArchive::load );
			const Twk::CPtr<CFuzzDocument> document( new CFuzzDocument );
			document->LoadFromInlineArchive( archive );
		} );
	} else {
		FuzzFile( data + 1, size - 1, form == 1 );
	}
	if( FuzzSupport::StrayNames( folders.Parent, { "document", "input" } ) != 0 ) {
		std::fprintf( stderr, "a file was written beside the folders\n" );
		std::abort();
	}
	return 0;
}
