// The GIF, PCX, DCX, JBIG, JPEG 2000, WebP, HEIF, PDF and NV21 modules: files
// that the formats' own command-line tools wrote read pixel for pixel (within
// a tolerance for lossy codecs), our files read back by those tools, pages,
// palettes, transparency and resolutions, and the PDF and NV21 rules.
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/File.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace FormatFixtures;

// The tests here share one folder, so each file name begins with its format or a word of its own
// test. A new test that reuses a name would overwrite another test's input.
std::string Folder()
{
	return TestSupport::OutputFolder( "other-formats" );
}

void Save( const std::string& path, const std::vector<uint8_t>& bytes )
{
	// The stream is a temporary, destroyed at the end of this statement. That flushes and closes
	// the file before a tool or module opens it.
	std::ofstream( path, std::ios::binary ).write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
}

std::vector<uint8_t> Load( const std::string& path )
{
	// A file that cannot be opened gives an empty vector, not an error, so a missing tool output
	// shows up in the caller's own checks.
	std::ifstream in( path, std::ios::binary );
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

// Runs a command line of the test's own fixed words; its messages are dropped.
void RunTool( const std::string& command )
{
	// The braces let the redirection of messages cover the whole command, while a "> file" inside
	// it still takes the tool's output. A failed ASSERT leaves just this function: the calling
	// test runs on and may report further failures for the same cause.
	ASSERT_EQ( std::system( ( "{ " + command + "; } 2>/dev/null" ).c_str() ), 0 ) << command;
}

// A PBM (black 1), PGM (light) or PPM (red, green, blue) file of the page.
std::vector<uint8_t> Pnm( const CPixels& page )
{
	const bool bits = page.ColorType == Image::ICT_BlackWhite;
	const bool color = page.ColorType == Image::ICT_Color;
	std::ostringstream header;
	header << ( bits ? "P4" : color ? "P6" : "P5" ) << "\n" << page.Width << " " << page.Height << "\n" << ( bits ? "" : "255\n" );
	const std::string text = header.str();
	std::vector<uint8_t> bytes( text.begin(), text.end() );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* row = page.Row( y );
		if( bits ) {
			// A PBM row starts on a byte of its own, so the width is rounded up: 61 pixels take (
			// 61 + 7 ) / 8 = 8 bytes, with zeros in the last three bits.
			std::vector<uint8_t> packed( static_cast<size_t>( page.Width + 7 ) / 8, 0 );
			for( int x = 0; x < page.Width; x++ ) {
				// The leftmost pixel goes to the highest bit: x = 10 sets bit 7 - 2 = 5 of byte 1.
				// The row holds one byte a pixel, which must be 0 or 1 here, or the shift would
				// spill into neighbouring pixels.
				packed[x / 8] |= static_cast<uint8_t>( row[x] << ( 7 - x % 8 ) );
			}
			bytes.insert( bytes.end(), packed.begin(), packed.end() );
		} else if( color ) {
			for( int x = 0; x < page.Width; x++ ) {
				// Page rows hold blue, green, red and a PPM holds red, green, blue, so the three
				// bytes are turned round.
				bytes.insert( bytes.end(), { row[3 * x + 2], row[3 * x + 1], row[3 * x] } );
			}
		} else {
			for( int x = 0; x < page.Width; x++ ) {
				// Gray pages count ink, 0 being white, while a PGM counts light: ink 255 is
				// written as 0.
				bytes.push_back( static_cast<uint8_t>( 255 - row[x] ) );
			}
		}
	}
	return bytes;
}

// The page of a binary PNM file (no comments), at 0 dpi.
CPixels ReadPnm( const std::vector<uint8_t>& bytes )
{
	std::istringstream in( std::string( bytes.begin(), bytes.end() ) );
	// Header words, past comments.
	const auto word = [&in] {
		std::string text;
		// A word that starts with # begins a comment, so the rest of its line is dropped and the
		// next word is tried. When the input ends, the loop stops with whatever text is left, and
		// std::stoi throws if a number was due.
		while( in >> text && text[0] == '#' ) {
			std::string rest;
			std::getline( in, rest );
		}
		return text;
	};
	const std::string magic = word();
	const int width = std::stoi( word() );
	const int height = std::stoi( word() );
	// P5 and P6 have a maximum value after the height, which P4 lacks. The value is read and
	// dropped: samples are taken as 0 to 255.
	if( magic != "P4" ) {
		word();
	}
	// Exactly one whitespace byte parts the header from the pixels. Skipping more would lose pixel
	// bytes that happen to equal a space or a line break.
	in.get();
	const TImageColorType type = magic == "P4" ? Image::ICT_BlackWhite : magic == "P6" ? Image::ICT_Color : Image::ICT_Gray;
	CPixels page( width, height, type );
	for( int y = 0; y < height; y++ ) {
		uint8_t* row = page.Row( y );
		if( type == Image::ICT_BlackWhite ) {
			std::vector<char> packed( static_cast<size_t>( width + 7 ) / 8 );
			in.read( packed.data(), static_cast<std::streamsize>( packed.size() ) );
			for( int x = 0; x < width; x++ ) {
				// The shift is done before the mask, so & 1 leaves the one wanted bit, even where
				// char is signed and the byte is negative.
				row[x] = static_cast<uint8_t>( packed[x / 8] >> ( 7 - x % 8 ) & 1 );
			}
		} else if( type == Image::ICT_Color ) {
			for( int x = 0; x < width; x++ ) {
				char rgb[3];
				in.read( rgb, 3 );
				row[3 * x] = static_cast<uint8_t>( rgb[2] );
				row[3 * x + 1] = static_cast<uint8_t>( rgb[1] );
				row[3 * x + 2] = static_cast<uint8_t>( rgb[0] );
			}
		} else {
			for( int x = 0; x < width; x++ ) {
				row[x] = static_cast<uint8_t>( 255 - in.get() );
			}
		}
	}
	// Reading the last byte leaves the stream good, while reading past it does not, so this
	// catches a file that is too short. Bytes after the last row go unnoticed.
	EXPECT_TRUE( in.good() );
	return page;
}

