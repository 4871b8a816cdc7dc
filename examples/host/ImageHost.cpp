// A host of the image-services library: it loads the library and its sibling
// modules through the framework, opens an image file through
// "Image.ImageServices", reports its format and pages, and converts its pages
// into a file of another format.
//
//   image-host [--lib-dir DIR] [--pages] [--output FILE] [FILE]
//   image-host [--lib-dir DIR] --list | --formats
//   image-host --help | --version
//
// Without FILE it makes a sample page (a text-like A4 page at 300 dpi, written
// as a G4 TIFF into a new folder under $TMPDIR) and runs on that. The file is
// described from its headers (format and page count); --pages decodes every
// page and prints its size, resolution and colour type. The output's format
// follows its extension; without --output it is a PNG for a TIFF input and a
// TIFF otherwise, beside the input. A format of several pages a file (TIFF,
// GIF, DCX) takes every page; otherwise pages after the first go to files of
// their own (name-2.png, ...). A page that fails is reported and the others are
// still converted. --list prints the classes that the modules register,
// --formats the formats read and written. DIR defaults to the folder of the
// libTwk.so that the program links.
#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

int FindFramework( dl_phdr_info* info, size_t, void* path )
{
	const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
	if( name.ends_with( "/libTwk.so" ) ) {
		*static_cast<std::string*>( path ) = name;
		return 1;
	}
	return 0;
}

// The folder of the libTwk.so the program was linked against (found through
// its run path): the library's modules lie beside it, in the build tree and
// under an installed prefix alike.
std::string DefaultLibraryFolder()
{
	std::string framework;
	::dl_iterate_phdr( &FindFramework, &framework );
	const size_t slash = framework.rfind( '/' );
	if( slash == std::string::npos ) {
		return ".";
	}
	char* folder = ::realpath( framework.substr( 0, slash ).c_str(), nullptr );
	if( folder == nullptr ) {
		return framework.substr( 0, slash );
	}
	const std::string result = folder;
	std::free( folder );
	return result;
}

std::string Absolute( const std::string& path )
{
	if( path.empty() || path[0] == '/' ) {
		return path;
	}
	char cwd[4096];
	return ::getcwd( cwd, sizeof( cwd ) ) != nullptr ? std::string( cwd ) + "/" + path : path;
}

void PrintModule( const char* title, Twk::TModuleHandle module )
{
	const auto names = Twk::GetRegisteredClassNames( module );
	std::printf( "%s (%s): %zu classes\n", title, Twk::GetModulePath( module ).ToUtf8().c_str(), names.size() );
	for( const auto& name : names ) {
		std::printf( "  %s\n", name.ToUtf8().c_str() );
	}
}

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
	return format != nullptr ? format->GetFormatName().ToUtf8() : "format " + std::to_string( id );
}

void PrintPage( int index, Image::IImage* page )
{
	const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
	std::printf( "  page %d: %d x %d pixels, %d x %d dpi, %s\n", index + 1, info->GetWidth(), info->GetHeight(),
		info->GetHorizontalResolution(), info->GetVerticalResolution(), ColorTypeName( page->GetColorType() ) );
}

// Prints the file's format and page count from its headers and, with pages,
// every page's size, resolution and colour type (which decodes them).
Twk::CPtr<Image::IImageFile> Describe( Image::IImageServices& services, const std::string& path, bool pages )
{
	Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), nullptr );
	const int count = file->GetPageCount();
	std::printf( "%s: %s, %d page%s\n", path.c_str(), FormatName( services, file->GetFormatId() ).c_str(), count, count == 1 ? "" : "s" );
	for( int index = 0; pages && index < count; index++ ) {
		try {
			PrintPage( index, file->GetPageImage( index ).Ptr() );
		} catch( const Twk::CCheckError& e ) {
			std::printf( "  page %d: error: %s\n", index + 1, e.what() );
		}
	}
	return file;
}

// Every format, and whether the library reads and writes it.
void PrintFormats( Image::IImageServices& services )
{
	Image::IFileFormats* formats = services.GetFileFormats();
	std::printf( "%-10s %-5s %-6s %s\n", "format", "reads", "writes", "extensions" );
	for( int i = 0; i < formats->GetFormatCount(); i++ ) {
		Image::IImageFileFormat* format = formats->GetFormat( i );
		Twk::CArray<Twk::CUnicodeString> extensions;
		format->GetExtensions( extensions );
		std::string list;
		for( const Twk::CUnicodeString& extension : extensions ) {
			list += ( list.empty() ? "" : " " ) + extension.ToUtf8();
		}
		std::printf( "%-10s %-5s %-6s %s\n", format->GetFormatName().ToUtf8().c_str(), format->SupportsMode( Image::IFM_Read ) ? "yes" : "no",
			format->SupportsMode( Image::IFM_Write ) ? "yes" : "no", list.c_str() );
	}
}

