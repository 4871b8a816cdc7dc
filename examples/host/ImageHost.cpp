// A host of the image-services library: it loads the library and its sibling
// modules through the framework and works with image files through
// "Image.ImageServices".
//
//   image-host [--lib-dir DIR] --binarize | --deskew | --text-size [--page N]
//              [--skew-flags N] [--output FILE] [--picture FILE] [FILE]
//   image-host [--lib-dir DIR] --colours [--page N] [FILE]
//   image-host [--lib-dir DIR] --quality [--page N] [FILE]
//   image-host [--lib-dir DIR] --form-marks [--types LIST] [--cells N]
//              [--divider-height N] [--field LEFT,TOP,RIGHT,BOTTOM]...
//              [--page N] [--output FILE] [FILE]
//   image-host [--lib-dir DIR] --crop [--sheets N] [--scan-crop] [--output FILE]
//              [--picture FILE] PHOTO
//   image-host [--lib-dir DIR] --fast-crop [--output FILE] [--picture FILE] PHOTO
//   image-host [--lib-dir DIR] --receipts [--single] [--picture FILE] PHOTO
//   image-host [--lib-dir DIR] --passport [--picture FILE] PHOTO
//   image-host [--lib-dir DIR] [--pages] [--output FILE] [FILE]
//   image-host [--lib-dir DIR] --list | --formats
//   image-host --help | --version
//
// The first form takes one page of FILE (the first, or page N) on the road to
// recognition (MainRoad.h): --text-size prints its letter height, line
// spacing and number of text lines (TextSize.h), --binarize makes it
// black-white, --deskew turns it back by the skew found; the result of
// either goes to the output (a TIFF beside the input by default, G4 for
// black-white pages), and --picture writes the page and the result side by
// side. The second binarizes the page too, then prints its colour type (0
// black-white, 1 gray, 2 colour) and the colours of its background and of
// its text (red, green, blue; "undetermined" when they cannot be told), the
// whole page taken as one region. --quality judges the page (converted to
// gray) with "Image.ImageDefectAnalyzer" and prints its blur, noise and glare
// findings, whether its signal-to-noise ratio is low, and the analyzer's
// state word, a line each (Quality.h). The third binarizes the page as the first
// does and finds the marking of each field (the --field rectangles in page
// pixels, right and bottom exclusive, in the order given; the whole page
// without one) with "Image.LineMarkingProcessor" (FormMarks.h): the types of
// LIST in order (default 1,2,11,12,13,14), the cell count and divider height
// when given; it prints a line a field, "KIND LEFT,TOP,RIGHT,BOTTOM" (the
// marking's rectangle in page pixels) or "none", and for one field --output
// writes the field straightened with its marking's lines erased (a G4
// TIFF). The fourth finds the document in PHOTO with the crop engine
// (CropRoad.h), prints its corners ("corners: none", exit status 1, when
// there is none) and writes it cut out and rectified (a PNG beside PHOTO by
// default); --picture draws the quadrangle on the photo beside the page.
// --sheets N finds up to N sheets with the sheet finder (SheetRoad.h), prints
// a line a sheet and takes the first as the page; --scan-crop writes the
// page's bounding rectangle widened to the scan's margins, cut out.
// --fast-crop takes the same road with the fast crop ("Image.FastCrop",
// default params) finding the page.
// --receipts prints a line a receipt of PHOTO (ReceiptRoad.h): the multiple
// receipts finder's quadrangles, or with --single the receipt finder's
// polygon; exit status 1 when there is none; --picture draws the numbered
// outlines on the photo.
// --passport finds the pages of an open passport in PHOTO with the passport
// finder (PassportRoad.h), prints its fold, orientation and confidence and
// the corners of both pages ("passport: none", exit status 1, when there is
// none); --picture draws the pages, the fold side and a dot at each page's
// top-left corner on the photo. The seventh describes FILE from its headers
// (format and page count; --pages decodes every page and prints its size,
// resolution and colour type) and converts its pages into a file whose format
// follows the output's extension (without --output a PNG for a TIFF input and
// a TIFF otherwise, beside the input): a format of several pages a file (TIFF,
// GIF, DCX) takes every page, otherwise pages after the first go to files of
// their own (name-2.png, ...), and a page that fails is reported while the
// others are still converted. Without FILE they make a sample page
// (SamplePage.h: for the colours a colour page, for the form marks a comb
// field written in by hand, for the quality the gray page with a glare spot,
// else a gray page), written as a TIFF into a new
// folder under $TMPDIR, and run on that. --list
// prints the classes that the modules register, --formats the formats read and
// written. DIR defaults to the folder of the libTwk.so that the program links.
//
// Exit status: 0 done, 1 a file that cannot be opened or written, a page out
// of range or a failed step, 2 a bad command line.
#include "CropRoad.h"
#include "FormMarks.h"
#include "HostSupport.h"
#include "MainRoad.h"
#include "PassportRoad.h"
#include "Quality.h"
#include "ReceiptRoad.h"
#include "SamplePage.h"

