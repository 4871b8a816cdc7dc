// The BMP reader over bitmaps built byte by byte: every header version, bit
// depth and compression, both row orders, short colour tables, embedded PNG
// data and packed bitmaps; and the writer's forms.
#include "siblings/formats/BmpImageFileFormat.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace FormatFixtures;

using CBgr = std::array<uint8_t, 3>;

void Put16( std::vector<uint8_t>& out, uint32_t value )
{
	out.push_back( static_cast<uint8_t>( value ) );
	out.push_back( static_cast<uint8_t>( value >> 8 ) );
}

void Put32( std::vector<uint8_t>& out, uint32_t value )
{
	Put16( out, value );
	Put16( out, value >> 16 );
}

// A bitmap file laid out field by field.
struct CBmpBuilder {
	uint32_t HeaderSize = 40;
	int32_t Width = 0;
	int32_t Height = 0;
	int BitCount = 8;
	uint32_t Compression = 0;
	int32_t PixelsPerMetre = 11811;
	std::vector<CBgr> Palette;
	uint32_t ColorsUsed = 0;
	// Masks written after a 40-byte header, or inside a larger one.
	std::vector<uint32_t> Masks;
	// Rows as stored, each padded to 4 bytes by Build, or a compressed stream.
	std::vector<std::vector<uint8_t>> Rows;
	std::vector<uint8_t> Stream;
	// 0: the offset of the pixels as laid out.
	int64_t PixelOffset = -1;

	std::vector<uint8_t> Info() const
	{
		std::vector<uint8_t> info;
		Put32( info, HeaderSize );
		if( HeaderSize == 12 ) {
			Put16( info, static_cast<uint32_t>( Width ) );
			Put16( info, static_cast<uint32_t>( Height ) );
			Put16( info, 1 );
			Put16( info, static_cast<uint32_t>( BitCount ) );
		} else {
			Put32( info, static_cast<uint32_t>( Width ) );
			Put32( info, static_cast<uint32_t>( Height ) );
			Put16( info, 1 );
			Put16( info, static_cast<uint32_t>( BitCount ) );
			Put32( info, Compression );
			Put32( info, static_cast<uint32_t>( Stream.size() ) );
			Put32( info, static_cast<uint32_t>( PixelsPerMetre ) );
			Put32( info, static_cast<uint32_t>( PixelsPerMetre ) );
			Put32( info, ColorsUsed );
			Put32( info, 0 );
			if( HeaderSize > 40 ) {
				for( const uint32_t mask : Masks ) {
					Put32( info, mask );
				}
			}
			info.resize( HeaderSize, 0 );
		}
		if( HeaderSize == 40 ) {
			for( const uint32_t mask : Masks ) {
				Put32( info, mask );
			}
		}
		for( const CBgr& entry : Palette ) {
			info.insert( info.end(), entry.begin(), entry.end() );
			if( HeaderSize != 12 ) {
				info.push_back( 0 );
			}
		}
		return info;
	}
	std::vector<uint8_t> Pixels() const
	{
		std::vector<uint8_t> pixels = Stream;
		for( const std::vector<uint8_t>& row : Rows ) {
			pixels.insert( pixels.end(), row.begin(), row.end() );
			pixels.resize( ( pixels.size() + 3 ) / 4 * 4, 0 );
		}
		return pixels;
	}
	std::vector<uint8_t> Build() const
	{
		const std::vector<uint8_t> info = Info();
		const std::vector<uint8_t> pixels = Pixels();
		std::vector<uint8_t> file = { 'B', 'M' };
		Put32( file, static_cast<uint32_t>( 14 + info.size() + pixels.size() ) );
		Put32( file, 0 );
		Put32( file, static_cast<uint32_t>( PixelOffset >= 0 ? PixelOffset : static_cast<int64_t>( 14 + info.size() ) ) );
		file.insert( file.end(), info.begin(), info.end() );
		file.insert( file.end(), pixels.begin(), pixels.end() );
		return file;
	}
	std::vector<uint8_t> PackedDib() const
	{
		std::vector<uint8_t> dib = Info();
		const std::vector<uint8_t> pixels = Pixels();
		dib.insert( dib.end(), pixels.begin(), pixels.end() );
		return dib;
	}
};