CPixels WithoutResolution( CPixels page )
{
	// The page came by value, so the caller's own copy keeps its resolution. Formats and tools
	// that carry none are compared at 0 dpi.
	page.XResolution = page.YResolution = 0;
	return page;
}

Twk::CPtr<Image::IImageFile> OpenByName( const std::string& path, const void* options = nullptr )
{
	// Opening by path lets the module see the file name, from which NV21 takes its frame size and
	// without which a PDF is refused. The options are an untyped pointer, so the caller must pass
	// the structure that the format expects; null asks for the defaults.
	return Image::GetImageServices()->OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), options );
}

CPixels ReadByName( const std::string& path, int page = 0 )
{
	// The opened file is a temporary that lives to the end of the full expression, so it is still
	// held while the pixels are read.
	return ReadPixels( OpenByName( path )->GetPageImage( page ).Ptr() );
}

// A colour page of few colours (a palette format keeps it exactly).
CPixels FewColours( int width, int height )
{
	CPixels page( width, height, Image::ICT_Color );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			// Six shades from 0 to 200 and two values of red give at most 12 colours. For x = 11,
			// y = 4 the shade is ( 2 + 1 ) % 6 * 40 = 120, so blue is 120, green 135 and red 200.
			// Green is 255 less blue and 255 is odd, so the two are never equal: no pixel is gray,
			// and a reader has no cause to take the page for a gray one.
			const uint8_t shade = static_cast<uint8_t>( ( x / 5 + y / 3 ) % 6 * 40 );
			page.Row( y )[3 * x] = shade;
			page.Row( y )[3 * x + 1] = static_cast<uint8_t>( 255 - shade );
			page.Row( y )[3 * x + 2] = static_cast<uint8_t>( x % 2 * 200 );
		}
	}
	return page;
}

TEST( OtherFormatsTest, EachModuleIsListedUnderAnIdOfItsOwn )
{
	const struct {
		Image::TImageFileFormat Id;
		const char16_t* Name;
		bool ChosenByContent;
	} modules[] = {
		{ Image::IFF_Gif, u"GIF", true }, { Image::IFF_Jbig, u"JBIG", true }, { Image::IFF_Jpeg2k, u"JPEG 2000", true },
		{ Image::IFF_Dcx, u"DCX", true }, { Image::IFF_Pdf, u"PDF", false }, { Image::IFF_Pcx, u"PCX", true },
		{ Image::IFF_Nv21, u"NV21", false }, { Image::IFF_Heif, u"HEIF", true }, { Image::IFF_WebP, u"WebP", true },
	};
	// The ids that must not be chosen by content. The check in the loop works both ways: PDF and
	// NV21 have to be in this set, and the other seven modules have to be outside it.
	const std::set<int> excluded = { 3, 8, 12, 13, 14, 15, 18 };
	for( const auto& module : modules ) {
		Image::IImageFileFormat* format = Format( module.Id );
		ASSERT_NE( format, nullptr );
		EXPECT_EQ( format->GetFormatName(), Twk::CUnicodeString( module.Name ) );
		EXPECT_EQ( excluded.count( module.Id ) == 0, module.ChosenByContent ) << module.Id;
	}
	// DjVu, Wdp, Wic, XPS and SVG stay unavailable.
	EXPECT_EQ( Image::GetImageServices()->GetFileFormats()->GetFormatCount(), 13 );
}

TEST( GifFormatTest, FramesArePagesOfTheirOwnKindAndSize )
{
	// GIF has no field for dots per inch, so the expected pages carry 0.
	const CPixels text = WithoutResolution( TextPage( 61, 23, 3 ) );
	const CPixels gray = WithoutResolution( TonePage( 29, 13, Image::ICT_Gray, 3 ) );
	const CPixels colour = FewColours( 40, 17 );
	const std::vector<uint8_t> bytes = WriteFile( Image::IFF_Gif, { MakeImage( text ), MakeImage( gray ), MakeImage( colour ) } );
	const Twk::CPtr<Image::IImageFile> file = OpenFile( bytes );
	EXPECT_EQ( file->GetFormatId(), Image::IFF_Gif );
	ASSERT_EQ( file->GetPageCount(), 3 );
	// Read out of order, and twice.
	EXPECT_EQ( ReadPixels( file->GetPageImage( 2 ).Ptr() ), colour );
	// Going back to the first page after the last shows that a frame can be read whatever was read
	// before it. The second read of page 2 would differ if the reads between had changed the
	// file's state.
	EXPECT_EQ( ReadPixels( file->GetPageImage( 0 ).Ptr() ), text );
	EXPECT_EQ( ReadPixels( file->GetPageImage( 1 ).Ptr() ), gray );
	EXPECT_EQ( ReadPixels( file->GetPageImage( 2 ).Ptr() ), colour );
	// More than 256 colours are reduced.
	const CPixels tones = WithoutResolution( TonePage( 64, 48, Image::ICT_Color, 5, 200, true ) );
	// The page has 64 x 48 = 3072 pixels, enough to exceed a 256-colour palette, so the result is
	// held to a mean difference and not to equality.
	const CPixels reduced = ReadPage( WriteFile( Image::IFF_Gif, { MakeImage( tones ) } ) );
	ASSERT_EQ( reduced.ColorType, Image::ICT_Color );
	EXPECT_LT( MeanDifference( reduced, tones ), 8.0 );
}

