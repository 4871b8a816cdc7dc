// The PNG format module ("Image.Format.PngImageFileFormat", id 9) over libpng:
// every colour type and bit depth, interlaced or not, transparency over
// white; 1-bit gray and two-colour black-and-white palettes become run-length
// images. It writes 1-bit, 8-bit gray and 24-bit colour files. The row codec
// is public for the module's tests.
#pragma once

#include "siblings/formats/FormatCommon.h"

namespace ImageFormats {

// Decodes the PNG file that starts at the file's position. libpng's errors
// become ERR_IMAGE_INVALID_IMAGE_FILE (structure) or ERR_IMAGE_ZIP_CODEC_ERROR
// (image data); errors of the file object pass unchanged.
void DecodePngFile( Twk::CBaseFile& file, CPageSink& sink );
// Reads the signature and header only; raises as DecodePngFile.
CPageLayout ReadPngLayout( Twk::CBaseFile& file );

// Writes the page as a PNG file from the file's position on, deflated at the
// parameters' compression level.
void EncodePngFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params );

} // namespace ImageFormats
