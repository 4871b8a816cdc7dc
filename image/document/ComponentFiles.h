// The raster file forms of document entries beside the TIFF ones: top-down
// BMP files whose pixel area is mapped in place as a page image (gray rows of
// ink density under an inverted palette, or blue-green-red rows, each padded
// to 4 bytes), their two headers, and the mapping of a page region of such a
// file. The document's members that write and read the forms are declared
// with the document (ImageDocumentImpl.h).
#pragma once

#include "image/module/Image.h"

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>

namespace Twk {
class CBaseFile;
}

namespace Win {
struct BITMAPINFOHEADER;
}

namespace Image {

// The 14-byte file header of a BMP file, fields as stored.
struct CBmpFileHeader {
	uint16_t bfType = 0;
	uint32_t bfSize = 0;
	uint16_t bfReserved1 = 0;
	uint16_t bfReserved2 = 0;
	uint32_t bfOffBits = 0;
};

constexpr int BmpFileHeaderSize = 14;
constexpr int BmpInfoHeaderSize = 40;
// Pixel-area offsets of the component files.
constexpr int BmpRgbHeaderSize = BmpFileHeaderSize + BmpInfoHeaderSize;
constexpr int BmpGrayHeaderSize = BmpRgbHeaderSize + 256 * 4;

// The file header from offset 0 ("BM" required) and the info header from
// offset 14 of an open file; false for a failed seek, a short read or (file
// header) another type.
bool ReadBmpFileHeader( Twk::CBaseFile& file, CBmpFileHeader& header );
bool ReadBmpInfoHeader( Twk::CBaseFile& file, Win::BITMAPINFOHEADER& header );

// The largest resolution whose pixels per metre the 4-byte field of a
// component header holds.
constexpr int MaxComponentResolution = 54546084;
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, naming the limit, for a resolution above it.
void CheckComponentResolution( int dpi );

// Pixels per metre of a resolution in dots per inch, dpi x 10000 / 254
// rounded half up (0 stays 0), and back, ppm x 254 / 10000 rounded half up
// and raised to at least 1 (0 stays 0). Every whole resolution round-trips;
// one above MaxComponentResolution is refused as CheckComponentResolution does.
int PixelsPerMetreFromDpi( int dpi );
int DpiFromPixelsPerMetre( int pixelsPerMetre );

// Bytes of a BMP pixel area: rows of (width + 7) / 8 (colour type 0), width
// (1) or 3 x width (2) bytes, each rounded up to a multiple of 4, times the
// height. Sides below 1 and other colour types are internal errors.
int64_t GetBmpPixelDataSize( int width, int height, TImageColorType colorType );

// A read-only gray (colour type 1) or RGB (2) image over the file's rows from
// the offset on, top row first, rows padded to 4 bytes, the resolution on
// both axes. Null unless the file is a regular file (no link followed) that
// holds every row, the sides lie from 1 to 32512 and the offset is past the
// BMP headers (at least 54). The image maps the file it checked, so a file
// renamed over the path later does not change its pixels.
Twk::CPtr<IImage> CreateMappedPageImage( const Twk::CUnicodeString& path, int64_t offset, int width, int height, int resolution,
	TImageColorType colorType );

} // namespace Image
