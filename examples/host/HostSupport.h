// What the host's commands share: names of colour types and formats, page
// descriptions, point lists, output formats and file names.
#pragma once

#include "image/module/Image.h"
#include "image/module/ImageFileFormat.h"

#include "framework/Geometry.h"

#include <span>
#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

const char* ColorTypeName( Image::TImageColorType colorType );
std::string FormatName( Image::IImageServices& services, Image::TImageFileFormat id );
// "2480 x 3508 pixels, 300 x 300 dpi, gray".
std::string DescribeImage( Image::IImage& image );
// " X0,Y0 X1,Y1 ...", as the roads print corners and outlines.
std::string PointsText( std::span<const Twk::CPoint> points );

// The writable format whose extensions hold the file's extension; raises
// std::runtime_error when there is none.
Image::IImageFileFormat& FormatOfOutput( Image::IImageServices& services, const std::string& path );
// The format of a colour picture drawn on the input, nullptr for no
// picture; raises std::runtime_error when the picture is the input, when no
// format is written to its name or when that format holds no colour.
Image::IImageFileFormat* PictureFormat( Image::IImageServices& services, const std::string& input, const std::string& picture );

// path without its extension (a dot in a folder name is not one).
std::string Stem( const std::string& path );
// Whether two names are one file (the second may not exist yet).
bool SameFile( const std::string& a, const std::string& b );
// The path made absolute against the working folder.
std::string Absolute( const std::string& path );

} // namespace ImageHost
