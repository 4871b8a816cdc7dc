// The BMP format module ("Image.Format.BmpImageFileFormat", id 1): Windows and
// OS/2 bitmaps of every header version, 1, 2, 4, 8, 16, 24 and 32 bits a
// pixel, uncompressed, RLE8, RLE4, bit fields and embedded JPEG or PNG data,
// bottom-up and top-down; it writes 1-bit black-white, 8-bit gray (optionally
// RLE8) and 24-bit colour bitmaps. The row codec is public for its tests.
#pragma once

#include "siblings/formats/FormatCommon.h"

namespace ImageFormats {

// Pixel data of a bitmap that holds a whole JPEG (compression 4) or PNG
// (compression 5) file, which another format module decodes.
struct CBmpEmbeddedImage {
	uint32_t Compression = 0;
	std::vector<uint8_t> Bytes;
	// The bitmap's own resolutions (0 where it has none).
	int XResolution = 0;
	int YResolution = 0;
};

// Decodes the bitmap file that starts at the file's position into the sink;
// false with the embedded file filled in when its pixels are a JPEG or PNG
// file. Damaged or hostile files raise ERR_IMAGE_INVALID_IMAGE_FILE.
bool DecodeBmpFile( Twk::CBaseFile& file, CPageSink& sink, CBmpEmbeddedImage& embedded );
// The same for a packed bitmap (info header, colour table or masks, pixels)
// of the view's length; resolutions of -1 are taken from the header.
bool DecodePackedDib( Twk::CBaseFile& view, int xResolution, int yResolution, CPageSink& sink, CBmpEmbeddedImage& embedded );

// Writes the page as a bitmap file from the file's position on.
void EncodeBmpFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params );

} // namespace ImageFormats
