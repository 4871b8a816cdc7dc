// A host of the image-services library: it loads the library and its sibling
// modules through the framework, opens an image file through
// "Image.ImageServices", reports its format and pages, and writes the first
// page back as a file of another format.
//
//   image-host [--lib-dir DIR] [--output FILE] [FILE]
//   image-host [--lib-dir DIR] --list
//
// Without FILE it makes a sample page (a text-like A4 page at 300 dpi, written
// as a G4 TIFF into a new folder under $TMPDIR) and runs on that. The output
// is a PNG for a TIFF input and a TIFF otherwise, beside the input unless
// --output names it. --list prints the classes that the modules register.
// DIR defaults to the folder of the libTwk.so that the program links.
#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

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

// Prints the file's format and every page's size, resolution and colour type;
// returns the first page.
Twk::CPtr<Image::IImage> Describe( Image::IImageServices& services, const std::string& path )
{
	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), nullptr );
	const int pages = file->GetPageCount();
	std::printf( "%s: %s, %d page%s\n", path.c_str(), FormatName( services, file->GetFormatId() ).c_str(), pages, pages == 1 ? "" : "s" );
	Twk::CPtr<Image::IImage> first;
	for( int index = 0; index < pages; index++ ) {
		const Twk::CPtr<Image::IImage> page = file->GetPageImage( index );
		const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
		std::printf( "  page %d: %d x %d pixels, %d x %d dpi, %s\n", index + 1, info->GetWidth(), info->GetHeight(),
			info->GetHorizontalResolution(), info->GetVerticalResolution(), ColorTypeName( page->GetColorType() ) );
		if( index == 0 ) {
			first = page;
		}
	}
	return first;
}

void Write( Image::IImageServices& services, Image::TImageFileFormat id, Image::IImage* image, const std::string& path )
{
	Image::IImageFileFormat* format = services.GetFileFormats()->GetFormatById( id );
	if( format == nullptr ) {
		throw std::runtime_error( "no module writes " + FormatName( services, id ) );
	}
	const Twk::CPtr<Image::IImageFileWriter> writer = format->CreateWriter( Twk::CUnicodeString::FromUtf8( path ) );
	writer->WriteImage( image, nullptr );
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

int Run( const std::string& libraryFolder, bool list, std::string input, std::string output )
{
	const Twk::TModuleHandle image = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImage.so" ) );
	const Twk::TModuleHandle siblings = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( libraryFolder + "/libImageSiblings.so" ) );
	// Started once both are loaded, so that the format list sees the modules.
	Twk::StartUp();
	int result = 0;
	try {
		if( list ) {
			std::printf( "Framework version %d\n\n", Twk::GetFrameworkVersion() );
			PrintModule( "Image library", image );
			PrintModule( "Sibling modules", siblings );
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
				Write( *services, Image::IFF_Tiff, MakeSamplePage( *services ).Ptr(), input );
			}
			const Twk::CPtr<Image::IImage> page = Describe( *services, input );
			const Image::TImageFileFormat source = services->DetermineImageFileFormat( Twk::CUnicodeString::FromUtf8( input ) );
			const Image::TImageFileFormat target = source == Image::IFF_Tiff ? Image::IFF_Png : Image::IFF_Tiff;
			if( output.empty() ) {
				output = ConvertedName( input, target );
			}
			std::printf( "Writing page 1 as %s to %s\n", FormatName( *services, target ).c_str(), output.c_str() );
			Write( *services, target, page.Ptr(), output );
			Describe( *services, output );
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

} // namespace

int main( int argc, char** argv )
{
	std::string libraryFolder = DefaultLibraryFolder();
	bool list = false;
	std::string input;
	std::string output;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--lib-dir" ) == 0 && i + 1 < argc ) {
			libraryFolder = argv[++i];
		} else if( std::strcmp( argv[i], "--output" ) == 0 && i + 1 < argc ) {
			output = Absolute( argv[++i] );
		} else if( std::strcmp( argv[i], "--list" ) == 0 ) {
			list = true;
		} else if( argv[i][0] != '-' && input.empty() ) {
			input = Absolute( argv[i] );
		} else {
			std::fprintf( stderr, "usage: %s [--lib-dir DIR] [--output FILE] [FILE]\n       %s [--lib-dir DIR] --list\n", argv[0], argv[0] );
			return 2;
		}
	}
	try {
		return Run( Absolute( libraryFolder ), list, input, output );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
}