CPixels Page( TImageColorType colorType, int width, const std::vector<std::vector<uint8_t>>& rows )
{
	return PageOfRows( colorType, width, rows, 300 );
}

CPixels Decode( const std::vector<uint8_t>& bytes )
{
	KeepSeed( "bmp", bytes );
	return ReadPage( bytes );
}

const CBgr Black{ 0, 0, 0 };
const CBgr White{ 255, 255, 255 };
const CBgr Red{ 0, 0, 255 };
const CBgr Blue{ 255, 0, 0 };

TEST( BmpFormatTest, OneBitBitmapsBecomeRunLengthPagesWhicheverEntryIsBlack )
{
	// Bits 1 0 1 1 0 0 0 1 | 1 0 over two rows, stored bottom-up.
	CBmpBuilder bmp;
	bmp.Width = 10;
	bmp.Height = 2;
	bmp.BitCount = 1;
	bmp.Rows = { { 0xFF, 0xC0 }, { 0xB1, 0x80 } };
	const CPixels ones = Page( Image::ICT_BlackWhite, 10, { { 1, 0, 1, 1, 0, 0, 0, 1, 1, 0 }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } } );
	bmp.Palette = { White, Black };
	EXPECT_EQ( Decode( bmp.Build() ), ones );
	bmp.Palette = { Black, White };
	CPixels zeros = ones;
	for( uint8_t& pixel : zeros.Bytes ) {
		pixel = pixel == 0 ? 1 : 0;
	}
	EXPECT_EQ( Decode( bmp.Build() ), zeros );
	// Both entries black: a black page.
	bmp.Palette = { Black, Black };
	CPixels black = ones;
	std::fill( black.Bytes.begin(), black.Bytes.end(), 1 );
	EXPECT_EQ( Decode( bmp.Build() ), black );
}

TEST( BmpFormatTest, PalettesChooseGrayOrColourPages )
{
	CBmpBuilder bmp;
	bmp.Width = 3;
	bmp.Height = 1;
	bmp.BitCount = 1;
	bmp.Rows = { { 0x40 } };
	bmp.Palette = { CBgr{ 10, 10, 10 }, CBgr{ 240, 240, 240 } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Gray, 3, { { 245, 15, 245 } } ) );
	bmp.Palette = { Red, Blue };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Color, 3, { { 0, 0, 255, 255, 0, 0, 0, 0, 255 } } ) );

	// 2, 4 and 8 bits, indices past a short table read as black.
	bmp.BitCount = 2;
	bmp.Palette = { White, CBgr{ 85, 85, 85 }, CBgr{ 170, 170, 170 } };
	bmp.ColorsUsed = 3;
	bmp.Width = 4;
	bmp.Rows = { { 0x1B } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Gray, 4, { { 0, 170, 85, 255 } } ) );
	bmp.BitCount = 4;
	bmp.Width = 3;
	bmp.Rows = { { 0x12, 0xF0 } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Gray, 3, { { 170, 85, 255 } } ) );
	bmp.BitCount = 8;
	bmp.Palette = { Red, Blue };
	bmp.ColorsUsed = 2;
	bmp.Rows = { { 1, 0, 200 } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Color, 3, { { 255, 0, 0, 0, 0, 255, 0, 0, 0 } } ) );
}

