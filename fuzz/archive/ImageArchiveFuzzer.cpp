// libFuzzer target: image and region archive records loaded from bytes (the
// first byte chooses: even an image record, odd a region record). A loaded
// image has every line read and is stored again. Only the bad-archive,
// bad-version, invalid-file and codec error ids are expected; any other
// error, a crash, a leak or a hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/codec/ImageSerializationTools.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool Expected( const Twk::CCheckError& error )
{
	return error.Is( Twk::ERR_BAD_ARCHIVE ) || error.Is( Twk::ERR_BAD_ARCHIVE_VERSION ) || error.Is( Image::ERR_IMAGE_INVALID_IMAGE_FILE )
		|| error.Is( Image::ERR_IMAGE_ZIP_CODEC_ERROR ) || error.Is( Image::ERR_IMAGE_CCITT_CODEC_ERROR );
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
	const bool region = ( data[0] & 1 ) != 0;
	try {
		const Twk::CPtr<Image::IImageSerializationTools> tools = Image::GetImageSerializationTools();
		Twk::CMemoryFile file( data + 1, size - 1 );
		file.SetFileName( u"fuzz" );
		Twk::CArchive archive( file, Twk::CArchive::load );
		Twk::CMemoryFile again;
		Twk::CArchive store( again, Twk::CArchive::store );
		if( region ) {
			const Twk::CPtr<Image::IRegion> loaded = tools->LoadRegion( archive );
			tools->StoreRegion( loaded.Ptr(), store );
		} else {
			const Twk::CPtr<Image::IImage> loaded = tools->LoadImage( archive );
			FuzzSupport::ReadEveryLine( loaded.Ptr() );
			tools->StoreImage( loaded.Ptr(), store, data[0] >> 1 & 1, false );
		}
	} catch( const Twk::CCheckError& error ) {
		if( !Expected( error ) ) {
			std::fprintf( stderr, "unexpected check error: %s\n", error.what() );
			std::abort();
		}
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
	return 0;
}