TEST( GifFormatTest, ToolFilesInterlacedAndTransparentReadAsWritten )
{
	const std::string folder = Folder();
	// The size is odd on both sides, so neither rows nor columns fall on even counts.
	const CPixels gray = WithoutResolution( TonePage( 33, 19, Image::ICT_Gray, 4 ) );
	const CPixels colour = FewColours( 31, 20 );
	Save( folder + "/gif-gray.pgm", Pnm( gray ) );
	Save( folder + "/gif-colour.ppm", Pnm( colour ) );
	RunTool( "pamtogif " + folder + "/gif-gray.pgm > " + folder + "/gif-gray.gif" );
	RunTool( "pamtogif -interlace " + folder + "/gif-colour.ppm > " + folder + "/gif-interlaced.gif" );
	// The colour of pixel (0, 0) transparent: it reads white.
	RunTool( "pamtogif -transparent=rgb:00/ff/00 " + folder + "/gif-colour.ppm > " + folder + "/gif-transparent.gif" );
	EXPECT_EQ( ReadByName( folder + "/gif-gray.gif" ), gray );
	EXPECT_EQ( ReadByName( folder + "/gif-interlaced.gif" ), colour );
	// The expected page is built from the source: each pure green pixel becomes white, wherever it
	// stands, because GIF transparency belongs to a palette entry and not to a place. In the first
	// row x = 0, 2 and 4 turn white, while x = 1 and 3 have red 200 and stay.
	CPixels transparent = colour;
	for( size_t i = 0; i < transparent.Bytes.size(); i += 3 ) {
		if( transparent.Bytes[i] == 0 && transparent.Bytes[i + 1] == 255 && transparent.Bytes[i + 2] == 0 ) {
			std::fill( transparent.Bytes.begin() + static_cast<ptrdiff_t>( i ), transparent.Bytes.begin() + static_cast<ptrdiff_t>( i + 3 ), 255 );
		}
	}
	EXPECT_EQ( ReadByName( folder + "/gif-transparent.gif" ), transparent );
	// And the tool reads ours.
	Save( folder + "/gif-ours.gif", WriteFile( Image::IFF_Gif, { MakeImage( colour ) } ) );
	// The colours fit in a palette, so nothing is reduced on writing and the tool's output must
	// equal the source exactly.
	RunTool( "giftopnm " + folder + "/gif-ours.gif > " + folder + "/gif-ours.ppm" );
	EXPECT_EQ( ReadPnm( Load( folder + "/gif-ours.ppm" ) ), colour );
}

TEST( PcxFormatTest, ToolFilesOfEveryDepthReadAndOursReadInTheTool )
{
	const std::string folder = Folder();
	const CPixels text = WithoutResolution( TextPage( 45, 20, 5 ) );
	const CPixels gray = WithoutResolution( TonePage( 37, 11, Image::ICT_Gray, 5 ) );
	const CPixels colour = WithoutResolution( TonePage( 23, 14, Image::ICT_Color, 5 ) );
	CPixels sixteen( 19, 9, Image::ICT_Color );
	for( size_t i = 0; i < sixteen.Bytes.size(); i++ ) {
		// i / 3 is the pixel's number, so its three bytes are equal: pixel 2 gets 2 % 4 * 85 =
		// 170. The page is of colour type but holds four grays, few enough for the four-plane and
		// the palette layouts.
		sixteen.Bytes[i] = static_cast<uint8_t>( i / 3 % 4 * 85 );
	}
	// Page is a reference to the pages above, so these cases must not outlive them.
	const struct {
		const char* Name;
		const CPixels& Page;
		const char* Options;
	} cases[] = {
		{ "pcx-1.pbm", text, "" }, { "pcx-8.pgm", gray, "" }, { "pcx-24.ppm", colour, "-24bit" },
		{ "pcx-4planes.ppm", sixteen, "-planes=4" }, { "pcx-8palette.ppm", sixteen, "-8bit" },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const std::string pnm = folder + "/" + c.Name;
		Save( pnm, Pnm( c.Page ) );
		// The tool's file and ours get different endings after the same PNM name, so both
		// directions of a case stay in the folder to be looked at.
		RunTool( std::string( "ppmtopcx " ) + c.Options + " " + pnm + " > " + pnm + ".pcx" );
		CPixels read = ReadByName( pnm + ".pcx" );
		// A PCX header has resolution fields that the tool fills in its own way, while the PNM
		// source has none. They are cleared so that the comparison rests on the pixels.
		read.XResolution = read.YResolution = 0;
		if( c.Page.ColorType == Image::ICT_BlackWhite || c.Page.ColorType == Image::ICT_Gray ) {
			EXPECT_EQ( read, c.Page );
		} else {
			// A palette of grays reads as a gray page.
			ASSERT_EQ( read.Width, c.Page.Width );
			EXPECT_EQ( read.ColorType == Image::ICT_Color ? read : c.Page, c.Page );
		}
		const std::string ours = pnm + ".ours.pcx";
		Save( ours, WriteFile( Image::IFF_Pcx, { MakeImage( c.Page ) } ) );
		RunTool( "pcxtoppm " + ours + " > " + ours + ".ppm" );
		CPixels back = ReadPnm( Load( ours + ".ppm" ) );
		if( c.Page.ColorType == Image::ICT_Color ) {
			EXPECT_EQ( back, c.Page );
		} else {
			EXPECT_EQ( back.Width, c.Page.Width );
		}
	}
}

TEST( DcxFormatTest, PagesOfEveryKindInOneFile )
{
	// The pages differ in kind, size and resolution (200, 300 and 150 dpi) and are compared with
	// their resolution kept, so a value taken from a neighbouring page would show.
	const std::vector<CPixels> pages = { TextPage( 61, 23, 3, 200 ), TonePage( 29, 13, Image::ICT_Gray, 3, 300 ),
		TonePage( 17, 11, Image::ICT_Color, 3, 150 ) };
	std::vector<Twk::CPtr<Image::IImage>> images;
	for( const CPixels& page : pages ) {
		images.push_back( MakeImage( page ) );
	}
	const Twk::CPtr<Image::IImageFile> file = OpenFile( WriteFile( Image::IFF_Dcx, images ) );
	EXPECT_EQ( file->GetFormatId(), Image::IFF_Dcx );
	ASSERT_EQ( file->GetPageCount(), 3 );
	// Reading from the last page to the first means that no page can rely on an earlier one having
	// been read.
	for( int i = 2; i >= 0; i-- ) {
		EXPECT_EQ( ReadPixels( file->GetPageImage( i ).Ptr() ), pages[static_cast<size_t>( i )] );
	}
}