TEST( BmpFormatTest, DirectColourDepthsAndMasks )
{
	CBmpBuilder bmp;
	bmp.Width = 2;
	bmp.Height = 1;
	// 5-5-5: white and pure red.
	bmp.BitCount = 16;
	bmp.Rows = { { 0xFF, 0x7F, 0x00, 0x7C } };
	const CPixels whiteRed = Page( Image::ICT_Color, 2, { { 255, 255, 255, 0, 0, 255 } } );
	EXPECT_EQ( Decode( bmp.Build() ), whiteRed );
	// 5-6-5 by masks after the header.
	bmp.Compression = 3;
	bmp.Masks = { 0xF800, 0x07E0, 0x001F };
	bmp.Rows = { { 0xFF, 0xFF, 0x00, 0xF8 } };
	EXPECT_EQ( Decode( bmp.Build() ), whiteRed );
	// 32 bits without masks: blue, green, red, unused.
	bmp.Compression = 0;
	bmp.Masks.clear();
	bmp.BitCount = 32;
	bmp.Rows = { { 255, 255, 255, 9, 0, 0, 255, 9 } };
	EXPECT_EQ( Decode( bmp.Build() ), whiteRed );
	// A version-5 header with masks inside it, red in the low byte, alpha in
	// the high one: over white, a transparent black is white.
	bmp.HeaderSize = 124;
	bmp.Compression = 3;
	bmp.Masks = { 0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000 };
	bmp.Rows = { { 0, 0, 0, 0, 255, 0, 0, 255 } };
	EXPECT_EQ( Decode( bmp.Build() ), whiteRed );
	bmp.Rows = { { 0, 0, 0, 128, 255, 0, 0, 255 } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Color, 2, { { 127, 127, 127, 0, 0, 255 } } ) );
	// 24 bits, top-down.
	bmp = CBmpBuilder();
	bmp.Width = 2;
	bmp.Height = -2;
	bmp.BitCount = 24;
	bmp.Rows = { { 255, 255, 255, 0, 0, 255 }, { 0, 0, 0, 255, 0, 0 } };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Color, 2, { { 255, 255, 255, 0, 0, 255 }, { 0, 0, 0, 255, 0, 0 } } ) );
}

TEST( BmpFormatTest, OldHeadersAndOffsets )
{
	// The 12-byte header with three-byte table entries and no resolution.
	CBmpBuilder bmp;
	bmp.HeaderSize = 12;
	bmp.Width = 3;
	bmp.Height = 1;
	bmp.BitCount = 8;
	bmp.Palette = { Black, White };
	bmp.Palette.resize( 256, Black );
	bmp.Rows = { { 1, 0, 1 } };
	CPixels expected = Page( Image::ICT_Gray, 3, { { 0, 255, 0 } } );
	expected.XResolution = expected.YResolution = 0;
	EXPECT_EQ( Decode( bmp.Build() ), expected );
	// An OS/2 2.x header of 64 bytes.
	bmp.HeaderSize = 64;
	expected.XResolution = expected.YResolution = 300;
	EXPECT_EQ( Decode( bmp.Build() ), expected );
	// A zero pixel offset means the pixels follow the table.
	bmp.HeaderSize = 40;
	bmp.PixelOffset = 0;
	EXPECT_EQ( Decode( bmp.Build() ), expected );
	// A table cut short by the pixel offset.
	bmp.PixelOffset = 14 + 40 + 4 * 2;
	bmp.Palette.resize( 2 );
	EXPECT_EQ( Decode( bmp.Build() ), expected );
}

TEST( BmpFormatTest, RunLengthStreams )
{
	// RLE8 over 6 x 3: a run, an absolute run with its pad byte, the end of a
	// line, a delta over a row and two columns, the end of the bitmap.
	CBmpBuilder bmp;
	bmp.Width = 6;
	bmp.Height = 3;
	bmp.BitCount = 8;
	bmp.Compression = 1;
	bmp.Palette = { White, CBgr{ 155, 155, 155 }, CBgr{ 55, 55, 55 }, Black };
	bmp.ColorsUsed = 4;
	bmp.Stream = { 2, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 2, 1, 1, 3, 0, 1 };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Gray, 6,
										  { { 0, 0, 255, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 }, { 100, 100, 200, 255, 200, 0 } } ) );
	// RLE4: alternating nibbles, an absolute run of odd length.
	bmp.BitCount = 4;
	bmp.Compression = 2;
	bmp.Height = 1;
	bmp.Stream = { 3, 0x12, 0, 3, 0x31, 0x20, 0, 1 };
	EXPECT_EQ( Decode( bmp.Build() ), Page( Image::ICT_Gray, 6, { { 100, 200, 100, 255, 100, 200 } } ) );
}