#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using ImageHost::DescribeImage;
using ImageHost::FormatName;
using ImageHost::Stem;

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

void PrintModule( const char* title, Twk::TModuleHandle module )
{
	const auto names = Twk::GetRegisteredClassNames( module );
	std::printf( "%s (%s): %zu classes\n", title, Twk::GetModulePath( module ).ToUtf8().c_str(), names.size() );
	for( const auto& name : names ) {
		std::printf( "  %s\n", name.ToUtf8().c_str() );
	}
}

void PrintPage( int index, Image::IImage* page )
{
	std::printf( "  page %d: %s\n", index + 1, DescribeImage( *page ).c_str() );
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

std::string ConvertedName( const std::string& input, Image::TImageFileFormat target )
{
	return Stem( input ) + ".converted" + ( target == Image::IFF_Png ? ".png" : ".tif" );
}

// name.ext as name-N.ext.
std::string NumberedName( const std::string& path, int number )
{
	const size_t slash = path.rfind( '/' );
	const size_t dot = path.rfind( '.' );
	const size_t at = dot != std::string::npos && ( slash == std::string::npos || dot > slash ) ? dot : path.size();
	return path.substr( 0, at ) + "-" + std::to_string( number ) + path.substr( at );
}

// The kinds of page the format holds, as "black-white" or "gray and colour".
std::string HeldKinds( const Image::IImageFileFormat& format )
{
	std::vector<std::string> kinds;
	for( const Image::TImageColorType kind : { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } ) {
		if( format.CanWriteColorType( kind ) ) {
			kinds.push_back( ImageHost::ColorTypeName( kind ) );
		}
	}
	std::string text;
	for( size_t i = 0; i < kinds.size(); i++ ) {
		text += ( i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", " ) + kinds[i];
	}
	return kinds.empty() ? "no" : text;
}

// Writes the file's pages into output; true when every page was written.
// A page of a kind the format cannot hold stops it before anything is written.
bool Convert( Image::IImageServices& services, Image::IImageFile& file, Image::IImageFileFormat& format, const std::string& output )
{
	for( int index = 0; index < file.GetPageCount(); index++ ) {
		Image::TImageColorType kind = Image::ICT_BlackWhite;
		try {
			kind = file.GetPageImage( index )->GetColorType();
		} catch( const Twk::CCheckError& ) {
			// The writing loop reports the page.
			continue;
		}
		if( !format.CanWriteColorType( kind ) ) {
			throw std::runtime_error( format.GetFormatName().ToUtf8() + " files hold " + HeldKinds( format ) + " pages only, and page " +
				std::to_string( index + 1 ) + " is " + ImageHost::ColorTypeName( kind ) + ": nothing written to " + output );
		}
	}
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

// What the command line asks.
struct CCommandLine {
	std::string LibraryFolder;
	// "convert", "road", "form-marks", "crop", "receipts", "passport", "quality",
	// "list" or "formats".
	std::string Command = "convert";
	bool Pages = false;
	// The crop road's sheet count and scan crop, and its fast crop.
	int Sheets = 0;
	bool ScanCrop = false;
	bool FastCrop = false;
	// The receipt road's single finder.
	bool Single = false;
	ImageHost::CRoadRequest Road;
	ImageHost::CFormMarksRequest FormMarks;
};

enum class TSample { Gray, Colour, FormField, Glare };

// A sample (a gray or colour page, or a form field) written as a TIFF into
// a new folder under $TMPDIR; its path.
std::string WriteSamplePage( Image::IImageServices& services, TSample sample )
{
	const char* base = std::getenv( "TMPDIR" );
	std::string folder = std::string( base != nullptr && base[0] != '\0' ? base : "/tmp" ) + "/image-host-XXXXXX";
	if( ::mkdtemp( folder.data() ) == nullptr ) {
		throw std::runtime_error( "cannot make a folder like " + folder );
	}
	const std::string path = folder + ( sample == TSample::FormField ? "/sample-form-field.tif" : "/sample-page.tif" );
	std::printf( "No file named: writing a sample page to %s\n", path.c_str() );
	std::fflush( stdout );
	const Twk::CPtr<Image::IImageFileWriter> writer =
		services.GetFileFormats()->GetFormatById( Image::IFF_Tiff )->CreateWriter( Twk::CUnicodeString::FromUtf8( path ) );
	const Twk::CPtr<Image::IImage> image = sample == TSample::Colour	  ? ImageHost::MakeColourSamplePage( services )
										   : sample == TSample::FormField ? ImageHost::MakeFormSampleField( services )
										   : sample == TSample::Glare	  ? ImageHost::MakeGlareSamplePage( services )
																		  : ImageHost::MakeSamplePage( services );
	writer->WriteImage( image.Ptr(), nullptr );
	return path;
}

int ConvertFile( Image::IImageServices& services, bool pages, const std::string& input, std::string output )
{
	const Twk::CPtr<Image::IImageFile> file = Describe( services, input, pages );
	if( output.empty() ) {
		output = ConvertedName( input, file->GetFormatId() == Image::IFF_Tiff ? Image::IFF_Png : Image::IFF_Tiff );
	}
	if( ImageHost::SameFile( input, output ) ) {
		throw std::runtime_error( "the output " + output + " is the input" );
	}
	Image::IImageFileFormat& format = ImageHost::FormatOfOutput( services, output );
	const int result = Convert( services, *file, format, output ) ? 0 : 1;
	if( ::access( output.c_str(), F_OK ) == 0 ) {
		Describe( services, output, false );
	}
	return result;
}

int Run( CCommandLine& commandLine )
{
	const std::string& folder = commandLine.LibraryFolder;
	const Twk::TModuleHandle image = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( folder + "/libImage.so" ) );
	const Twk::TModuleHandle siblings = Twk::LoadModule( Twk::CUnicodeString::FromUtf8( folder + "/libImageSiblings.so" ) );
	// Started once both are loaded, so that the format list sees the modules.
	Twk::StartUp();
	int result = 0;
	try {
		if( commandLine.Command == "list" ) {
			std::printf( "Framework version %d\n\n", Twk::GetFrameworkVersion() );
			PrintModule( "Image library", image );
			PrintModule( "Sibling modules", siblings );
		} else if( commandLine.Command == "formats" ) {
			PrintFormats( *Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" ) );
		} else {
			const Twk::CPtr<Image::IImageServices> services = Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" );
			ImageHost::CRoadRequest& road = commandLine.Road;
			const bool formMarks = commandLine.Command == "form-marks";
			const bool quality = commandLine.Command == "quality";
			if( road.Input.empty() ) {
				road.Input = WriteSamplePage( *services, formMarks ? TSample::FormField
						: quality								   ? TSample::Glare
						: road.Colours							   ? TSample::Colour
																   : TSample::Gray );
			}
			if( quality ) {
				result = ImageHost::RunQuality( *services, ImageHost::CQualityRequest{ road.Input, road.Page } );
			} else if( commandLine.Command == "passport" ) {
				result = ImageHost::RunPassportRoad( *services, ImageHost::CPassportRequest{ road.Input, road.Picture } );
			} else if( commandLine.Command == "crop" ) {
				result = ImageHost::RunCropRoad( *services, ImageHost::CCropRequest{ road.Input, road.Output, road.Picture, commandLine.Sheets, commandLine.ScanCrop, commandLine.FastCrop } );
			} else if( commandLine.Command == "receipts" ) {
				result = ImageHost::RunReceiptRoad( *services, ImageHost::CReceiptsRequest{ road.Input, commandLine.Single, road.Picture } );
			} else if( formMarks ) {
				commandLine.FormMarks.Input = road.Input;
				commandLine.FormMarks.Output = road.Output;
				commandLine.FormMarks.Page = road.Page;
				result = ImageHost::RunFormMarks( *services, commandLine.FormMarks );
			} else {
				result = commandLine.Command == "road" ? ImageHost::RunMainRoad( *services, road )
													   : ConvertFile( *services, commandLine.Pages, road.Input, road.Output );
			}
		}
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
		result = 1;
	}
	Twk::ShutDown();
	Twk::UnloadModule( siblings );
	Twk::UnloadModule( image );
	return result;
}

const char* const Usage =
	"usage: image-host [--lib-dir DIR] --binarize | --deskew | --text-size [--page N]\n"
	"                  [--skew-flags N] [--output FILE] [--picture FILE] [FILE]\n"
	"       image-host [--lib-dir DIR] --colours [--page N] [FILE]\n"
	"       image-host [--lib-dir DIR] --quality [--page N] [FILE]\n"
	"       image-host [--lib-dir DIR] --form-marks [--types LIST] [--cells N]\n"
	"                  [--divider-height N] [--field LEFT,TOP,RIGHT,BOTTOM]...\n"
	"                  [--page N] [--output FILE] [FILE]\n"
	"       image-host [--lib-dir DIR] --crop [--sheets N] [--scan-crop] [--output FILE]\n"
	"                  [--picture FILE] PHOTO\n"
	"       image-host [--lib-dir DIR] --fast-crop [--output FILE] [--picture FILE] PHOTO\n"
	"       image-host [--lib-dir DIR] --receipts [--single] [--picture FILE] PHOTO\n"
	"       image-host [--lib-dir DIR] --passport [--picture FILE] PHOTO\n"
	"       image-host [--lib-dir DIR] [--pages] [--output FILE] [FILE]\n"
	"       image-host [--lib-dir DIR] --list | --formats\n"
	"       image-host --help | --version\n"
	"The first form takes page N (default 1) of FILE, prints its letter height,\n"
	"line spacing and number of text lines (--text-size), binarizes it with the\n"
	"main binarizer, finds its skew (--skew-flags: the finders, default 0x30,\n"
	"text lines) and writes the black-white page (--binarize), turned back by\n"
	"the skew (--deskew), to the output (a TIFF beside FILE unless named; the\n"
	"extension names the format); --picture writes the page and the result side\n"
	"by side (a PNG, say). The second binarizes page N and prints its colour\n"
	"type (0 black-white, 1 gray, 2 colour), its background colour and its text\n"
	"colour (red, green, blue). --quality judges page N for blur, noise and\n"
	"glare and prints a line a finding, whether its signal-to-noise ratio is\n"
	"low and the analyzer's flags (glare figures in pixels of the detector's\n"
	"reduced image). The third binarizes page N, finds the marking\n"
	"of each --field (page pixels, right and bottom exclusive; the whole page\n"
	"without one) among the types of LIST (default 1,2,11,12,13,14: underline,\n"
	"frame, character boxes, comb, framed comb, partitioned frame) and prints a\n"
	"line a field, KIND LEFT,TOP,RIGHT,BOTTOM or none; --output (one field)\n"
	"writes the field with its marking erased as a G4 TIFF. The fourth finds\n"
	"the document in PHOTO, prints its corners (top-left, top-right,\n"
	"bottom-right, bottom-left; \"corners: none\" and exit status 1 when there is\n"
	"none) and writes it cut out and rectified (PHOTO.cropped.png unless named);\n"
	"--picture draws the quadrangle on the photo beside the page; --sheets N\n"
	"finds up to N sheets, prints a line a sheet (corners, confidence, sides on\n"
	"the border) and takes the first; --scan-crop writes the page's bounding\n"
	"rectangle widened to the scan's margins, cut out, not rectified;\n"
	"--fast-crop finds the page with the fast crop instead. --receipts\n"
	"prints a line a receipt of PHOTO, receipt N: X0,Y0 X1,Y1 X2,Y2 X3,Y3 (with\n"
	"--single the one receipt's outline, clockwise from the top-left), exit\n"
	"status 1 when there is none; --picture draws the numbered outlines on the\n"
	"photo. --passport finds the pages of an open passport in PHOTO and prints\n"
	"\"passport 1: fold horizontal|vertical, orientation K, confidence C\" and a\n"
	"line a page (corners as above; \"passport: none\" and exit status 1 when\n"
	"there is none); --picture draws both pages, the fold side and a dot at each\n"
	"page's top-left corner on the photo. The seventh\n"
	"describes FILE (with --pages, every page) and converts its pages into FILE\n"
	"of --output, whose extension names the format. Without FILE they run on a\n"
	"sample page that they make.\n";

// A whole number of the text (decimal, or hexadecimal after 0x) in [low, high].
bool ParseNumber( const char* text, unsigned long long low, unsigned long long high, unsigned long long& value )
{
	if( text[0] == '\0' || text[0] == '-' || text[0] == '+' || std::isspace( static_cast<unsigned char>( text[0] ) ) ) {
		return false;
	}
	char* end = nullptr;
	errno = 0;
	value = std::strtoull( text, &end, 0 );
	return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Comma-separated decimal integers of 32 bits, at least one.
bool ParseIntegers( const char* text, std::vector<int>& values )
{
	values.clear();
	for( const char* at = text;; ) {
		if( *at == '\0' || *at == ',' || *at == '+' || std::isspace( static_cast<unsigned char>( *at ) ) ) {
			return false;
		}
		char* end = nullptr;
		errno = 0;
		const long value = std::strtol( at, &end, 10 );
		if( errno != 0 || end == at || value < INT_MIN || value > INT_MAX || ( *end != ',' && *end != '\0' ) ) {
			return false;
		}
		values.push_back( static_cast<int>( value ) );
		if( *end == '\0' ) {
			return true;
		}
		at = end + 1;
	}
}

// Fills the command line; an empty text, or the reason it is bad.
std::string Parse( int argc, char** argv, CCommandLine& commandLine )
{
	bool binarize = false;
	bool deskew = false;
	bool textSize = false;
	bool colours = false;
	bool quality = false;
	bool formMarks = false;
	bool formOption = false;
	bool crop = false;
	bool passport = false;
	bool fastCrop = false;
	int sheets = 0;
	bool scanCrop = false;
	bool receipts = false;
	bool single = false;
	bool pageNumber = false;
	bool roadOption = false;
	bool skewFlags = false;
	ImageHost::CFormMarksRequest& form = commandLine.FormMarks;
	for( int i = 1; i < argc; i++ ) {
		const std::string_view option = argv[i];
		const bool hasValue = i + 1 < argc;
		unsigned long long number = 0;
		if( option == "--types" || option == "--cells" || option == "--divider-height" || option == "--field" ) {
			if( !hasValue ) {
				return std::string( option ) + " needs a value";
			}
			const char* value = argv[++i];
			formOption = true;
			std::vector<int> values;
			if( option == "--types" ) {
				if( !ParseIntegers( value, form.Types ) ) {
					return std::string( "--types takes comma-separated integers (such as 1,2,12), not " ) + value;
				}
			} else if( option == "--field" ) {
				if( !ParseIntegers( value, values ) || values.size() != 4 || values[0] >= values[2] || values[1] >= values[3] ) {
					return std::string( "--field takes LEFT,TOP,RIGHT,BOTTOM with LEFT < RIGHT and TOP < BOTTOM, not " ) + value;
				}
				form.Fields.emplace_back( values[0], values[1], values[2], values[3] );
			} else {
				if( !ParseNumber( value, 1, INT_MAX, number ) ) {
					return std::string( option ) + " takes a whole number from 1 on, not " + value;
				}
				( option == "--cells" ? form.Cells : form.DividerHeight ) = static_cast<int>( number );
			}
		} else if( option == "--lib-dir" || option == "--output" || option == "--picture" || option == "--page" || option == "--skew-flags" ) {
			if( !hasValue ) {
				return std::string( option ) + " needs a value";
			}
			const char* value = argv[++i];
			if( option == "--lib-dir" ) {
				commandLine.LibraryFolder = value;
			} else if( option == "--output" ) {
				commandLine.Road.Output = ImageHost::Absolute( value );
			} else if( option == "--picture" ) {
				commandLine.Road.Picture = ImageHost::Absolute( value );
				roadOption = true;
			} else if( option == "--page" ) {
				if( !ParseNumber( value, 1, 1000000, number ) ) {
					return std::string( "--page takes a page number from 1 on, not " ) + value;
				}
				commandLine.Road.Page = static_cast<int>( number );
				pageNumber = true;
				roadOption = true;
			} else {
				if( !ParseNumber( value, 0, 0xFFFFFFFFull, number ) ) {
					return std::string( "--skew-flags takes a 32-bit number (such as 0x30), not " ) + value;
				}
				commandLine.Road.SkewFlags = static_cast<uint32_t>( number );
				skewFlags = true;
			}
		} else if( option == "--binarize" ) {
			binarize = true;
		} else if( option == "--deskew" ) {
			deskew = true;
		} else if( option == "--text-size" ) {
			textSize = true;
		} else if( option == "--colours" ) {
			colours = true;
		} else if( option == "--quality" ) {
			quality = true;
		} else if( option == "--form-marks" ) {
			formMarks = true;
		} else if( option == "--crop" ) {
			crop = true;
		} else if( option == "--passport" ) {
			passport = true;
		} else if( option == "--fast-crop" ) {
			fastCrop = true;
		} else if( option == "--sheets" ) {
			if( !hasValue ) {
				return "--sheets needs a value";
			}
			const char* value = argv[++i];
			if( !ParseNumber( value, 1, INT_MAX, number ) ) {
				return std::string( "--sheets takes a whole number from 1 on, not " ) + value;
			}
			sheets = static_cast<int>( number );
		} else if( option == "--scan-crop" ) {
			scanCrop = true;
		} else if( option == "--receipts" ) {
			receipts = true;
		} else if( option == "--single" ) {
			single = true;
		} else if( option == "--pages" ) {
			commandLine.Pages = true;
		} else if( option == "--list" ) {
			commandLine.Command = "list";
		} else if( option == "--formats" ) {
			commandLine.Command = "formats";
		} else if( !option.empty() && option[0] != '-' && commandLine.Road.Input.empty() ) {
			commandLine.Road.Input = ImageHost::Absolute( argv[i] );
		} else if( !option.empty() && option[0] != '-' ) {
			return "one file at a time: " + commandLine.Road.Input + " and " + argv[i];
		} else {
			return "unknown option " + std::string( option );
		}
	}
	if( passport ) {
		if( receipts || single || crop || fastCrop || quality || binarize || deskew || textSize || colours || formMarks || formOption || commandLine.Command != "convert" ||
			commandLine.Pages || pageNumber || skewFlags || sheets > 0 || scanCrop || !commandLine.Road.Output.empty() ) {
			return "--passport goes with --picture and --lib-dir alone";
		}
		if( commandLine.Road.Input.empty() ) {
			return "--passport needs a photo";
		}
		commandLine.Command = "passport";
		return {};
	}
	if( single && !receipts ) {
		return "--single goes with --receipts";
	}
	if( receipts ) {
		if( crop || fastCrop || quality || binarize || deskew || textSize || colours || formMarks || formOption || commandLine.Command != "convert" ||
			commandLine.Pages || pageNumber || skewFlags || sheets > 0 || scanCrop || !commandLine.Road.Output.empty() ) {
			return "--receipts goes with --single, --picture and --lib-dir alone";
		}
		if( commandLine.Road.Input.empty() ) {
			return "--receipts needs a photo";
		}
		commandLine.Command = "receipts";
		commandLine.Single = single;
		return {};
	}
	if( quality ) {
		const bool writes = !commandLine.Road.Output.empty() || !commandLine.Road.Picture.empty();
		if( crop || fastCrop || formMarks || formOption || binarize || deskew || textSize || colours || commandLine.Command != "convert" || commandLine.Pages ||
			writes || skewFlags ) {
			return "--quality goes with --page alone";
		}
		commandLine.Command = "quality";
		return {};
	}
	if( fastCrop ) {
		if( crop || sheets > 0 || scanCrop || binarize || deskew || textSize || colours || formMarks || formOption || commandLine.Command != "convert" ||
			commandLine.Pages || pageNumber || skewFlags ) {
			return "--fast-crop goes with --output, --picture and --lib-dir alone";
		}
		if( commandLine.Road.Input.empty() ) {
			return "--fast-crop needs a photo";
		}
		commandLine.FastCrop = true;
		commandLine.Command = "crop";
		return {};
	}
	if( ( sheets > 0 || scanCrop ) && !crop ) {
		return "--sheets and --scan-crop go with --crop";
	}
	commandLine.Sheets = sheets;
	commandLine.ScanCrop = scanCrop;
	if( crop ) {
		if( binarize || deskew || textSize || colours || formMarks || formOption || commandLine.Command != "convert" || commandLine.Pages ||
			pageNumber || skewFlags ) {
			return "--crop goes with --output, --picture and --lib-dir alone";
		}
		if( commandLine.Road.Input.empty() ) {
			return "--crop needs a photo";
		}
		commandLine.Command = "crop";
		return {};
	}
	if( formMarks ) {
		if( binarize || deskew || textSize || colours || commandLine.Command != "convert" || commandLine.Pages || !commandLine.Road.Picture.empty() ||
			skewFlags ) {
			return "--form-marks goes with neither --binarize, --deskew, --text-size, --colours, --picture, --skew-flags, --pages, --list nor "
				   "--formats";
		}
		if( !commandLine.Road.Output.empty() && form.Fields.size() > 1 ) {
			return "--output writes the erased field of one --field at most";
		}
		commandLine.Command = "form-marks";
		return {};
	}
	if( formOption ) {
		return "--types, --cells, --divider-height and --field need --form-marks";
	}
	if( colours ) {
		const bool writes = !commandLine.Road.Output.empty() || !commandLine.Road.Picture.empty();
		if( binarize || deskew || textSize || commandLine.Command != "convert" || commandLine.Pages || writes || skewFlags ) {
			return "--colours goes with --page alone";
		}
		commandLine.Command = "road";
		commandLine.Road.Colours = true;
		return {};
	}
	if( binarize || deskew || textSize ) {
		if( commandLine.Command != "convert" || commandLine.Pages ) {
			return "--binarize, --deskew and --text-size go with neither --pages, --list nor --formats";
		}
		commandLine.Command = "road";
	}
	if( !binarize && !deskew ) {
		if( textSize && ( !commandLine.Road.Output.empty() || !commandLine.Road.Picture.empty() ) ) {
			return "--text-size writes nothing: --output and --picture need --binarize or --deskew";
		}
		if( !textSize && ( roadOption || skewFlags ) ) {
			return "--page, --picture and --skew-flags need --binarize or --deskew (--page also --text-size, --colours, --quality or --form-marks)";
		}
	}
	if( skewFlags && !deskew ) {
		return "--skew-flags needs --deskew";
	}
	commandLine.Road.Binarize = binarize;
	commandLine.Road.Deskew = deskew;
	commandLine.Road.TextSize = textSize;
	return {};
}

} // namespace

int main( int argc, char** argv )
{
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--help" ) == 0 ) {
			std::printf( "%s", Usage );
			return 0;
		}
		if( std::strcmp( argv[i], "--version" ) == 0 ) {
			std::printf( "image-host 1.0\n" );
			return 0;
		}
	}
	CCommandLine commandLine;
	commandLine.LibraryFolder = DefaultLibraryFolder();
	const std::string fault = Parse( argc, argv, commandLine );
	if( !fault.empty() ) {
		std::fprintf( stderr, "image-host: %s\n%s", fault.c_str(), Usage );
		return 2;
	}
	commandLine.LibraryFolder = ImageHost::Absolute( commandLine.LibraryFolder );
	try {
		return Run( commandLine );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
}