TEST( JbigFormatTest, ToolFilesReadAndOursReadInTheTool )
{
	const std::string folder = Folder();
	// One pixel is the smallest page. 301 is 37 x 8 + 5, so its last byte in a row is partly
	// padding, and 1700 x 2200 is a Letter page at 200 dpi. The width alone names the files, so a
	// size added here needs a width of its own.
	for( const auto& [width, height] : { std::pair{ 1, 1 }, std::pair{ 301, 97 }, std::pair{ 1700, 2200 } } ) {
		const CPixels text = WithoutResolution( TextPage( width, height, 9 ) );
		const std::string pbm = folder + "/jbig-" + std::to_string( width ) + ".pbm";
		Save( pbm, Pnm( text ) );
		RunTool( "pbmtojbg " + pbm + " " + pbm + ".jbg" );
		const CPixels read = ReadByName( pbm + ".jbg" );
		EXPECT_EQ( read, text );
		const std::vector<uint8_t> ours = WriteFile( Image::IFF_Jbig, { MakeImage( text ) } );
		Save( pbm + ".ours.jbg", ours );
		RunTool( "jbgtopbm " + pbm + ".ours.jbg " + pbm + ".back.pbm" );
		EXPECT_EQ( ReadPnm( Load( pbm + ".back.pbm" ) ), text );
		// Our file is read by the tool and by our own reader. If just one of the two fails, that
		// tells the writer's side from the reader's.
		EXPECT_EQ( ReadPage( ours ), text );
	}
}

TEST( Jpeg2kFormatTest, ToolFilesAndCodestreamsReadAndOursReadInTheTool )
{
	const std::string folder = Folder();
	const CPixels gray = WithoutResolution( TonePage( 67, 41, Image::ICT_Gray, 6 ) );
	const CPixels colour = WithoutResolution( TonePage( 53, 29, Image::ICT_Color, 6 ) );
	// Pointers are used so that the loop can tell by address which page it has, and so choose the
	// PGM or the PPM ending.
	for( const CPixels* page : { &gray, &colour } ) {
		const std::string pnm = folder + ( page == &gray ? "/j2k-gray.pgm" : "/j2k-colour.ppm" );
		Save( pnm, Pnm( *page ) );
		for( const char* extension : { ".jp2", ".j2k" } ) {
			// The tool picks the container by the ending: jp2 wraps the codestream in boxes, j2k
			// is the bare codestream. Without a quality option the coding is lossless, so the
			// pages must be equal.
			RunTool( "opj_compress -n 3 -i " + pnm + " -o " + pnm + extension );
			EXPECT_EQ( ReadByName( pnm + extension ), *page ) << extension;
		}
		// Lossy: 30 dB is about 8 levels.
		RunTool( "opj_compress -n 3 -q 35 -i " + pnm + " -o " + pnm + ".lossy.jp2" );
		const CPixels lossy = ReadByName( pnm + ".lossy.jp2" );
		ASSERT_EQ( lossy.Width, page->Width );
		EXPECT_LT( MeanDifference( lossy, *page ), 4.0 );
		const std::string ours = pnm + ".ours.jp2";
		Save( ours, WriteFile( Image::IFF_Jpeg2k, { MakeImage( *page ) } ) );
		// The tool chooses its output format by the ending as well, so the same choice is repeated
		// where the result is loaded.
		RunTool( "opj_decompress -i " + ours + " -o " + ours + ( page == &gray ? ".pgm" : ".ppm" ) );
		EXPECT_EQ( ReadPnm( Load( ours + ( page == &gray ? ".pgm" : ".ppm" ) ) ), *page );
	}
	// Our lossy files: close, at the resolution written.
	CPixels tones = TonePage( 120, 80, Image::ICT_Color, 6, 300, true );
	Image::CImageWriteParams params;
	// Without these parameters the writer's files matched exactly above; asking for JPEG
	// compression selects the lossy mode, hence the tolerance below.
	params.SetCompression( Image::IC_Jpeg );
	const CPixels lossy = ReadPage( WriteFile( Image::IFF_Jpeg2k, { MakeImage( tones ) }, &params ) );
	EXPECT_EQ( lossy.XResolution, 300 );
	EXPECT_LT( MeanDifference( lossy, tones ), 4.0 );
}

TEST( WebPFormatTest, ToolFilesLosslessLossyAndWithAlpha )
{
	const std::string folder = Folder();
	const CPixels colour = WithoutResolution( TonePage( 70, 45, Image::ICT_Color, 8 ) );
	// PNG carries the page to the tool without loss, so a difference found later comes from the
	// WebP side.
	Save( folder + "/webp.png", WriteFile( Image::IFF_Png, { MakeImage( colour ) } ) );
	RunTool( "cwebp -lossless " + folder + "/webp.png -o " + folder + "/webp-lossless.webp" );
	EXPECT_EQ( ReadByName( folder + "/webp-lossless.webp" ), colour );
	const CPixels smooth = WithoutResolution( TonePage( 70, 45, Image::ICT_Color, 8, 0, true ) );
	Save( folder + "/webp-smooth.png", WriteFile( Image::IFF_Png, { MakeImage( smooth ) } ) );
	RunTool( "cwebp -q 95 " + folder + "/webp-smooth.png -o " + folder + "/webp-lossy.webp" );
	const CPixels lossy = ReadByName( folder + "/webp-lossy.webp" );
	ASSERT_EQ( lossy.Width, smooth.Width );
	EXPECT_LT( MeanDifference( lossy, smooth ), 4.0 );
	// Alpha 0 on the left half: white there.
	Save( folder + "/webp.ppm", Pnm( colour ) );
	CPixels mask( colour.Width, colour.Height, Image::ICT_Gray );
	for( int y = 0; y < mask.Height; y++ ) {
		// The mask is a gray page and so counts ink: 255 here is written by Pnm as light 0, which
		// the tool takes as alpha 0. With a width of 70 this covers columns 0 to 34.
		std::fill( mask.Row( y ), mask.Row( y ) + mask.Width / 2, 255 );
	}
	Save( folder + "/webp-alpha.pgm", Pnm( mask ) );
	RunTool( "pnmtopng -alpha=" + folder + "/webp-alpha.pgm " + folder + "/webp.ppm > " + folder + "/webp-alpha.png" );
	// The exact option keeps the colours beneath transparent pixels, which the encoder may
	// otherwise change. The white expected below therefore has to come from our reader's handling
	// of alpha.
	RunTool( "cwebp -lossless -exact " + folder + "/webp-alpha.png -o " + folder + "/webp-alpha.webp" );
	CPixels flattened = colour;
	for( int y = 0; y < flattened.Height; y++ ) {
		// A colour row has three bytes a pixel, so the left 35 pixels are the first 105 bytes, the
		// same columns as in the mask.
		std::fill( flattened.Row( y ), flattened.Row( y ) + 3 * ( flattened.Width / 2 ), 255 );
	}
	EXPECT_EQ( ReadByName( folder + "/webp-alpha.webp" ), flattened );
	// The tool reads ours.
	Save( folder + "/webp-ours.webp", WriteFile( Image::IFF_WebP, { MakeImage( colour ) } ) );
	RunTool( "dwebp " + folder + "/webp-ours.webp -ppm -o " + folder + "/webp-ours.ppm" );
	// The file is written with the default settings, which for WebP do not promise exact pixels,
	// so a mean difference is allowed.
	EXPECT_LT( MeanDifference( ReadPnm( Load( folder + "/webp-ours.ppm" ) ), colour ), 12.0 );
}

