// The interface of the WebP helper module "Vessmar.WebP": the functions it
// exports over libwebp, as the WebP format module looks them up by name.
// Buffers that the module hands out go back through "FreeWebPMemory".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Image::WebP {

extern "C" {
// Fills the canvas size and whether the file has alpha or frames; 0 on
// success, else libwebp's status.
using TGetWebPFeatures = int ( * )( const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* hasAlpha,
	int32_t* animated );
// Decodes a still image into rows of red, green, blue (width x 3 bytes a row),
// alpha flattened over white; 0 on success, else libwebp's status. The EXIF
// chunk, when there is one, is handed out as well (null otherwise).
using TDecodeWebP = int ( * )( const uint8_t* data, size_t size, uint8_t** pixels, int32_t* width, int32_t* height,
	uint8_t** exif, size_t* exifSize );
// Encodes rows of red, green, blue: lossless, or lossy at quality 0 to 100;
// exif (may be null) is stored as the file's EXIF chunk. 0 on success.
using TEncodeWebP = int ( * )( const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t lossless, float quality,
	const uint8_t* exif, size_t exifSize, uint8_t** output, size_t* outputSize );
using TFreeWebPMemory = void ( * )( void* memory );
}

constexpr const char* GetWebPFeaturesName = "GetWebPFeatures";
constexpr const char* DecodeWebPName = "DecodeWebP";
constexpr const char* EncodeWebPName = "EncodeWebP";
constexpr const char* FreeWebPMemoryName = "FreeWebPMemory";

} // namespace Image::WebP
