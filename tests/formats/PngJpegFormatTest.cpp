// The PNG and JPEG readers over files that libpng and libjpeg write here in
// the forms the modules do not write: palettes, interlacing, 16-bit samples
// and transparency; progressive scans, CMYK, JFIF and EXIF resolutions.
#include "image/metadata/MetadataEntry.h"
#include "siblings/formats/JpegImageFileFormat.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/formats/LibjpegFiles.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace FormatFixtures;

CPixels Page( TImageColorType colorType, int width, const std::vector<std::vector<uint8_t>>& rows, int resolution = 0 )
{
	return PageOfRows( colorType, width, rows, resolution );
}

void AppendPng( png_structp png, png_bytep data, size_t length )
{
	auto* out = static_cast<std::vector<uint8_t>*>( png_get_io_ptr( png ) );
	out->insert( out->end(), data, data + length );
}

// A PNG file of the header and rows given; setup adds chunks before the rows.
std::vector<uint8_t> LibpngFile( uint32_t width, int bitDepth, int colorType, const std::vector<std::vector<uint8_t>>& rows,
	int interlace = PNG_INTERLACE_NONE, const std::function<void( png_structp, png_infop )>& setup = nullptr )
{
	std::vector<uint8_t> bytes;
	png_structp png = png_create_write_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop info = png_create_info_struct( png );
	if( setjmp( png_jmpbuf( png ) ) ) {
		ADD_FAILURE() << "libpng failed";
		png_destroy_write_struct( &png, &info );
		return {};
	}
	png_set_write_fn( png, &bytes, AppendPng, nullptr );
	png_set_IHDR( png, info, width, static_cast<uint32_t>( rows.size() ), bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT );
	if( setup ) {
		setup( png, info );
	}
	png_write_info( png, info );
	const int passes = png_set_interlace_handling( png );
	for( int pass = 0; pass < passes; pass++ ) {
		for( const std::vector<uint8_t>& row : rows ) {
			png_write_row( png, row.data() );
		}
	}
	png_write_end( png, info );
	png_destroy_write_struct( &png, &info );
	KeepSeed( "png", bytes );
	return bytes;
}

TEST( PngFormatTest, PalettesAndTransparency )
{
	// Two entries, black and white: a run-length page.
	EXPECT_EQ( ReadPage( LibpngFile( 5, 1, PNG_COLOR_TYPE_PALETTE, { { 0x50 } }, PNG_INTERLACE_NONE,
				   []( png_structp png, png_infop info ) {
					   png_color palette[2] = { { 255, 255, 255 }, { 0, 0, 0 } };
					   png_set_PLTE( png, info, palette, 2 );
				   } ) ),
		Page( Image::ICT_BlackWhite, 5, { { 0, 1, 0, 1, 0 } } ) );
	// Colour entries, one half transparent over white.
	EXPECT_EQ( ReadPage( LibpngFile( 2, 4, PNG_COLOR_TYPE_PALETTE, { { 0x01 } }, PNG_INTERLACE_NONE,
				   []( png_structp png, png_infop info ) {
					   png_color palette[2] = { { 255, 0, 0 }, { 0, 0, 0 } };
					   png_set_PLTE( png, info, palette, 2 );
					   png_byte alpha[1] = { 128 };
					   png_set_tRNS( png, info, alpha, 1, nullptr );
				   } ) ),
		Page( Image::ICT_Color, 2, { { 127, 127, 255, 0, 0, 0 } } ) );
	// Gray with alpha: opaque dark and transparent dark.
	EXPECT_EQ( ReadPage( LibpngFile( 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, { { 0, 255, 0, 0 } } ) ),
		Page( Image::ICT_Gray, 2, { { 255, 0 } } ) );
	// A gray key colour marked transparent.
	EXPECT_EQ( ReadPage( LibpngFile( 2, 8, PNG_COLOR_TYPE_GRAY, { { 7, 8 } }, PNG_INTERLACE_NONE,
				   []( png_structp png, png_infop info ) {
					   png_color_16 key{};
					   key.gray = 7;
					   png_set_tRNS( png, info, nullptr, 0, &key );
				   } ) ),
		Page( Image::ICT_Gray, 2, { { 0, 247 } } ) );
}