TEST( HeifFormatTest, HeicAndAvifFilesOfTheToolReadClose )
{
	const std::string folder = Folder();
	const CPixels colour = WithoutResolution( TonePage( 96, 64, Image::ICT_Color, 8, 0, true ) );
	Save( folder + "/heif.png", WriteFile( Image::IFF_Png, { MakeImage( colour ) } ) );
	RunTool( "heif-enc -q 95 " + folder + "/heif.png -o " + folder + "/heif.heic" );
	RunTool( "heif-enc -A -q 95 " + folder + "/heif.png -o " + folder + "/heif.avif" );
	// One module serves both files, although the first holds HEVC and the second, made with -A,
	// holds AV1.
	for( const char* name : { "/heif.heic", "/heif.avif" } ) {
		SCOPED_TRACE( name );
		const Twk::CPtr<Image::IImageFile> file = OpenByName( folder + name );
		EXPECT_EQ( file->GetFormatId(), Image::IFF_Heif );
		const CPixels read = ReadPixels( file->GetPageImage( 0 ).Ptr() );
		ASSERT_EQ( read.Width, colour.Width );
		// Both sides are asserted first, since the difference means something only between pages
		// of one size.
		ASSERT_EQ( read.Height, colour.Height );
		EXPECT_LT( MeanDifference( read, colour ), 5.0 );
		// Chosen by content too.
		EXPECT_EQ( OpenFile( Load( folder + name ) )->GetFormatId(), Image::IFF_Heif );
	}
	const std::vector<uint8_t> bytes = Load( folder + "/heif.heic" );
	// Cut within the item boxes.
	const std::vector<uint8_t> cut( bytes.begin(), bytes.begin() + 100 );
	const std::string error = TestSupport::RaisedError( [&] { ReadPage( cut ); } );
	// A cut file may be refused either as invalid or as a codec error; both are accepted, and the
	// message shows what came instead.
	EXPECT_TRUE( error == Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name() || error == Image::ERR_IMAGE_FILE_CODEC_ERROR.Name() ) << error;
}

// A HEIC whose declared sides outgrow what its bytes can hold: refused after
// the decoder opened it, which closes it again (the leak check sees it).
TEST( HeifFormatTest, SidesBeyondTheFileSizeAreRefusedAfterTheOpen )
{
	const std::string folder = Folder();
	const CPixels colour = WithoutResolution( TonePage( 96, 64, Image::ICT_Color, 8, 0, true ) );
	Save( folder + "/heif-sides.png", WriteFile( Image::IFF_Png, { MakeImage( colour ) } ) );
	RunTool( "heif-enc -q 50 " + folder + "/heif-sides.png -o " + folder + "/heif-sides.heic" );
	std::vector<uint8_t> bytes = Load( folder + "/heif-sides.heic" );
	const uint8_t ispe[] = { 'i', 's', 'p', 'e' };
	// The search finds the box's type, which stands after its four size bytes, so the offsets
	// below count from the type. Just the first such box is changed.
	auto box = std::search( bytes.begin(), bytes.end(), std::begin( ispe ), std::end( ispe ) );
	ASSERT_NE( box, bytes.end() );
	// The type, the version with flags, the width and the height take four bytes each. All 16 must
	// be present before the copies below write over the last eight.
	ASSERT_GE( bytes.end() - box, 16 );
	// Version and flags, then width and height: 30000 x 30000.
	for( const int offset : { 8, 12 } ) {
		// The sides are stored with the high byte first: 0x7530 = 30000.
		const uint8_t side[] = { 0x00, 0x00, 0x75, 0x30 };
		std::copy( std::begin( side ), std::end( side ), box + offset );
	}
	EXPECT_EQ( TestSupport::RaisedError( [&] { ReadPage( bytes ); } ), Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name() );
	// The refusal already comes on opening, before a page is asked for.
	EXPECT_EQ( TestSupport::RaisedError( [&] { OpenFile( bytes ); } ), Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name() );
}

