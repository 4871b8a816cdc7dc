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
	static const Twk::CUnicodeString folder = Twk::CUnicodeString::FromUtf8( FuzzSupport::MakeFolder( "page-storage-fuzz" ) );
	static const bool removedAtExit = std::atexit( [] { Twk::FileSystem::RemoveDirectoryTree( Folder() ); } ) == 0;
	(void)removedAtExit;
	return folder;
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
	FuzzSupport::WriteFolderEntries( folder, data + 5, size - 5, EntryNames, std::size( EntryNames ) );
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