TEST( PngFormatTest, DepthsInterlacingAndResolution )
{
	// 16-bit RGB, scaled to 8 bits.
	EXPECT_EQ( ReadPage( LibpngFile( 1, 16, PNG_COLOR_TYPE_RGB, { { 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00 } } ) ),
		Page( Image::ICT_Color, 1, { { 0, 128, 255 } } ) );
	// 2-bit gray.
	EXPECT_EQ( ReadPage( LibpngFile( 4, 2, PNG_COLOR_TYPE_GRAY, { { 0x1B } } ) ), Page( Image::ICT_Gray, 4, { { 255, 170, 85, 0 } } ) );
	// Interlaced colour and 1-bit pages, with a resolution in pixels per metre.
	const CPixels colour = TonePage( 23, 17, Image::ICT_Color, 4, 0 );
	std::vector<std::vector<uint8_t>> rows;
	for( int y = 0; y < colour.Height; y++ ) {
		std::vector<uint8_t> row( 3 * 23 );
		for( int x = 0; x < 23 * 3; x++ ) {
			row[x] = colour.Row( y )[x / 3 * 3 + 2 - x % 3];
		}
		rows.push_back( row );
	}
	CPixels expected = colour;
	expected.XResolution = 300;
	expected.YResolution = 600;
	EXPECT_EQ( ReadPage( LibpngFile( 23, 8, PNG_COLOR_TYPE_RGB, rows, PNG_INTERLACE_ADAM7,
				   []( png_structp png, png_infop info ) { png_set_pHYs( png, info, 11811, 23622, PNG_RESOLUTION_METER ); } ) ),
		expected );
	const CPixels text = TextPage( 19, 11, 8, 0 );
	std::vector<std::vector<uint8_t>> bits;
	for( int y = 0; y < text.Height; y++ ) {
		std::vector<uint8_t> row( 3, 0 );
		for( int x = 0; x < 19; x++ ) {
			if( text.Row( y )[x] == 0 ) {
				row[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
			}
		}
		bits.push_back( row );
	}
	EXPECT_EQ( ReadPage( LibpngFile( 19, 1, PNG_COLOR_TYPE_GRAY, bits, PNG_INTERLACE_ADAM7 ) ), text );
}

// A JPEG file of 8-bit samples in the colour space given.
std::vector<std::vector<uint8_t>> FlatRows( int width, int height, std::vector<uint8_t> pixel )
{
	std::vector<uint8_t> row;
	for( int x = 0; x < width; x++ ) {
		row.insert( row.end(), pixel.begin(), pixel.end() );
	}
	return std::vector<std::vector<uint8_t>>( static_cast<size_t>( height ), row );
}

TEST( JpegFormatTest, ProgressiveAndCmykFiles )
{
	const CPixels gray = TonePage( 40, 24, Image::ICT_Gray, 3, 0, true );
	std::vector<std::vector<uint8_t>> rows;
	for( int y = 0; y < gray.Height; y++ ) {
		std::vector<uint8_t> row( gray.Row( y ), gray.Row( y ) + 40 );
		for( uint8_t& v : row ) {
			v = static_cast<uint8_t>( 255 - v );
		}
		rows.push_back( row );
	}
	const CPixels progressive =
		ReadPage( LibjpegFile( 40, rows, JCS_GRAYSCALE, 1, []( jpeg_compress_struct& info ) { jpeg_simple_progression( &info ); } ) );
	ASSERT_EQ( progressive.ColorType, Image::ICT_Gray );
	EXPECT_LT( MeanDifference( progressive, gray ), 1.0 );

	// Adobe's inverted inks: all 255 is white, black ink 0 is black, cyan ink 0 is cyan.
	const struct {
		std::vector<uint8_t> Ink;
		std::vector<uint8_t> Bgr;
	} inks[] = { { { 255, 255, 255, 255 }, { 255, 255, 255 } }, { { 255, 255, 255, 0 }, { 0, 0, 0 } }, { { 0, 255, 255, 255 }, { 255, 255, 0 } } };
	for( const auto& ink : inks ) {
		const CPixels read = ReadPage( LibjpegFile( 16, FlatRows( 16, 16, ink.Ink ), JCS_CMYK, 4 ) );
		ASSERT_EQ( read.ColorType, Image::ICT_Color );
		EXPECT_LT( MaxDifference( read, Page( Image::ICT_Color, 16, FlatRows( 16, 16, ink.Bgr ) ) ), 3 );
	}
}

// The pixels libjpeg decodes from the bytes with the library's default
// options, as the fixtures hold them (gray as ink, colour as blue, green, red).
CPixels LibjpegPixels( const std::vector<uint8_t>& bytes )
{
	jpeg_decompress_struct info;
	jpeg_error_mgr error;
	info.err = jpeg_std_error( &error );
	jpeg_create_decompress( &info );
	jpeg_mem_src( &info, bytes.data(), static_cast<unsigned long>( bytes.size() ) );
	jpeg_read_header( &info, TRUE );
	const bool gray = info.num_components == 1;
	info.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
	jpeg_start_decompress( &info );
	CPixels pixels( static_cast<int>( info.output_width ), static_cast<int>( info.output_height ), gray ? Image::ICT_Gray : Image::ICT_Color );
	while( info.output_scanline < info.output_height ) {
		JSAMPROW row = pixels.Row( static_cast<int>( info.output_scanline ) );
		jpeg_read_scanlines( &info, &row, 1 );
	}
	jpeg_finish_decompress( &info );
	jpeg_destroy_decompress( &info );
	if( gray ) {
		for( uint8_t& value : pixels.Bytes ) {
			value = static_cast<uint8_t>( 255 - value );
		}
	}
	return pixels;
}

// An opened page (rows decoded into the page in place, several at a time,
// across its memory bands) and the rows a decoder hands to a plain sink both
// hold exactly what libjpeg decodes, in every sampling and scan layout.
TEST( JpegFormatTest, PagesHoldWhatLibjpegDecodes )
{
	const auto subsampling = []( int h, int v ) {
		return [h, v]( jpeg_compress_struct& info ) {
			info.comp_info[0].h_samp_factor = h;
			info.comp_info[0].v_samp_factor = v;
		};
	};
	const struct {
		const char* Name;
		int Width;
		int Height;
		TImageColorType ColorType;
		std::function<void( jpeg_compress_struct& )> Setup;
	} cases[] = {
		{ "colour 2x2, several bands", 1001, 777, Image::ICT_Color, subsampling( 2, 2 ) },
		{ "colour 2x1", 203, 61, Image::ICT_Color, subsampling( 2, 1 ) },
		{ "colour 1x2", 61, 203, Image::ICT_Color, subsampling( 1, 2 ) },
		{ "colour unsampled", 97, 33, Image::ICT_Color, subsampling( 1, 1 ) },
		{ "colour progressive", 301, 117, Image::ICT_Color, []( jpeg_compress_struct& info ) { jpeg_simple_progression( &info ); } },
		{ "gray", 1001, 777, Image::ICT_Gray, nullptr },
		{ "gray progressive", 45, 29, Image::ICT_Gray, []( jpeg_compress_struct& info ) { jpeg_simple_progression( &info ); } },
		{ "colour single pixel", 1, 1, Image::ICT_Color, nullptr },
		{ "gray single row", 3, 1, Image::ICT_Gray, nullptr },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPixels tones = TonePage( c.Width, c.Height, c.ColorType, 5 );
		const int size = tones.PixelSize();
		std::vector<std::vector<uint8_t>> rows;
		for( int y = 0; y < c.Height; y++ ) {
			rows.emplace_back( tones.Row( y ), tones.Row( y ) + c.Width * size );
		}
		const std::vector<uint8_t> bytes =
			LibjpegFile( c.Width, rows, c.ColorType == Image::ICT_Gray ? JCS_GRAYSCALE : JCS_RGB, size, c.Setup );
		const CPixels expected = LibjpegPixels( bytes );
		const CPixels page = ReadPage( bytes );
		ASSERT_EQ( page.ColorType, c.ColorType );
		ASSERT_EQ( page.Width, c.Width );
		ASSERT_EQ( page.Height, c.Height );
		EXPECT_TRUE( page.Bytes == expected.Bytes );
		Twk::CMemoryFile file( bytes.data(), bytes.size() );
		CRowsSink sink;
		ImageFormats::DecodeJpegFile( file, sink );
		EXPECT_TRUE( sink.pixels.Bytes == expected.Bytes );
		EXPECT_EQ( sink.rowsPut, std::vector<int>( static_cast<size_t>( c.Height ), 1 ) );
	}
}

// A progressive file of 128 valid scans (every coefficient alone, refined
// once) exceeds the scans a file may have.
TEST( JpegFormatTest, FilesOfTooManyScansAreRefused )
{
	std::vector<jpeg_scan_info> scans;
	const auto scan = [&]( int first, int last, int high, int low ) {
		jpeg_scan_info info{};
		info.comps_in_scan = 1;
		info.Ss = first;
		info.Se = last;
		info.Ah = high;
		info.Al = low;
		scans.push_back( info );
	};
	scan( 0, 0, 0, 1 );
	for( int k = 1; k < 64; k++ ) {
		scan( k, k, 0, 1 );
	}
	scan( 0, 0, 1, 0 );
	for( int k = 1; k < 64; k++ ) {
		scan( k, k, 1, 0 );
	}
	const std::vector<uint8_t> bytes = LibjpegFile( 16, FlatRows( 16, 16, { 100 } ), JCS_GRAYSCALE, 1, [&]( jpeg_compress_struct& info ) {
		info.scan_info = scans.data();
		info.num_scans = static_cast<int>( scans.size() );
	} );
	EXPECT_CHECK_ERROR( ReadPage( bytes ), Image::ERR_IMAGE_JPEG_CODEC_ERROR );
	// Within the limit the same scans read.
	scans.resize( 20 );
	scans[0].Al = 0;
	for( size_t i = 1; i < scans.size(); i++ ) {
		scans[i].Al = 0;
	}
	scans.back() = jpeg_scan_info{ 1, { 0 }, 20, 63, 0, 0 };
	EXPECT_EQ( ReadPage( LibjpegFile( 16, FlatRows( 16, 16, { 100 } ), JCS_GRAYSCALE, 1, [&]( jpeg_compress_struct& info ) {
		info.scan_info = scans.data();
		info.num_scans = static_cast<int>( scans.size() );
	} ) ).Width, 16 );
}

// An APP1 block: "Exif\0\0", a little-endian TIFF header and one IFD.
std::vector<uint8_t> ExifBlock( uint32_t xNumerator, uint32_t denominator, uint16_t unit, uint16_t orientation )
{
	std::vector<uint8_t> block = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0 };
	const auto put16 = [&]( uint32_t v ) {
		block.push_back( static_cast<uint8_t>( v ) );
		block.push_back( static_cast<uint8_t>( v >> 8 ) );
	};
	const auto put32 = [&]( uint32_t v ) {
		put16( v );
		put16( v >> 16 );
	};
	const uint32_t rationals = 8 + 2 + 4 * 12 + 4;
	put16( 0x0112 ), put16( 3 ), put32( 1 ), put32( orientation );
	put16( 0x011A ), put16( 5 ), put32( 1 ), put32( rationals );
	put16( 0x011B ), put16( 5 ), put32( 1 ), put32( rationals + 8 );
	put16( 0x0128 ), put16( 3 ), put32( 1 ), put32( unit );
	put32( 0 );
	put32( xNumerator ), put32( denominator ), put32( xNumerator / 2 ), put32( denominator );
	return block;
}