TEST( BmpFormatTest, EmbeddedPngPixelsAreDecodedByThePngModule )
{
	const CPixels page = TonePage( 9, 4, Image::ICT_Gray, 1 );
	CBmpBuilder bmp;
	bmp.Width = 9;
	bmp.Height = 4;
	bmp.BitCount = 0;
	bmp.Compression = 5;
	bmp.Stream = WriteFile( Image::IFF_Png, { MakeImage( page ) } );
	// The bitmap's resolution holds over the embedded file's.
	CPixels expected = page;
	expected.XResolution = expected.YResolution = 300;
	EXPECT_EQ( Decode( bmp.Build() ), expected );
}

TEST( BmpFormatTest, PackedBitmapsTakeTheGivenResolutions )
{
	CBmpBuilder bmp;
	bmp.Width = 3;
	bmp.Height = 2;
	bmp.BitCount = 24;
	bmp.Rows = { { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 10, 11, 12, 13, 14, 15, 16, 17, 18 } };
	const std::vector<uint8_t> dib = bmp.PackedDib();
	auto* format = Twk::CheckedCast<Image::IBmpImageFileFormat>( Format( Image::IFF_Bmp ) );
	CPixels expected = Page( Image::ICT_Color, 3, { { 10, 11, 12, 13, 14, 15, 16, 17, 18 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } } );
	expected.XResolution = 96;
	expected.YResolution = 72;
	EXPECT_EQ( ReadPixels( format->CreateImageFromDIB( dib.data(), dib.size(), 96, 72 ).Ptr() ), expected );
	expected.YResolution = 96;
	EXPECT_EQ( ReadPixels( format->CreateImageFromDIB( dib.data(), dib.size(), 96 ).Ptr() ), expected );
	EXPECT_CHECK_ERROR( format->CreateImageFromDIB( dib.data(), dib.size() - 1, 96 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

TEST( BmpFormatTest, WriterFormsReadBackAndAreLaidOutAsStated )
{
	const CPixels gray = TonePage( 13, 5, Image::ICT_Gray, 2, 300 );
	Image::CImageWriteParams params;
	params.SetTopDown( true );
	const std::vector<uint8_t> topDown = WriteFile( Image::IFF_Bmp, { MakeImage( gray ) }, &params );
	// A negative height, 8 bits, a 256-entry table, rows padded to 16 bytes.
	EXPECT_EQ( static_cast<int32_t>( topDown[22] | topDown[23] << 8 | topDown[24] << 16 | topDown[25] << 24 ), -5 );
	EXPECT_EQ( topDown[28], 8 );
	EXPECT_EQ( topDown.size(), 14u + 40 + 1024 + 5 * 16 );
	EXPECT_EQ( ReadPage( topDown ), gray );
	params.SetTopDown( false );
	params.SetCompression( Image::IC_Rle );
	const std::vector<uint8_t> runs = WriteFile( Image::IFF_Bmp, { MakeImage( gray ) }, &params );
	EXPECT_EQ( runs[30], 1 );
	EXPECT_EQ( ReadPage( runs ), gray );
	// RLE8 is bottom-up only.
	params.SetTopDown( true );
	EXPECT_INTERNAL_ERROR( WriteFile( Image::IFF_Bmp, { MakeImage( gray ) }, &params ) );
}

} // namespace
