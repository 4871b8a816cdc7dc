/*
 * Helpers for the host's roads: texts for colour types, formats, images and points, the choice of
 * a format from a file name, and path handling. FormatOfOutput and PictureFormat throw an error
 * that names the path, and the calling road prints it. The formats they return are borrowed from
 * the services' format list, so callers do not release them.
 */
#include "HostSupport.h"

#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "framework/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace ImageHost {

namespace {

// Extensions equal without regard to case, leading dots skipped.
bool SameExtension( const Twk::CUnicodeString& a, const Twk::CUnicodeString& b )
{
	const auto bare = []( const Twk::CUnicodeString& text ) {
		std::string result = text.ToUtf8();
		// For an empty text or one of dots only the search gives npos, which min turns into the
		// full length, so all of it is erased. In the usual case .TIF ends as tif.
		result.erase( 0, std::min( result.find_first_not_of( '.' ), result.size() ) );
		for( char& c : result ) {
			// Bytes of non-ASCII UTF-8 text are negative where char is signed, and tolower is
			// undefined for those without the inner cast.
			c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );
		}
		return result;
	};
	const std::string first = bare( a );
	// Two empty extensions do not count as equal, so a path without an extension matches no
	// format.
	return !first.empty() && first == bare( b );
}

} // namespace

const char* ColorTypeName( Image::TImageColorType colorType )
{
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			return "black-white";
		case Image::ICT_Gray:
			return "gray";
		case Image::ICT_Color:
			return "colour";
	}
	return "unknown";
}

std::string FormatName( Image::IImageServices& services, Image::TImageFileFormat id )
{
	Image::IImageFileFormat* format = services.GetFileFormats()->GetFormatById( id );
	// An id the list does not know gives a text with its number instead of an error.
	return format != nullptr ? format->GetFormatName().ToUtf8() : "format " + std::to_string( id );
}

std::string DescribeImage( Image::IImage& image )
{
	const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
	return std::to_string( info->GetWidth() ) + " x " + std::to_string( info->GetHeight() ) + " pixels, " +
		std::to_string( info->GetHorizontalResolution() ) + " x " + std::to_string( info->GetVerticalResolution() ) + " dpi, " +
		ColorTypeName( image.GetColorType() );
}

Image::IImageFileFormat& FormatOfOutput( Image::IImageServices& services, const std::string& path )
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( Twk::CUnicodeString::FromUtf8( path ) );
	Image::IFileFormats* formats = services.GetFileFormats();
	for( int i = 0; i < formats->GetFormatCount(); i++ ) {
		Image::IImageFileFormat* format = formats->GetFormat( i );
		// A format that can only be read is passed over even if its extension fits. Among writable
		// ones the first in the list wins.
		if( !format->SupportsMode( Image::IFM_Write ) ) {
			continue;
		}
		Twk::CArray<Twk::CUnicodeString> extensions;
		format->GetExtensions( extensions );
		for( const Twk::CUnicodeString& own : extensions ) {
			if( SameExtension( extension, own ) ) {
				return *format;
			}
		}
	}
	throw std::runtime_error( "no format is written to files named like " + path );
}

std::string PointsText( std::span<const Twk::CPoint> points )
{
	std::string text;
	for( const Twk::CPoint& point : points ) {
		// Each point brings its own leading space, so 1,2 and 3,4 give " 1,2 3,4" and callers
		// print the text straight after a colon.
		text += " " + std::to_string( point.x ) + "," + std::to_string( point.y );
	}
	return text;
}

Image::IImageFileFormat* PictureFormat( Image::IImageServices& services, const std::string& input, const std::string& picture )
{
	// Null means that no picture is wanted; every failure throws instead.
	if( picture.empty() ) {
		return nullptr;
	}
	if( SameFile( input, picture ) ) {
		throw std::runtime_error( "the picture " + picture + " is the input" );
	}
	Image::IImageFileFormat& format = FormatOfOutput( services, picture );
	// The picture must be storable in colour whatever the colour type of the input, and this is
	// settled before the input is opened.
	if( !format.CanWriteColorType( Image::ICT_Color ) ) {
		throw std::runtime_error( format.GetFormatName().ToUtf8() + " files hold no colour pictures: " + picture );
	}
	return &format;
}

std::string Stem( const std::string& path )
{
	const size_t slash = path.rfind( '/' );
	const size_t dot = path.rfind( '.' );
	// The dot must come after the last slash to count as the start of an extension: /a.b/page
	// stays whole, while /a.b/page.jpg gives /a.b/page.
	return dot != std::string::npos && ( slash == std::string::npos || dot > slash ) ? path.substr( 0, dot ) : path;
}

bool SameFile( const std::string& a, const std::string& b )
{
	// realpath resolves links and relative parts, so a link to the input counts as the input. It
	// gives null for a path that does not exist, such as an output not yet written, and then only
	// equal spelling makes two paths the same.
	char* first = ::realpath( a.c_str(), nullptr );
	char* second = ::realpath( b.c_str(), nullptr );
	const bool same = a == b || ( first != nullptr && second != nullptr && std::strcmp( first, second ) == 0 );
	// realpath allocated these with malloc; free accepts the null of a failed call.
	std::free( first );
	std::free( second );
	return same;
}

std::string Absolute( const std::string& path )
{
	if( path.empty() || path[0] == '/' ) {
		return path;
	}
	char cwd[4096];
	// The parts are joined without being resolved: ../a in /x gives /x/../a. If getcwd fails, for
	// instance because the directory name does not fit the buffer, the path comes back relative.
	return ::getcwd( cwd, sizeof( cwd ) ) != nullptr ? std::string( cwd ) + "/" + path : path;
}

} // namespace ImageHost