TEST( JpegFormatTest, ResolutionFromJfifElseExif )
{
	const auto rows = FlatRows( 8, 8, { 128 } );
	const auto resolutionOf = []( const std::vector<uint8_t>& bytes ) {
		const Twk::CPtr<Image::IImageInfo> info = OpenFile( bytes )->GetPageImage( 0 )->GetImageInfo();
		return std::pair{ info->GetHorizontalResolution(), info->GetVerticalResolution() };
	};
	// JFIF in dots per centimetre.
	EXPECT_EQ( resolutionOf( LibjpegFile( 8, rows, JCS_GRAYSCALE, 1, []( jpeg_compress_struct& info ) {
		info.density_unit = 2;
		info.X_density = 118;
		info.Y_density = 59;
	} ) ),
		std::pair( 300, 150 ) );
	// No JFIF unit: EXIF in inches, and its orientation recorded.
	const std::vector<uint8_t> exif = ExifBlock( 600, 1, 2, 6 );
	const std::vector<uint8_t> bytes = LibjpegFile(
		8, rows, JCS_GRAYSCALE, 1, []( jpeg_compress_struct& info ) { info.write_JFIF_header = FALSE; },
		[&]( jpeg_compress_struct& info ) { jpeg_write_marker( &info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>( exif.size() ) ); } );
	EXPECT_EQ( resolutionOf( bytes ), std::pair( 600, 300 ) );
	int64_t orientation = 0;
	EXPECT_TRUE( OpenFile( bytes )->GetPageImage( 0 )->GetImageInfo()->GetMetadata()->GetEntry( u"orientation" )->GetIntegerValue( orientation ) );
	EXPECT_EQ( orientation, 6 );
	// Neither: unknown.
	EXPECT_EQ( resolutionOf( LibjpegFile( 8, rows, JCS_GRAYSCALE, 1 ) ), std::pair( 0, 0 ) );
}

