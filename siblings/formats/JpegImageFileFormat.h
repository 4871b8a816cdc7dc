// The JPEG format module ("Image.Format.JpegImageFileFormat", id 5) over
// libjpeg-turbo: gray, YCbCr, RGB and CMYK files, baseline or progressive,
// with the resolution of the JFIF header or else of the EXIF data, and the
// EXIF orientation recorded. It writes gray and colour files (black-white
// pages as gray). The row codec is public for the module's tests.
#pragma once

#include "siblings/formats/FormatCommon.h"

namespace ImageFormats {

// Decodes the JPEG file that starts at the file's position. libjpeg's errors
// and a file that ends early raise ERR_IMAGE_JPEG_CODEC_ERROR (data) or
// ERR_IMAGE_INVALID_IMAGE_FILE (header); errors of the file object pass
// unchanged.
void DecodeJpegFile( Twk::CBaseFile& file, CPageSink& sink );
// Reads the header only; raises as DecodeJpegFile.
CPageLayout ReadJpegLayout( Twk::CBaseFile& file );

// Writes the page as a JPEG file from the file's position on: quality from
// the parameters; colour pages subsampled 2 x 2 unless IC_Jpeg asks for none.
void EncodeJpegFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params );

// What an EXIF block (the APP1 payload, "Exif\0\0" and a TIFF structure)
// records; 0 for what it does not. False when it is no EXIF block.
struct CExifValues {
	int XResolution = 0;
	int YResolution = 0;
	int Orientation = 0;
};
bool ParseExif( const uint8_t* data, size_t size, CExifValues& values );

} // namespace ImageFormats