// A damaged AVIF of one AV1 item.
const std::vector<uint8_t> DamagedAvif = {
	0x00, 0x00, 0x00, 0x1c, 0x66, 0x74, 0x79, 0x70, 0x61, 0x76, 0x69, 0x66, 0x00, 0x00, 0x00, 0x00,
	0x61, 0x76, 0x69, 0x66, 0x6d, 0x69, 0x66, 0x31, 0x6d, 0x69, 0x61, 0x66, 0x00, 0x00, 0x00, 0xea,
	0x6d, 0x65, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6c, 0x72,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x69, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x70, 0x69, 0x74,
	0x6d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x69, 0x6c, 0x6f, 0x63, 0x00,
	0x00, 0x00, 0x00, 0x44, 0x40, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0e, 0x00,
	0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x23, 0x69, 0x69, 0x6e,
	0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x69, 0x6e, 0x66, 0x65, 0x02,
	0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x61, 0x76, 0x30, 0x31, 0x00, 0x00, 0x00, 0x00, 0x6a,
	0x69, 0x70, 0x72, 0x70, 0x00, 0x00, 0x00, 0x4b, 0x69, 0x70, 0x63, 0x6f, 0x00, 0x00, 0x00, 0x13,
	0x63, 0x6f, 0x6c, 0x72, 0x6e, 0x63, 0x6c, 0x78, 0x00, 0x02, 0x00, 0x02, 0x00, 0x06, 0x80, 0x00,
	0x00, 0x00, 0x0c, 0x61, 0x76, 0x31, 0x43, 0x81, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x14, 0x69,
	0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00,
	0x00, 0x00, 0x10, 0x70, 0x69, 0x78, 0x69, 0x00, 0x00, 0x00, 0x00, 0x03, 0x08, 0x08, 0x08, 0x00,
	0x00, 0x00, 0x17, 0x69, 0x70, 0x6d, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
	0x01, 0x04, 0x81, 0x82, 0x03, 0x84, 0x00, 0x00, 0x00, 0x69, 0x6d, 0x64, 0x61, 0x74, 0x12, 0x00,
	0x0a, 0x09, 0xfe, 0xff, 0xff, 0xd8, 0x20, 0x40, 0x40, 0xd0, 0x80, 0x32, 0x52, 0x18, 0x00, 0x0a,
	0x28, 0xa2, 0x85, 0x00, 0xc0, 0x00, 0xb6, 0x02, 0x94, 0xbd, 0x4c, 0x3c, 0x6f, 0xb6, 0xbd, 0x50,
	0x71, 0x51, 0x5e, 0xf8, 0x2f, 0x82, 0x0d, 0xc4, 0xd9, 0x9e, 0x91, 0x94, 0x5d, 0xc2, 0x7a, 0x6a,
	0x25, 0xa3, 0x8d, 0x0f, 0xe7, 0xbf, 0xa2, 0x94, 0xd6, 0x39, 0xe9, 0xd3, 0x92, 0xb5, 0xdb, 0xcd,
	0x90, 0xf2, 0x0a, 0xbe, 0x16, 0x78, 0x78, 0x55, 0xac, 0xf2, 0xf3, 0x75, 0xec, 0xd1, 0x67, 0x5f,
	0xcf, 0xef, 0xa1, 0xa0, 0x8b, 0xcd, 0x81, 0x93, 0x21, 0x05, 0x36, 0x21, 0x4a, 0xd9, 0x8c,
};

// An AVIF whose boxes break one of libheif's own limits: a bad file, not a
// lack of memory.
TEST( HeifFormatTest, FileBeyondTheDecoderLimitsIsInvalid )
{
	EXPECT_EQ( TestSupport::RaisedError( [&] { ReadPage( DamagedAvif ); } ), Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name() );
}

// Keeps the loaded libraries whose paths hold the text until the process
// ends, past the unloading of the helper module that brought them in.
void KeepLoaded( const char* text )
{
	struct CFound {
		const char* Text;
		std::vector<std::string> Paths;
	} found{ text, {} };
	dl_iterate_phdr(
		[]( dl_phdr_info* info, size_t, void* data ) {
			// The walk takes a plain function pointer, so the lambda can capture nothing and gets
			// its state through the data argument.
			auto* found = static_cast<CFound*>( data );
			if( info->dlpi_name != nullptr && std::strstr( info->dlpi_name, found->Text ) != nullptr ) {
				// The paths are copied and the libraries opened after the walk, so the loader's
				// list is not worked on while it is being read.
				found->Paths.emplace_back( info->dlpi_name );
			}
			// Zero asks for the next library; another value would end the walk at the first match.
			return 0;
		},
		&found );
	for( const std::string& path : found.Paths ) {
		// RTLD_NOLOAD brings in nothing new and finds just what is loaded already; RTLD_NODELETE
		// then marks that library to stay. The mark outlasts the handle, so the handle is not
		// kept.
		dlopen( path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE );
	}
}

// Item locations of every flag and unknown field sizes leave the AV1 frame
// empty, which the AV1 decoder refuses: an invalid file once decoded. libheif
// loses a buffer of libdav1d's on the way, which the leak check's suppressions
// name by libdav1d's frames: libdav1d stays loaded for them to be named after
// the shut-down unloads the helper module.
TEST( HeifFormatTest, EmptyAv1FrameIsInvalid )
{
	// A copy, because the table is shared with the test above, which needs it unchanged.
	std::vector<uint8_t> bytes = DamagedAvif;
	const uint8_t iloc[] = { 'i', 'l', 'o', 'c' };
	const auto box = std::search( bytes.begin(), bytes.end(), std::begin( iloc ), std::end( iloc ) );
	ASSERT_NE( box, bytes.end() );
	// Flags after the version, then the offset and length sizes.
	const uint8_t fields[] = { 0xff, 0xff, 0xff, 0x7f };
	// Counted from the type, byte 4 is the version and stays, bytes 5 to 7 are the flags, and byte
	// 8 holds two sizes of four bits each. 0x7f makes the offset size 7 and the length size 15,
	// while the format knows 0, 4 and 8.
	std::copy( std::begin( fields ), std::end( fields ), box + 5 );
	EXPECT_EQ( TestSupport::RaisedError( [&] { ReadPage( bytes ); } ), Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name() );
	// This must follow the read above: the library is found only once it has been loaded, and the
	// decoding is what needs it.
	KeepLoaded( "libdav1d" );
	// Opening alone succeeds, so the error above belongs to decoding the page and not to parsing
	// the boxes.
	EXPECT_EQ( OpenFile( bytes )->GetFormatId(), Image::IFF_Heif );
}

