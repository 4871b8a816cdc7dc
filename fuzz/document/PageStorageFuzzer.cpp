// libFuzzer target: the page entries of a document folder written from the
// input and taken up as an opened document does. The input starts with a
// byte of storage choices (bit 0 TIFF components, 1 halved chroma, 2 and 3
// the odd column and row phases, 4 a TIFF black-white page, 5 the whole
// colour page in one file) and the page's width and height (16 bits each,
// little-endian, taken modulo 1024); then entries, each one byte that names
// the file (black-white page, gray, Cb, Cr, colour component, preview), a
// 16-bit little-endian length and the bytes (cut to what is left). The
// document takes up its components, builds its page images, reads its
// preview and black-white page, and reads every row of what it got. Damaged
// entries read as absent or raise the framework's check errors; an internal
// error, a memory exception, a crash (a mapped row past its file among
// them), a leak or a hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/StaticTables.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

class CFuzzDocument : public Image::CImageDocumentImpl {
public:
	CFuzzDocument( const Twk::CUnicodeString& folder, uint8_t choices, Twk::CSize size )
	{
		BindFolder( folder, false );
		const uint32_t bits[] = { Image::DPB_CompressedComponents, Image::DPB_HalvedChroma, Image::DPB_OddChromaColumn, Image::DPB_OddChromaRow,
			Image::DPB_TiffBlackWhitePage, Image::DPB_WholeColorComponent };
		for( size_t i = 0; i < std::size( bits ); i++ ) {
			params->SetAttributes( bits[i], ( choices >> i & 1 ) != 0 ? bits[i] : 0 );
		}
		params->PageSize = size;
		params->PageResolution = 300;
	}
	Image::IImage* GrayPage() const { return grayPage.Ptr(); }
	Image::IImage* ColorPage() const { return colorPage.Ptr(); }
	Image::IImage* Preview() const { return preview.Ptr(); }
};

const char16_t* const EntryNames[] = { u"bwPage.vxdat", u"grayComponent.vxdat", u"cbComponent.vxdat", u"crComponent.vxdat",
	u"colorComponent.vxdat", u"preview.vxdat" };

const Twk::CUnicodeString& Folder()
{
	static const Twk::CUnicodeString folder = [] {
		const char* tmp = std::getenv( "TMPDIR" );
		const std::string base = Twk::FileSystem::DirectoryExists( u"/dev/shm" ) ? "/dev/shm" : tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
		std::string pattern = base + "/page-storage-fuzz-XXXXXX";
		if( ::mkdtemp( pattern.data() ) == nullptr ) {
			std::abort();
		}
		return Twk::CUnicodeString::FromUtf8( pattern );
	}();
	static const bool removedAtExit = std::atexit( [] { Twk::FileSystem::RemoveDirectoryTree( Folder() ); } ) == 0;
	(void)removedAtExit;
	return folder;
}

void WriteEntries( const Twk::CUnicodeString& folder, const uint8_t* data, size_t size )
{
	size_t at = 0;
	while( at + 3 <= size ) {
		const char16_t* name = EntryNames[data[at] % std::size( EntryNames )];
		const size_t length = std::min<size_t>( data[at + 1] | data[at + 2] << 8, size - at - 3 );
		Twk::CFile file( Twk::FileSystem::Merge( folder, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data + at + 3, length );
		at += 3 + length;
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	if( size < 5 ) {
		return 0;
	}
	const Twk::CUnicodeString& folder = Folder();
	Twk::FileSystem::RemoveDirectoryTree( folder );
	Twk::FileSystem::CreateDirectory( folder );
	const Twk::CSize pageSize( ( data[1] | data[2] << 8 ) % 1024, ( data[3] | data[4] << 8 ) % 1024 );
	WriteEntries( folder, data + 5, size - 5 );
	FuzzSupport::Try( [&] {
		const Twk::CPtr<CFuzzDocument> document( new CFuzzDocument( folder, data[0], pageSize ) );
		FuzzSupport::Try( [&] {
			document->LoadGrayComponent();
			document->LoadColorComponents();
			document->BuildPageImages();
		} );
		for( Image::IImage* page : { document->GrayPage(), document->ColorPage() } ) {
			if( page != nullptr ) {
				FuzzSupport::Try( [&] { FuzzSupport::ReadEveryLine( page ); } );
			}
		}
		FuzzSupport::Try( [&] {
			if( const Twk::CPtr<Image::IImage> preview = document->ReadPreview(); preview != nullptr ) {
				FuzzSupport::ReadEveryLine( preview.Ptr() );
			}
		} );
		FuzzSupport::Try( [&] {
			if( const Twk::CPtr<Image::CImageWithModifiedInfo> page = document->ReadBlackWhitePage(); page != nullptr ) {
				FuzzSupport::ReadEveryLine( page.Ptr() );
			}
		} );
	} );
	return 0;
}