// Extensions equal without regard to case, leading dots skipped.
bool SameExtension( const Twk::CUnicodeString& a, const Twk::CUnicodeString& b )
{
	const auto bare = []( const Twk::CUnicodeString& text ) {
		std::string result = text.ToUtf8();
		result.erase( 0, result.find_first_not_of( '.' ) == std::string::npos ? result.size() : result.find_first_not_of( '.' ) );
		for( char& c : result ) {
			c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );
		}
		return result;
	};
	return !bare( a ).empty() && bare( a ) == bare( b );
}

// The writable format whose extensions hold the file's extension.
Image::IImageFileFormat* FormatOfOutput( Image::IImageServices& services, const std::string& path )
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( Twk::CUnicodeString::FromUtf8( path ) );
	Image::IFileFormats* formats = services.GetFileFormats();
	for( int i = 0; i < formats->GetFormatCount(); i++ ) {
		Image::IImageFileFormat* format = formats->GetFormat( i );
		Twk::CArray<Twk::CUnicodeString> extensions;
		format->GetExtensions( extensions );
		for( const Twk::CUnicodeString& own : extensions ) {
			if( format->SupportsMode( Image::IFM_Write ) && SameExtension( extension, own ) ) {
				return format;
			}
		}
	}
	throw std::runtime_error( "no format is written to files named like " + path );
}

// A text-like A4 page at 300 dpi: lines of word-shaped runs of strokes.
Twk::CPtr<Image::IImage> MakeSamplePage( Image::IImageServices& services )
{
	constexpr int width = 2480;
	constexpr int height = 3508;
	const Twk::CPtr<Image::IImage> page = services.CreateBWMemoryImage( width, height, 300 );
	const Twk::CPtr<Image::IRLEImageWriter> writer = Image::GetTypedImageWriter<Image::CRleStroke>( page.Ptr() );
	std::mt19937 random( 2024 );
	std::vector<Image::CRleStroke> line;
	int lineTop = 300;
	std::vector<std::pair<int, int>> words;
	for( int y = 0; y < height; y++ ) {
		if( y == lineTop ) {
			// A new text line: words of glyph strokes between the margins.
			words.clear();
			for( int x = 300; x < width - 300; ) {
				const int length = 40 + static_cast<int>( random() % 260 );
				words.emplace_back( x, std::min( x + length, width - 300 ) );
				x += length + 30;
			}
		}
		line.clear();
		const int inLine = y - lineTop;
		if( inLine >= 0 && inLine < 36 && y < height - 300 ) {
			for( const auto& [start, end] : words ) {
				for( int x = start; x + 4 <= end; x += 9 + static_cast<int>( ( x * 7 + inLine / 12 ) % 5 ) ) {
					line.push_back( Image::CRleStroke{ static_cast<int16_t>( x ), static_cast<int16_t>( x + 4 ) } );
				}
			}
		}
		if( inLine == 60 ) {
			lineTop = y + 1;
		}
		line.push_back( Image::RleTerminator );
		Image::CRleStroke* buffer = writer->GetLineBuffer( y, static_cast<int>( line.size() ) );
		std::copy( line.begin(), line.end(), buffer );
		writer->CommitLine( y, buffer + line.size() );
		writer->ReleaseLine( y );
	}
	return page;
}

std::string ConvertedName( const std::string& input, Image::TImageFileFormat target )
{
	const size_t slash = input.rfind( '/' );
	const size_t dot = input.rfind( '.' );
	const std::string stem = dot != std::string::npos && ( slash == std::string::npos || dot > slash ) ? input.substr( 0, dot ) : input;
	return stem + ".converted" + ( target == Image::IFF_Png ? ".png" : ".tif" );
}

// name.ext as name-N.ext.
std::string NumberedName( const std::string& path, int number )
{
	const size_t slash = path.rfind( '/' );
	const size_t dot = path.rfind( '.' );
	const size_t at = dot != std::string::npos && ( slash == std::string::npos || dot > slash ) ? dot : path.size();
	return path.substr( 0, at ) + "-" + std::to_string( number ) + path.substr( at );
}

// Whether two names are one file (the second may not exist yet).
bool SameFile( const std::string& a, const std::string& b )
{
	char* first = ::realpath( a.c_str(), nullptr );
	char* second = ::realpath( b.c_str(), nullptr );
	const bool same = a == b || ( first != nullptr && second != nullptr && std::strcmp( first, second ) == 0 );
	std::free( first );
	std::free( second );
	return same;
}