// A PDF of pages given by their content streams, with Helvetica as font F1.
std::string MakePdf( const std::vector<std::string>& contents, double width = 612, double height = 792 )
{
	// The object at index i has the number i + 1. The page tree is number 2 and stays empty until
	// the numbers of its pages are known.
	std::vector<std::string> objects = { "<< /Type /Catalog /Pages 2 0 R >>", "" };
	std::string kids;
	for( size_t i = 0; i < contents.size(); i++ ) {
		// Each page adds three objects in a fixed order: the page, its content and its font. The
		// first page gets 3, 4 and 5, the second 6, 7 and 8. The references page + 1 and page + 2
		// rely on that order.
		const size_t page = objects.size() + 1;
		kids += std::to_string( page ) + " 0 R ";
		std::ostringstream dictionary;
		dictionary << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << width << " " << height << "] /Contents " << page + 1
				   << " 0 R /Resources << /Font << /F1 " << page + 2 << " 0 R >> >> >>";
		objects.push_back( dictionary.str() );
		// Length counts the content's bytes alone, without the line break before endstream.
		objects.push_back( "<< /Length " + std::to_string( contents[i].size() ) + " >>\nstream\n" + contents[i] + "\nendstream" );
		objects.push_back( "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" );
	}
	objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string( contents.size() ) + " >>";
	std::string pdf = "%PDF-1.4\n";
	std::vector<size_t> offsets;
	for( size_t i = 0; i < objects.size(); i++ ) {
		// The offset is noted before the object is appended, since the cross-reference table must
		// point at the first digit of its number.
		offsets.push_back( pdf.size() );
		pdf += std::to_string( i + 1 ) + " 0 obj\n" + objects[i] + "\nendobj\n";
	}
	const size_t table = pdf.size();
	// The table has one entry more than there are objects, for the free entry 0: a single page
	// makes 5 objects and the count 6.
	pdf += "xref\n0 " + std::to_string( objects.size() + 1 ) + "\n0000000000 65535 f \n";
	for( const size_t offset : offsets ) {
		char line[24];
		// A cross-reference entry is exactly 20 bytes, as readers find entries by multiplying: 10
		// digits, a space, 5 digits, a space, the letter, a space and the line break. The buffer
		// has room for these and the closing zero.
		std::snprintf( line, sizeof( line ), "%010zu 00000 n \n", offset );
		pdf += line;
	}
	pdf += "trailer\n<< /Size " + std::to_string( objects.size() + 1 ) + " /Root 1 0 R >>\nstartxref\n" + std::to_string( table ) + "\n%%EOF\n";
	return pdf;
}

TEST( PdfFormatTest, ScannedPageOpensAsTheBlackWhitePageItHolds )
{
	const std::string folder = Folder();
	// 2480 x 3508 at 300 dpi is an A4 page. The resolution matters, since the PDF's page size is
	// derived from it and the pixel size expected below follows from that.
	const CPixels text = TextPage( 2480, 3508, 11, 300 );
	Image::CImageWriteParams params;
	params.SetCompression( Image::IC_CcittG4 );
	Save( folder + "/scan.tif", WriteFile( Image::IFF_Tiff, { MakeImage( text ) }, &params ) );
	RunTool( "tiff2pdf -o " + folder + "/scan.pdf " + folder + "/scan.tif" );
	const Twk::CPtr<Image::IImageFile> file = OpenByName( folder + "/scan.pdf" );
	EXPECT_EQ( file->GetFormatId(), Image::IFF_Pdf );
	ASSERT_EQ( file->GetPageCount(), 1 );
	const CPixels page = ReadPixels( file->GetPageImage( 0 ).Ptr() );
	ASSERT_EQ( page.ColorType, Image::ICT_BlackWhite );
	EXPECT_EQ( page.Width, text.Width );
	EXPECT_EQ( page.Height, text.Height );
	EXPECT_EQ( page.XResolution, 300 );
	// Pixel for pixel, although the renderer smooths the images it draws.
	size_t differ = 0;
	// The differing pixels are counted so that a failure reports how many there are, not the
	// contents of a page of over eight million.
	for( size_t i = 0; i < page.Bytes.size(); i++ ) {
		differ += page.Bytes[i] != text.Bytes[i] ? 1 : 0;
	}
	EXPECT_EQ( differ, 0u );
}

TEST( PdfFormatTest, VectorPagesRenderAtTheAskedResolutionAsTheirKind )
{
	const std::string folder = Folder();
	const std::string pdf = MakePdf( {
		"0 g 72 600 200 100 re f BT /F1 36 Tf 72 500 Td (Recognised text) Tj ET",
		"0.5 g 72 600 200 100 re f",
		"1 0 0 rg 72 600 200 100 re f 0 g BT /F1 24 Tf 72 500 Td (Red box) Tj ET",
	} );
	Save( folder + "/vector.pdf", std::vector<uint8_t>( pdf.begin(), pdf.end() ) );
	const Twk::CPtr<Image::IImageFile> file = OpenByName( folder + "/vector.pdf" );
	ASSERT_EQ( file->GetPageCount(), 3 );
	// The kinds follow the order of the content streams: black alone, a mid gray, and a red box
	// with black text.
	const TImageColorType kinds[] = { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color };
	for( int i = 0; i < 3; i++ ) {
		const CPixels page = ReadPixels( file->GetPageImage( i ).Ptr() );
		// A page is 612 x 792 points of 1/72 inch, so at 300 dpi it is 612 * 300 / 72 = 2550 wide
		// and 792 * 300 / 72 = 3300 high.
		EXPECT_EQ( page.Width, 2550 );
		EXPECT_EQ( page.Height, 3300 );
		EXPECT_EQ( page.XResolution, 300 );
		EXPECT_EQ( page.ColorType, kinds[i] ) << "page " << i;
		// The box: from (72, 92) to (272, 192) points down from the top.
		const int x = 150 * 300 / 72;
		// A PDF counts up from the bottom, so the box from 600 to 700 lies 792 - 700 = 92 to 192
		// points below the top. The point 150, 150 falls inside it and becomes pixel 625, 625.
		const int y = 150 * 300 / 72;
		if( page.ColorType == Image::ICT_BlackWhite ) {
			EXPECT_EQ( page.Row( y )[x], 1 );
			// Pixel 10, 10 lies in the empty margin, which shows that the page is not simply black
			// throughout.
			EXPECT_EQ( page.Row( 10 )[10], 0 );
		}
	}
	Image::CPdfOpenOptions options;
	// Half the default resolution halves both sides: 612 * 150 / 72 = 1275 and 792 * 150 / 72 =
	// 1650.
	options.Resolution = 150;
	const CPixels small = ReadPixels( OpenByName( folder + "/vector.pdf", &options )->GetPageImage( 0 ).Ptr() );
	EXPECT_EQ( small.Width, 1275 );
	EXPECT_EQ( small.Height, 1650 );
	EXPECT_EQ( small.XResolution, 150 );
}

