// The codec functions of the WebP helper module over libwebp and its mux
// library. Nothing here allocates through the framework: buffers come from
// libwebp's allocator.
#include "helpers/Vessmar.WebP/WebPApi.h"
#include "helpers/common/HelperModule.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>

namespace {

// Lies outside libwebp's own status values, which start at 0, so the two cannot be confused.
constexpr int StatusFailed = -1;

// Blends one channel over white, rounded to nearest: value 0 at alpha 51 gives (0 + 52020 + 127) /
// 255 = 204.
uint8_t OverWhite( uint32_t value, uint32_t alpha )
{
	return static_cast<uint8_t>( ( value * alpha + 255 * ( 255 - alpha ) + 127 ) / 255 );
}

// A copy of the EXIF chunk of a file, or null.
void CopyExif( const uint8_t* data, size_t size, uint8_t** exif, size_t* exifSize )
{
	*exif = nullptr;
	*exifSize = 0;
	// Only a view of the caller's bytes, which must stay in place until the demuxer is deleted.
	const WebPData file{ data, size };
	WebPDemuxer* demuxer = WebPDemux( &file );
	if( demuxer == nullptr ) {
		return;
	}
	WebPChunkIterator chunk;
	// The iterator is filled, and has to be released, only when the chunk was found; number 1 is
	// the first such chunk.
	if( ( WebPDemuxGetI( demuxer, WEBP_FF_FORMAT_FLAGS ) & EXIF_FLAG ) != 0 && WebPDemuxGetChunk( demuxer, "EXIF", 1, &chunk ) ) {
		*exif = static_cast<uint8_t*>( WebPMalloc( chunk.chunk.size ) );
		// When memory runs out the result is the same as for a file without EXIF.
		if( *exif != nullptr ) {
			std::memcpy( *exif, chunk.chunk.bytes, chunk.chunk.size );
			*exifSize = chunk.chunk.size;
		}
		WebPDemuxReleaseChunkIterator( &chunk );
	}
	WebPDemuxDelete( demuxer );
}

} // namespace

// Reads the header only, without decoding pixels. On failure the outputs are left untouched.
HELPER_MODULE_EXPORT int GetWebPFeatures( const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* hasAlpha,
	int32_t* animated )
{
	WebPBitstreamFeatures features;
	const VP8StatusCode status = WebPGetFeatures( data, size, &features );
	if( status != VP8_STATUS_OK ) {
		return status;
	}
	*width = features.width;
	*height = features.height;
	*hasAlpha = features.has_alpha;
	*animated = features.has_animation;
	return 0;
}

HELPER_MODULE_EXPORT int DecodeWebP( const uint8_t* data, size_t size, uint8_t** pixels, int32_t* width, int32_t* height,
	uint8_t** exif, size_t* exifSize )
{
	*pixels = nullptr;
	*exif = nullptr;
	*exifSize = 0;
	WebPDecoderConfig config;
	// Fails when the library's version does not match the headers this was built with.
	if( !WebPInitDecoderConfig( &config ) ) {
		return StatusFailed;
	}
	// The size must be known before the buffer can be allocated.
	VP8StatusCode status = WebPGetFeatures( data, size, &config.input );
	if( status != VP8_STATUS_OK ) {
		return status;
	}
	const bool alpha = config.input.has_alpha != 0;
	const size_t w = static_cast<size_t>( config.input.width );
	const size_t h = static_cast<size_t>( config.input.height );
	const size_t stride = w * ( alpha ? 4 : 3 );
	uint8_t* buffer = static_cast<uint8_t*>( WebPMalloc( stride * h ) );
	if( buffer == nullptr ) {
		return VP8_STATUS_OUT_OF_MEMORY;
	}
	config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
	// Makes libwebp write into the buffer above. It stays ours, so WebPFreeDecBuffer leaves it
	// alone and the failure path frees it itself.
	config.output.is_external_memory = 1;
	config.output.u.RGBA.rgba = buffer;
	config.output.u.RGBA.stride = static_cast<int>( stride );
	config.output.u.RGBA.size = stride * h;
	status = WebPDecode( data, size, &config );
	WebPFreeDecBuffer( &config.output );
	if( status != VP8_STATUS_OK ) {
		WebPFree( buffer );
		return status;
	}
	if( alpha ) {
		// In place: each pixel moves to a position not after its own.
		for( size_t i = 0; i < w * h; i++ ) {
			// Pixel 2 is read from bytes 8 to 11 and written to 6 to 8, so pixel 3, from byte 12,
			// is still intact. Afterwards the rows are tightly packed and the last quarter of the
			// buffer is unused.
			const uint8_t* from = buffer + 4 * i;
			uint8_t* to = buffer + 3 * i;
			const uint32_t a = from[3];
			const uint8_t r = OverWhite( from[0], a );
			const uint8_t g = OverWhite( from[1], a );
			const uint8_t b = OverWhite( from[2], a );
			to[0] = r;
			to[1] = g;
			to[2] = b;
		}
	}
	*pixels = buffer;
	*width = static_cast<int32_t>( w );
	*height = static_cast<int32_t>( h );
	// Done once the pixels are ready; a missing or unreadable EXIF chunk does not fail the
	// decoding.
	CopyExif( data, size, exif, exifSize );
	return 0;
}

// Encodes the pixels first and wraps the result in a container only when there is EXIF to store.
// The output comes from libwebp's allocator either way, so FreeWebPMemory suits both.
HELPER_MODULE_EXPORT int EncodeWebP( const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t lossless, float quality,
	const uint8_t* exif, size_t exifSize, uint8_t** output, size_t* outputSize )
{
	*output = nullptr;
	*outputSize = 0;
	uint8_t* encoded = nullptr;
	const size_t size = lossless ? WebPEncodeLosslessRGB( rgb, width, height, stride, &encoded )
								 : WebPEncodeRGB( rgb, width, height, stride, quality, &encoded );
	// The simple encoders report failure as size 0. The quality has no part in the lossless call.
	if( size == 0 ) {
		WebPFree( encoded );
		return StatusFailed;
	}
	if( exif == nullptr || exifSize == 0 ) {
		*output = encoded;
		*outputSize = size;
		return 0;
	}
	WebPMux* mux = WebPMuxNew();
	const WebPData image{ encoded, size };
	const WebPData chunk{ exif, exifSize };
	WebPData assembled{ nullptr, 0 };
	// The steps stop at the first failure. The argument 1 makes the mux copy its input, and
	// assembling writes to a new buffer, so the mux and the encoded image can both be freed before
	// the outcome is looked at.
	const bool done = mux != nullptr && WebPMuxSetImage( mux, &image, 1 ) == WEBP_MUX_OK
		&& WebPMuxSetChunk( mux, "EXIF", &chunk, 1 ) == WEBP_MUX_OK && WebPMuxAssemble( mux, &assembled ) == WEBP_MUX_OK;
	WebPMuxDelete( mux );
	WebPFree( encoded );
	if( !done ) {
		// Frees whatever was assembled; with null bytes it does nothing.
		WebPDataClear( &assembled );
		return StatusFailed;
	}
	*output = const_cast<uint8_t*>( assembled.bytes );
	*outputSize = assembled.size;
	return 0;
}

// Memory from WebPMalloc and the encoders must come back here, since the caller's own runtime heap
// may be a different one. Null is accepted.
HELPER_MODULE_EXPORT void FreeWebPMemory( void* memory )
{
	WebPFree( memory );
}