// Writes the file's pages into output; true when every page was written.
bool Convert( Image::IImageServices& services, Image::IImageFile& file, Image::IImageFileFormat& format, const std::string& output )
{
	const Image::TImageFileFormat id = format.GetFormatId();
	const bool severalPages = id == Image::IFF_Tiff || id == Image::IFF_Gif || id == Image::IFF_Dcx;
	std::printf( "Writing %s to %s\n", FormatName( services, id ).c_str(), output.c_str() );
	Twk::CPtr<Image::IImageFileWriter> writer;
	bool whole = true;
	for( int index = 0; index < file.GetPageCount(); index++ ) {
		const std::string target = severalPages || index == 0 ? output : NumberedName( output, index + 1 );
		try {
			const Twk::CPtr<Image::IImage> page = file.GetPageImage( index );
			if( writer == nullptr || !severalPages ) {
				writer = format.CreateWriter( Twk::CUnicodeString::FromUtf8( target ) );
			}
			writer->WriteImage( page.Ptr(), nullptr );
			PrintPage( index, page.Ptr() );
		} catch( const Twk::CCheckError& e ) {
			std::printf( "  page %d: error writing %s: %s\n", index + 1, target.c_str(), e.what() );
			whole = false;
		}
	}
	return whole;
}

int Run( const std::string& libraryFolder, const std::string& command, bool pages, std::string input, std::string output )
{
	const Twk::TModuleHandle image = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImage.so" ) );
	const Twk::TModuleHandle siblings = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImageSiblings.so" ) );
	// Started once both are loaded, so that the format list sees the modules.
	Twk::StartUp();
	int result = 0;
	try {
		if( command == "list" ) {
			std::printf( "Framework version %d\n\n", Twk::GetFrameworkVersion() );
			PrintModule( "Image library", image );
			PrintModule( "Sibling modules", siblings );
		} else if( command == "formats" ) {
			PrintFormats( *Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" ) );
		} else {
			const Twk::CPtr<Image::IImageServices> services = Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" );
			if( input.empty() ) {
				const char* base = std::getenv( "TMPDIR" );
				std::string folder = std::string( base != nullptr && base[0] != '\0' ? base : "/tmp" ) + "/image-host-XXXXXX";
				if( ::mkdtemp( folder.data() ) == nullptr ) {
					throw std::runtime_error( "cannot make a folder like " + folder );
				}
				input = folder + "/sample-page.tif";
				std::printf( "No file named: writing a sample page to %s\n", input.c_str() );
				const Twk::CPtr<Image::IImageFileWriter> writer =
					services->GetFileFormats()->GetFormatById( Image::IFF_Tiff )->CreateWriter( Twk::CUnicodeString::FromUtf8( input ) );
				writer->WriteImage( MakeSamplePage( *services ).Ptr(), nullptr );
			}
			const Twk::CPtr<Image::IImageFile> file = Describe( *services, input, pages );
			if( output.empty() ) {
				output = ConvertedName( input, file->GetFormatId() == Image::IFF_Tiff ? Image::IFF_Png : Image::IFF_Tiff );
			}
			if( SameFile( input, output ) ) {
				throw std::runtime_error( "the output " + output + " is the input" );
			}
			Image::IImageFileFormat* format = FormatOfOutput( *services, output );
			result = Convert( *services, *file, *format, output ) ? 0 : 1;
			if( ::access( output.c_str(), F_OK ) == 0 ) {
				Describe( *services, output, false );
			}
		}
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "error: %s\n", e.what() );
		result = 1;
	}
	Twk::ShutDown();
	Twk::UnloadModule( siblings );
	Twk::UnloadModule( image );
	return result;
}

const char* const Usage =
	"usage: image-host [--lib-dir DIR] [--pages] [--output FILE] [FILE]\n"
	"       image-host [--lib-dir DIR] --list | --formats\n"
	"       image-host --help | --version\n"
	"Describes an image file (with --pages, every page) and converts its pages\n"
	"into FILE of --output, whose extension names the format. Without FILE it\n"
	"runs on a sample page that it makes.\n";

} // namespace

int main( int argc, char** argv )
{
	std::string libraryFolder = DefaultLibraryFolder();
	std::string command;
	bool pages = false;
	std::string input;
	std::string output;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--help" ) == 0 ) {
			std::printf( "%s", Usage );
			return 0;
		} else if( std::strcmp( argv[i], "--version" ) == 0 ) {
			std::printf( "image-host 1.0\n" );
			return 0;
		} else if( std::strcmp( argv[i], "--lib-dir" ) == 0 && i + 1 < argc ) {
			libraryFolder = argv[++i];
		} else if( std::strcmp( argv[i], "--output" ) == 0 && i + 1 < argc ) {
			output = Absolute( argv[++i] );
		} else if( std::strcmp( argv[i], "--pages" ) == 0 ) {
			pages = true;
		} else if( std::strcmp( argv[i], "--list" ) == 0 ) {
			command = "list";
		} else if( std::strcmp( argv[i], "--formats" ) == 0 ) {
			command = "formats";
		} else if( argv[i][0] != '-' && input.empty() ) {
			input = Absolute( argv[i] );
		} else {
			std::fprintf( stderr, "%s", Usage );
			return 2;
		}
	}
	try {
		return Run( Absolute( libraryFolder ), command, pages, input, output );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
}