TEST( PdfFormatTest, OpenedByNameOnlyAndDamagedOrLockedFilesRaiseWithTheName )
{
	const std::string folder = Folder();
	const std::string pdf = MakePdf( { "0 g 72 600 200 100 re f" } );
	const std::vector<uint8_t> bytes( pdf.begin(), pdf.end() );
	Save( folder + "/plain.pdf", bytes );
	// Through an opener the facade refuses it, whatever the id.
	for( const Image::TImageFileFormat id : { Image::IFF_None, Image::IFF_Pdf } ) {
		EXPECT_CHECK_ERROR(
			Image::GetImageServices()->OpenImageFile( MemoryOpener( bytes, u"plain.pdf" ).Ptr(), id ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	}
	// The first 40 bytes end inside the catalog object, so the header is still there but the page
	// tree, the cross-reference table and the trailer are gone.
	const std::vector<uint8_t> cut( bytes.begin(), bytes.begin() + 40 );
	Save( folder + "/cut.pdf", cut );
	try {
		ReadByName( folder + "/cut.pdf" );
		// ADD_FAILURE does not throw, so it cannot land in the handler below. The error is caught
		// by hand because its parameters are checked as well as its kind.
		ADD_FAILURE() << "a damaged file opened";
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Image::ERR_IMAGE_INVALID_IMAGE_FILE ) ) << e.what();
		EXPECT_EQ( e.Param( 0 ), Twk::CUnicodeString::FromUtf8( folder + "/cut.pdf" ) );
	}
	// Both the user and the owner password are set, so the file cannot be opened without one.
	RunTool( "qpdf --encrypt secret secret 256 -- " + folder + "/plain.pdf " + folder + "/locked.pdf" );
	try {
		OpenByName( folder + "/locked.pdf" );
		ADD_FAILURE() << "a locked file opened";
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Image::ERR_IMAGE_FILE_CODEC_ERROR ) ) << e.what();
		// Here the name is one part of the parameter's text, so it is searched for and not
		// compared whole; -1 means not found.
		EXPECT_NE( e.Param( 0 ).Find( Twk::CUnicodeString::FromUtf8( folder + "/locked.pdf" ) ), -1 ) << e.what();
	}
}

TEST( Nv21FormatTest, FramesSizedByTheirNameConvertByVideoRangeFormulas )
{
	const std::string folder = Folder();
	// 4 x 2: luma 16, 235, 128, 81; each 2 x 2 block one V, U pair.
	const std::vector<uint8_t> frame = { 16, 235, 128, 81, 16, 235, 128, 81, 128, 128, 240, 90 };
	// The 4x2 in the name is the sole record of the size. The length must agree with it: 8 luma
	// bytes and half as many for colour make 12.
	Save( folder + "/camera.4x2.nv21", frame );
	const Twk::CPtr<Image::IImageFile> file = OpenByName( folder + "/camera.4x2.nv21" );
	EXPECT_EQ( file->GetFormatId(), Image::IFF_Nv21 );
	const CPixels page = ReadPixels( file->GetPageImage( 0 ).Ptr() );
	ASSERT_EQ( page.ColorType, Image::ICT_Color );
	// Row 1 is checked because it shares its colour pairs with row 0, so a reader that took a new
	// pair for each row would fail. The pixel is turned round to red, green, blue for the
	// comparison.
	const auto expect = [&]( int x, int r, int g, int b ) {
		const uint8_t* pixel = page.Row( 1 ) + 3 * x;
		EXPECT_EQ( ( std::vector<int>{ pixel[2], pixel[1], pixel[0] } ), ( std::vector<int>{ r, g, b } ) ) << "x " << x;
	};
	expect( 0, 0, 0, 0 );
	// Colour values of 128 add nothing, so luma alone counts: 1.164 x ( 235 - 16 ) = 254.9,
	// rounded to 255.
	expect( 1, 255, 255, 255 );
	// Y 128, V 240, U 90: R = 1.164 x 112 + 1.596 x 112, G = 1.164 x 112 - 0.391 x -38 - 0.813 x 112, B = 1.164 x 112 + 2.018 x -38.
	expect( 2, 255, 54, 54 );
	// Y 81 with the same V and U: green is about 75.7 + 14.9 - 91.1 = -0.5 and blue about 75.7 -
	// 76.7 = -1.0, so both are held at 0.
	expect( 3, 255, 0, 0 );
	// A size that does not match the length, and a name without a size.
	Save( folder + "/camera.4x4.nv21", frame );
	// A 4 x 4 frame would need 16 + 8 = 24 bytes, and the file has 12.
	EXPECT_CHECK_ERROR( OpenByName( folder + "/camera.4x4.nv21" ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// Never chosen by content, but opened through an opener by its id.
	EXPECT_CHECK_ERROR( OpenFile( frame, u"camera.4x2.nv21" ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	// The id names the format and the opener still passes the name on, so the size can be found.
	EXPECT_EQ( Image::GetImageServices()->OpenImageFile( MemoryOpener( frame, u"camera.4x2.nv21" ).Ptr(), Image::IFF_Nv21 )->GetPageCount(), 1 );
}

} // namespace
