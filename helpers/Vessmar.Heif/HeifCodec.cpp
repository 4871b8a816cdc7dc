// The decoding functions of the HEIF helper module over libheif. Nothing here
// allocates through the framework.
#include "helpers/Vessmar.Heif/HeifApi.h"
#include "helpers/common/HelperModule.h"

#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Owns everything an open file needs. The void* that OpenHeif hands out is this object, and the
// pointers given to the caller lead into its members, so they live no longer than it does.
struct CHeifFile {
	heif_context* Context = nullptr;
	heif_image_handle* Handle = nullptr;
	// Kept after decoding because an image without alpha is handed out straight from its plane.
	heif_image* Decoded = nullptr;
	std::vector<uint8_t> Exif;
	std::vector<uint8_t> Rgb;

	// Runs for half-opened files too: members not reached yet are still null, which libheif's
	// release functions accept. The context goes last, after what was made from it.
	~CHeifFile()
	{
		heif_image_release( Decoded );
		heif_image_handle_release( Handle );
		heif_context_free( Context );
	}
};

// Turns a libheif error into the module's return value and copies its text, cut to the buffer's
// size. An Ok code becomes -1, so a failure path cannot answer 0, which means success.
int Report( const heif_error& error, char* message, size_t messageSize )
{
	if( message != nullptr && messageSize > 0 ) {
		std::snprintf( message, messageSize, "%s", error.message != nullptr ? error.message : "" );
	}
	if( error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded ) {
		// libheif's own limits on what a file may declare: a bad file, not a lack of memory.
		return heif_error_Invalid_input;
	}
	return error.code == heif_error_Ok ? -1 : error.code;
}

// Blends one channel over white with rounding: value 100 at alpha 128 gives (12800 + 32385 + 127)
// / 255 = 177. Alpha 0 gives 255 and alpha 255 gives the value itself, so the cast loses nothing.
uint8_t OverWhite( uint32_t value, uint32_t alpha )
{
	return static_cast<uint8_t>( ( value * alpha + 255 * ( 255 - alpha ) + 127 ) / 255 );
}

} // namespace

HELPER_MODULE_EXPORT int OpenHeif( const uint8_t* data, size_t size, int32_t maxSide, void** file, Image::Heif::CHeifPrimary* primary,
	char* message, size_t messageSize )
{
	*file = nullptr;
	// No exception may cross the C interface, so running out of memory becomes a code here and at
	// the resizes below.
	auto* heif = new( std::nothrow ) CHeifFile;
	if( heif == nullptr ) {
		return heif_error_Memory_allocation_error;
	}
	heif->Context = heif_context_alloc();
	if( heif->Context == nullptr ) {
		delete heif;
		return heif_error_Memory_allocation_error;
	}
	// Set before the read, so that the limit is already in force while the file is parsed.
	heif_context_set_maximum_image_size_limit( heif->Context, maxSide );
	// The context refers to the caller's bytes instead of copying them; DecodeHeif still reads
	// from them later.
	heif_error error = heif_context_read_from_memory_without_copy( heif->Context, data, size, nullptr );
	if( error.code == heif_error_Ok ) {
		error = heif_context_get_primary_image_handle( heif->Context, &heif->Handle );
	}
	if( error.code != heif_error_Ok ) {
		// The text lives in the context.
		const int code = Report( error, message, messageSize );
		delete heif;
		return code;
	}
	primary->Width = heif_image_handle_get_width( heif->Handle );
	primary->Height = heif_image_handle_get_height( heif->Handle );
	primary->HasAlpha = heif_image_handle_has_alpha_channel( heif->Handle );
	primary->Exif = nullptr;
	primary->ExifSize = 0;
	heif_item_id id = 0;
	// There is room for one ID only, so of several EXIF blocks just the first listed is taken.
	if( heif_image_handle_get_list_of_metadata_block_IDs( heif->Handle, "Exif", &id, 1 ) == 1 ) {
		const size_t exifSize = heif_image_handle_get_metadata_size( heif->Handle, id );
		// EXIF blocks beyond 1 MiB are not read.
		if( exifSize > 0 && exifSize <= ( size_t{ 1 } << 20 ) ) {
			try {
				heif->Exif.resize( exifSize );
			} catch( const std::bad_alloc& ) {
				delete heif;
				return heif_error_Memory_allocation_error;
			}
			// An unreadable EXIF block does not fail the opening; the caller then sees a null
			// Exif.
			if( heif_image_handle_get_metadata( heif->Handle, id, heif->Exif.data() ).code == heif_error_Ok ) {
				primary->Exif = heif->Exif.data();
				primary->ExifSize = exifSize;
			}
		}
	}
	*file = heif;
	return 0;
}

// May be called again on the same file, for example with the other transformation setting. Each
// call replaces the decoded image, so rows from an earlier call must no longer be used.
HELPER_MODULE_EXPORT int DecodeHeif( void* file, int32_t applyTransformations, int32_t* width, int32_t* height, const uint8_t** rgb,
	int32_t* stride, char* message, size_t messageSize )
{
	auto* heif = static_cast<CHeifFile*>( file );
	heif_decoding_options* options = heif_decoding_options_alloc();
	if( options == nullptr ) {
		return heif_error_Memory_allocation_error;
	}
	options->ignore_transformations = applyTransformations ? 0 : 1;
	const bool alpha = heif_image_handle_has_alpha_channel( heif->Handle ) != 0;
	heif_image_release( heif->Decoded );
	// Cleared so that a failed decode does not leave a released image for the destructor to
	// release again.
	heif->Decoded = nullptr;
	const heif_error error = heif_decode_image( heif->Handle, &heif->Decoded, heif_colorspace_RGB,
		alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options );
	heif_decoding_options_free( options );
	if( error.code != heif_error_Ok ) {
		return Report( error, message, messageSize );
	}
	int planeStride = 0;
	const uint8_t* plane = heif_image_get_plane_readonly( heif->Decoded, heif_channel_interleaved, &planeStride );
	const int w = heif_image_get_width( heif->Decoded, heif_channel_interleaved );
	const int h = heif_image_get_height( heif->Decoded, heif_channel_interleaved );
	// A row must hold all its pixels: at width 100 that is 400 bytes with alpha, 300 without. The
	// loops below rely on it.
	if( plane == nullptr || w < 1 || h < 1 || planeStride < w * ( alpha ? 4 : 3 ) ) {
		return Report( heif_error{ heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "no interleaved plane" }, message, messageSize );
	}
	// Without alpha the plane goes out as it is, with libheif's own stride, which may exceed w *
	// 3.
	if( alpha ) {
		try {
			// Widened before multiplying, so the product is not formed in int.
			heif->Rgb.resize( size_t( w ) * 3 * size_t( h ) );
		} catch( const std::bad_alloc& ) {
			return heif_error_Memory_allocation_error;
		}
		for( int y = 0; y < h; y++ ) {
			const uint8_t* from = plane + size_t( y ) * size_t( planeStride );
			uint8_t* to = heif->Rgb.data() + size_t( y ) * size_t( w ) * 3;
			for( int x = 0; x < w; x++, from += 4, to += 3 ) {
				to[0] = OverWhite( from[0], from[3] );
				to[1] = OverWhite( from[1], from[3] );
				to[2] = OverWhite( from[2], from[3] );
			}
		}
		plane = heif->Rgb.data();
		planeStride = w * 3;
	}
	*width = w;
	*height = h;
	*rgb = plane;
	*stride = planeStride;
	return 0;
}

HELPER_MODULE_EXPORT void CloseHeif( void* file )
{
	delete static_cast<CHeifFile*>( file );
}