TEST( JpegFormatTest, ExifBlocksAreReadWithinTheirBounds )
{
	ImageFormats::CExifValues values;
	std::vector<uint8_t> block = ExifBlock( 254, 1, 3, 9 );
	ASSERT_TRUE( ImageFormats::ParseExif( block.data(), block.size(), values ) );
	// Centimetres; an orientation outside 1 to 8 is none.
	EXPECT_EQ( values.XResolution, 645 );
	EXPECT_EQ( values.YResolution, 323 );
	EXPECT_EQ( values.Orientation, 0 );
	// Every shortened block is read without reaching past its end.
	for( size_t size = 0; size < block.size(); size++ ) {
		std::vector<uint8_t> cut( block.begin(), block.begin() + static_cast<ptrdiff_t>( size ) );
		ImageFormats::CExifValues partial;
		ImageFormats::ParseExif( cut.data(), cut.size(), partial );
	}
	// Offsets far outside and a zero denominator.
	block[6 + 8 + 2 + 12 + 8] = 0xFF;
	block[block.size() - 12] = 0;
	ImageFormats::CExifValues damaged;
	EXPECT_TRUE( ImageFormats::ParseExif( block.data(), block.size(), damaged ) );
	EXPECT_FALSE( ImageFormats::ParseExif( block.data() + 1, block.size() - 1, damaged ) );
}

} // namespace
