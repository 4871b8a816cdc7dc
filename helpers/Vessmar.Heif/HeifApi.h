// The interface of the HEIF helper module "Vessmar.Heif": the functions it
// exports over libheif, as the HEIF format module looks them up by name. A
// file is opened from bytes that the caller keeps until it is closed; texts
// of failures are written into the caller's message buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Image::Heif {

// The primary image of an open file.
struct CHeifPrimary {
	int32_t Width;
	int32_t Height;
	int32_t HasAlpha;
	// The EXIF block as libheif gives it (a 4-byte offset, then the TIFF
	// structure), or null; valid until the file is closed.
	const uint8_t* Exif;
	size_t ExifSize;
};

extern "C" {
// Opens the file's primary image; sides above maxSide are refused. 0 on
// success, else libheif's error code (and *file null).
using TOpenHeif = int ( * )( const uint8_t* data, size_t size, int32_t maxSide, void** file, CHeifPrimary* primary, char* message,
	size_t messageSize );
// Decodes the primary image into rows of red, green, blue (stride bytes
// apart), alpha flattened over white; with applyTransformations the file's
// rotation and mirroring are applied. Valid until the file is closed.
using TDecodeHeif = int ( * )( void* file, int32_t applyTransformations, int32_t* width, int32_t* height, const uint8_t** rgb,
	int32_t* stride, char* message, size_t messageSize );
using TCloseHeif = void ( * )( void* file );
}

constexpr const char* OpenHeifName = "OpenHeif";
constexpr const char* DecodeHeifName = "DecodeHeif";
constexpr const char* CloseHeifName = "CloseHeif";

} // namespace Image::Heif
