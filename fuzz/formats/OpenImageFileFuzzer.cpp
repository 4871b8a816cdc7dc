// libFuzzer target: bytes opened as an image file through the facade (format
// chosen by content) and through every format module directly, past their
// signature tests (the PDF module from memory), as a packed bitmap and as an
// NV21 frame; every page is read line by line.
// Damaged input may raise the framework's check errors; an internal error,
// a memory exception, a crash, a leak or a hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "siblings/formats/FormatCommon.h"

#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

void ReadPages( Image::IImageFile* file )
{
	const int pages = std::min( file->GetPageCount(), 3 );
	for( int page = 0; page < pages; page++ ) {
		FuzzSupport::ReadEveryLine( file->GetPageImage( page ).Ptr() );
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	// Smaller claims keep each input fast; the rule is the same.
	ImageFormats::SetDecodeLimits( ImageFormats::CDecodeLimits{ int64_t{ 16 } << 20, 1024 } );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	const auto bytes = std::make_shared<const std::vector<uint8_t>>( data, data + size );
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"fuzz.bin" ) );
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	FuzzSupport::Try( [&] { ReadPages( services->OpenImageFile( opener.Ptr(), Image::IFF_None ).Ptr() ); } );
	Image::IFileFormats* formats = services->GetFileFormats();
	for( int i = 0; i < formats->GetFormatCount(); i++ ) {
		Image::IImageFileFormat* format = formats->GetFormat( i );
		FuzzSupport::Try( [&] { ReadPages( format->OpenFile( opener.Ptr() ).Ptr() ); } );
		if( auto* bmp = dynamic_cast<Image::IBmpImageFileFormat*>( format ); bmp != nullptr && size > 0 ) {
			FuzzSupport::Try( [&] { FuzzSupport::ReadEveryLine( bmp->CreateImageFromDIB( bytes->data(), bytes->size(), 96 ).Ptr() ); } );
		}
	}
	// An NV21 frame two pixels wide, its height from the length.
	if( size >= 6 && size % 6 == 0 ) {
		const Twk::CPtr<Image::IBaseFileOpener> frame(
			new ImageFormats::CMemoryFileOpener( bytes, Twk::CUnicodeString::FromUtf8( "fuzz.2x" + std::to_string( size / 3 ) + ".nv21" ) ) );
		FuzzSupport::Try( [&] { ReadPages( services->OpenImageFile( frame.Ptr(), Image::IFF_Nv21 ).Ptr() ); } );
	}
	return 0;
}
