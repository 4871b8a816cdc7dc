// Bitmaps to images: the readers' request block and layout, round trips of
// every colour type through bitmaps of both row orders and both tables, the
// depths read as RGB, the 1-bit polarity, the refused bitmaps, and bands
// fetched again after a collection or after GetDIBits failed.
#include "image/bitmaps/BitmapFromImage.h"
#include "image/bitmaps/BitmapReaders.h"
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageMemory.h"
#include "tests/bitmaps/BitmapFixtures.h"
#include "tests/support/CountingMemoryManager.h"
#include "tests/support/TestSupport.h"

#include "core/drennix/runtime/BitmapTools.h"

#include <gtest/gtest.h>

namespace {

using namespace BitmapFixtures;
using Image::BCF_Inverted;
using Image::BCF_Rgb16;
using Image::BCF_TopDown;
using Twk::CPtr;

const uint32_t RowOrders[] = { 0, BCF_TopDown, BCF_Inverted, BCF_TopDown | BCF_Inverted };

// A DIB section of the layer's standard tables, rows set by the caller.
struct CSection {
	// Owned by whoever called MakeSection; the tests put it in a CBitmapHolder or delete it
	// themselves.
	Win::HBITMAP Bitmap = nullptr;
	// Points into the memory of the section, so it may be used only while Bitmap exists.
	uint8_t* Bits = nullptr;
	int64_t Stride = 0;
};

CSection MakeSection( int width, int height, int bits, bool bottomUp = true, bool inverted = false )
{
	CSection section;
	void* pixels = nullptr;
	// The resolution is fixed at 300 dpi on both axes. Readers get theirs as arguments, so it need
	// not agree with what a test passes to them.
	section.Bitmap = Drennix::BitmapTools::CreateDIBSection( Twk::CSize( width, height ), bits, 300, 300, &pixels, bottomUp, inverted );
	section.Bits = static_cast<uint8_t*>( pixels );
	// Worked out from width and depth, because the creating call gives back only the handle and
	// the pixel pointer.
	section.Stride = Win::DibStride( width, bits );
	return section;
}

// What an image read back from the page's bitmap holds: black-white pages
// as they are, every other page as RGB, gray ink g as 255 - g on each channel.
CPixels ReadBack( const CPixels& page, int xResolution, int yResolution )
{
	// Gray pages change their type here: a bitmap of 8 bits is read as RGB, so the image that
	// comes back is a colour one.
	CPixels expected( page.Width, page.Height, page.ColorType == Image::ICT_BlackWhite ? Image::ICT_BlackWhite : Image::ICT_Color );
	// The resolutions are those passed to the reader, not those of the page or of the bitmap
	// header.
	expected.XResolution = xResolution;
	expected.YResolution = yResolution;
	if( page.ColorType == Image::ICT_Gray ) {
		for( size_t i = 0; i < page.Bytes.size(); i++ ) {
			// One gray byte becomes three equal ones: ink 10 at index i gives 245 at 3i, 3i + 1
			// and 3i + 2.
			std::fill_n( expected.Bytes.begin() + static_cast<ptrdiff_t>( 3 * i ), 3, static_cast<uint8_t>( 255 - page.Bytes[i] ) );
		}
	} else {
		expected.Bytes = page.Bytes;
	}
	return expected;
}

// Two conversions stand side by side. Bitmaps made from images use dpi x 39.37 rounded up; the
// expected requests equal dpi / 0.0254 rounded to the nearest number. For 1 dpi that is 40 against
// 39, for 1000003 dpi 39370119 against 39370197.
TEST( BitmapReadersTest, ReadersAskForRoundedPixelsPerMetre )
{
	// (dpi, bitmaps made from images, the readers' request).
	for( const auto& [dpi, made, asked] : { std::tuple{ 300, 11811, 11811 }, std::tuple{ 96, 3780, 3780 }, std::tuple{ 1, 40, 39 },
			 std::tuple{ 0, 0, 0 }, std::tuple{ 72, 2835, 2835 }, std::tuple{ 600, 23622, 23622 }, std::tuple{ 1000003, 39370119, 39370197 },
			 std::tuple{ INT32_MAX, INT32_MAX, INT32_MAX } } )
	{
		EXPECT_EQ( Drennix::BitmapTools::PixelsPerMeter( dpi ), made ) << dpi;
		EXPECT_EQ( Image::RequestPixelsPerMeter( dpi ), asked ) << dpi;
		// The section is made at 300 dpi in each round, so the request values below can come only
		// from the arguments of the reader.
		const CSection section = MakeSection( 3, 2, 24 );
		const CBitmapHolder holder( section.Bitmap );
		const CPtr<Image::CBitmapRGBReader> reader( new Image::CBitmapRGBReader( section.Bitmap, dpi, 96 ) );
		EXPECT_EQ( reader->RequestInfo()->bmiHeader.biXPelsPerMeter, asked ) << dpi;
		EXPECT_EQ( reader->RequestInfo()->bmiHeader.biYPelsPerMeter, 3780 ) << dpi;
		// The image info keeps the dpi as given. It is not worked back from the rounded pixels per
		// metre, which would lose small values.
		EXPECT_EQ( reader->Info()->GetHorizontalResolution(), dpi );
		EXPECT_EQ( reader->Info()->GetVerticalResolution(), 96 );
	}
}

TEST( BitmapReadersTest, RequestBlockAndBandsFollowTheReader )
{
	// (bits of the bitmap, width, row bytes, stride, rows a band).
	for( const auto& [bits, width, rowBytes, stride, bandRows] : { std::tuple{ 1, 1, 1, 4, 260000 }, std::tuple{ 1, 33, 5, 8, 52000 },
			 std::tuple{ 1, 2480, 310, 312, 838 }, std::tuple{ 24, 1, 3, 4, 86666 }, std::tuple{ 8, 2480, 7440, 7440, 34 },
			 std::tuple{ 24, 100000, 300000, 300000, 1 } } )
	{
		// The rows a band are 260000 / row bytes, rounded down but at least 1: 260000 / 310 gives
		// 838, 260000 / 7440 gives 34, and a 300000-byte row still gets a band of its own.
		for( const bool bottomUp : { true, false } ) {
			const CSection section = MakeSection( width, 7, bits, bottomUp );
			const CBitmapHolder holder( section.Bitmap );
			// Holds the reader of either class and releases it at the end of the round. The base
			// pointer below owns nothing and is valid only as long as this one.
			CPtr<Twk::IObject> reader;
			const Image::CBitmapReaderBase* base = nullptr;
			if( bits == 1 ) {
				auto* rle = new Image::CBitmapRLEReader( section.Bitmap, 300, 200 );
				reader = rle;
				base = rle;
			} else {
				auto* rgb = new Image::CBitmapRGBReader( section.Bitmap, 300, 200 );
				reader = rgb;
				base = rgb;
			}
			const std::string where = std::to_string( bits ) + " bits, width " + std::to_string( width );
			// Row bytes follow the depth of the reader and not that of the bitmap: the 8-bit
			// bitmap of 2480 pixels is read as RGB, so its rows take 3 x 2480 = 7440 bytes.
			EXPECT_EQ( base->RowBytes(), rowBytes ) << where;
			// The stride is the row bytes filled up to a multiple of 4: 5 becomes 8 and 310
			// becomes 312.
			EXPECT_EQ( base->Stride(), stride ) << where;
			// The band size comes from the row length alone. It is not cut to the 7 rows of the
			// bitmap.
			EXPECT_EQ( base->BandRows(), bandRows ) << where;
			EXPECT_EQ( base->IsBottomUp(), bottomUp ) << where;
			EXPECT_EQ( base->Info()->GetWidth(), width );
			EXPECT_EQ( base->Info()->GetHeight(), 7 );
			EXPECT_EQ( base->Info()->GetMetadata(), nullptr );
			// Top-down rows of the reader's depth with the normal table.
			const Win::BITMAPINFOHEADER& request = base->RequestInfo()->bmiHeader;
			EXPECT_EQ( request.biWidth, width );
			// The negative height asks for top-down rows even when the bitmap itself is bottom-up,
			// so the rows arrive in image order in both rounds.
			EXPECT_EQ( request.biHeight, -7 );
			EXPECT_EQ( request.biBitCount, bits == 1 ? 1 : 24 );
			EXPECT_EQ( request.biCompression, Win::BI_RGB );
		}
	}
}

TEST( BitmapReadersTest, ImagesComeBackThroughTheirBitmapsPixelForPixel )
{
	std::vector<std::pair<CPixels, std::string>> pages;
	for( const Image::TImageColorType type : { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } ) {
		for( const int width : { 1, 7, 8, 15, 16, 17 } ) {
			// The widths lie around the byte and 16-bit edges, where the last pixels of a 1-bit
			// row share a byte with padding.
			pages.emplace_back( TestPage( type, width, 23, static_cast<unsigned>( width + 10 * type ) ), "width " + std::to_string( width ) );
		}
		// An A4 page has 3508 rows, more than one band of 838 black-white or 34 RGB rows, so these
		// pages also cross band borders.
		pages.emplace_back( A4Page( type ), "A4" );
	}
	for( const auto& [page, name] : pages ) {
		const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
		for( const uint32_t flags : RowOrders ) {
			const std::string where = std::to_string( page.ColorType ) + " " + name + " flags " + std::to_string( flags );
			const CBitmapHolder bitmap( Image::CreateBitmapFromImage( image.Ptr(), flags, nullptr ) );
			// The two resolutions differ from each other and from the 300 dpi of the pages, so
			// exchanged or copied values would show.
			const CPtr<Image::IImage> back = Image::CreateImageFromBitmap( bitmap.Get(), 200, 150 );
			EXPECT_EQ( back->GetColorType(), page.ColorType == Image::ICT_BlackWhite ? Image::ICT_BlackWhite : Image::ICT_Color ) << where;
			// ReadBack takes no flags: row order and table inversion are matters of the bitmap,
			// and the same pixels must come back under each of the four combinations.
			EXPECT_TRUE( FormatFixtures::ReadPixels( back.Ptr() ) == ReadBack( page, 200, 150 ) ) << where;
		}
	}
}

TEST( BitmapReadersTest, SixteenBitRowsHoldFiveBitsAndReadBackExpanded )
{
	CPixels page( 256, 3, Image::ICT_Color );
	for( int y = 0; y < 3; y++ ) {
		for( int x = 0; x < 256; x++ ) {
			for( int c = 0; c < 3; c++ ) {
				// On row y channel y rises from 0 to 255 while the other two fall. Each channel
				// thus runs through its full range, and the channels of a pixel differ, so
				// exchanged fields would not go unnoticed.
				page.Row( y )[3 * x + c] = static_cast<uint8_t>( c == y ? x : 255 - x );
			}
		}
	}
	page.XResolution = page.YResolution = 300;
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
	for( const uint32_t order : { 0u, BCF_TopDown } ) {
		const CBitmapHolder bitmap( Image::CreateBitmapFromImage( image.Ptr(), BCF_Rgb16 | order, nullptr ) );
		const CDib dib = Describe( bitmap.Get() );
		const CPixels back = FormatFixtures::ReadPixels( Image::CreateImageFromBitmap( bitmap.Get(), 300, 300 ).Ptr() );
		for( int y = 0; y < 3; y++ ) {
			for( int x = 0; x < 256; x++ ) {
				const uint8_t* in = page.Row( y ) + 3 * x;
				// Puts the 16-bit word together from its bytes, low byte first. dib.Row already
				// allows for the row order.
				const int word = dib.Row( y )[2 * x] | dib.Row( y )[2 * x + 1] << 8;
				EXPECT_EQ( word, ( in[2] >> 3 ) << 10 | ( in[1] >> 3 ) << 5 | ( in[0] >> 3 ) ) << x << ", " << y;
				for( int c = 0; c < 3; c++ ) {
					const int five = in[c] >> 3;
					// Five bits are stretched to 0..255 and rounded to the nearest level. The byte
					// 200 keeps 25, and (25 x 255 + 15) / 31 = 206; the ends 0 and 31 give exactly
					// 0 and 255.
					EXPECT_EQ( back.Row( y )[3 * x + c], ( five * 255 + 15 ) / 31 ) << x << ", " << y << " channel " << c;
				}
			}
		}
	}
}

TEST( BitmapReadersTest, OneBitTablesDecideWhatASetBitIs )
{
	// Bits 1100 0001 1111 1xxx of a 13-pixel row, the padding set too: the
	// last run reaches the right edge and is closed there.
	const uint8_t row[2] = { 0xC1, 0xFF };
	// Strokes are half-open: pixels 0 and 1, then 7 to 12. The end at 13 is the width, not 16, so
	// the set padding bits add nothing.
	const std::vector<Image::CRleStroke> setBits = { { 0, 2 }, { 7, 13 }, Image::RleTerminator };
	// With the other polarity the clear bits are black: pixels 2 to 6 alone, as the row has no
	// clear bit after pixel 6.
	const std::vector<Image::CRleStroke> clearBits = { { 2, 7 }, Image::RleTerminator };
	const auto readLine = []( Win::HBITMAP bitmap ) {
		const CPtr<Image::IImage> image = Image::CreateImageFromBitmap( bitmap, 300, 300 );
		EXPECT_EQ( image->GetColorType(), Image::ICT_BlackWhite );
		const CPtr<Image::IRLEImageReader> reader = Image::GetTypedImageReader<Image::CRleStroke>( image.Ptr() );
		std::vector<Image::CRleStroke> line;
		// The strokes are copied while the line is held, since the pointer may be used only until
		// ReleaseLine. The terminator is copied too, so the comparison also covers the end of the
		// list.
		for( const Image::CRleStroke* s = reader->GetLine( 0 );; s++ ) {
			line.push_back( *s );
			if( Image::IsTerminator( *s ) ) {
				break;
			}
		}
		reader->ReleaseLine( 0 );
		return line;
	};
	for( const bool inverted : { false, true } ) {
		// A single row makes the row order irrelevant; only the colour table differs between the
		// two rounds.
		const CSection section = MakeSection( 13, 1, 1, true, inverted );
		const CBitmapHolder holder( section.Bitmap );
		std::memcpy( section.Bits, row, 2 );
		// Entry 1 of the normal table is black, so set bits give the strokes. In the inverted
		// table entry 0 is black, and the same bytes give the gap.
		EXPECT_EQ( readLine( section.Bitmap ), inverted ? clearBits : setBits ) << inverted;
	}
	// The layer's monochrome device bitmaps are 0 black, 1 white.
	const uint8_t ddbRow[2] = { 0xC1, 0xFF };
	const CBitmapHolder ddb( Win::CreateBitmap( 13, 1, 1, 1, ddbRow ) );
	// Here 0 is black, as in the inverted table, so the same bytes give the clear-bit strokes.
	EXPECT_EQ( readLine( ddb.Get() ), clearBits );
}

TEST( BitmapReadersTest, EveryOtherDepthIsReadAsRGB )
{
	// One 2 x 2 bitmap of each depth: the pixel levels 0, 17, 136, 255.
	const uint8_t levels[4] = { 0, 17, 136, 255 };
	for( const int bits : { 4, 8, 32 } ) {
		// Top-down, so that row i / 2 of the image lies at stride x (i / 2) from the start of the
		// bits.
		const CSection section = MakeSection( 2, 2, bits, false );
		const CBitmapHolder holder( section.Bitmap );
		for( int i = 0; i < 4; i++ ) {
			uint8_t* row = section.Bits + section.Stride * ( i / 2 );
			const int x = i % 2;
			if( bits == 32 ) {
				// Sets blue, green and red to the same level. The fourth byte of the pixel is left
				// alone, as it carries no colour.
				std::fill_n( row + 4 * x, 3, levels[i] );
			} else if( bits == 8 ) {
				row[x] = static_cast<uint8_t>( 255 - levels[i] ); // the table runs from white
			} else {
				// The 16-entry table runs from white in steps of 17, so level 136 is entry 15 - 8
				// = 7. The left pixel takes the high four bits. The OR joins both pixels in one
				// byte, which must therefore start at zero.
				row[0] |= static_cast<uint8_t>( ( 15 - levels[i] / 17 ) << ( x == 0 ? 4 : 0 ) );
			}
		}
		const CPtr<Image::IImage> image = Image::CreateImageFromBitmap( section.Bitmap, 300, 300 );
		EXPECT_EQ( image->GetColorType(), Image::ICT_Color ) << bits;
		const CPixels pixels = FormatFixtures::ReadPixels( image.Ptr() );
		for( int i = 0; i < 4; i++ ) {
			// Equal channels are expected at each depth, so this checks levels and pixel places;
			// the order of the channels is left to the device bitmap below.
			EXPECT_EQ( std::vector<uint8_t>( pixels.Row( i / 2 ) + 3 * ( i % 2 ), pixels.Row( i / 2 ) + 3 * ( i % 2 ) + 3 ),
				std::vector<uint8_t>( 3, levels[i] ) )
				<< bits << " bits, pixel " << i;
		}
	}
	// A device bitmap of 24 bits too (rows of whole 16-bit words, top row first).
	const uint8_t ddbRows[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
	// Two pixels take 6 bytes, already a whole number of 16-bit words, so the 12 bytes hold two
	// rows without padding.
	const CBitmapHolder ddb( Win::CreateBitmap( 2, 2, 1, 24, ddbRows ) );
	const CPixels pixels = FormatFixtures::ReadPixels( Image::CreateImageFromBitmap( ddb.Get(), 300, 300 ).Ptr() );
	// The values all differ, so an exchanged channel, pixel or row would show.
	EXPECT_EQ( pixels.Bytes, ( std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } ) );
}

// A 16-bit or 32-bit DIB section with its own masks (BI_BITFIELDS).
Win::HBITMAP MakeBitFieldsSection( int bits )
{
	// Ten 32-bit values for the 40-byte header and three for the masks, which follow it directly.
	uint32_t block[13] = {};
	auto* info = reinterpret_cast<Win::BITMAPINFO*>( block );
	info->bmiHeader.biSize = sizeof( Win::BITMAPINFOHEADER );
	info->bmiHeader.biWidth = 4;
	info->bmiHeader.biHeight = 4;
	info->bmiHeader.biPlanes = 1;
	info->bmiHeader.biBitCount = static_cast<Win::WORD>( bits );
	info->bmiHeader.biCompression = Win::BI_BITFIELDS;
	// With BI_BITFIELDS the three values after the header are the red, green and blue masks. The
	// 16-bit ones are 5-6-5, where green has six bits, unlike the 5-5-5 of an uncompressed bitmap.
	block[10] = bits == 16 ? 0xF800 : 0xFF0000;
	block[11] = bits == 16 ? 0x07E0 : 0x00FF00;
	block[12] = bits == 16 ? 0x001F : 0x0000FF;
	void* pixels = nullptr;
	// The pixel pointer is dropped, as the tests need only the handle. The caller has to delete
	// the bitmap.
	return Win::CreateDIBSection( nullptr, info, Win::DIB_RGB_COLORS, &pixels, nullptr, 0 );
}

TEST( BitmapReadersTest, RefusedBitmapsAllocateNothing )
{
	const CSection good = MakeSection( 4, 4, 24 );
	const CBitmapHolder goodHolder( good.Bitmap );
	const CBitmapHolder fields16( MakeBitFieldsSection( 16 ) );
	const CBitmapHolder fields32( MakeBitFieldsSection( 32 ) );
	ASSERT_NE( fields16.Get(), nullptr );
	// Deleted at once to get a handle that was valid and no longer is. It has no holder, which
	// would delete it again.
	const CSection gone = MakeSection( 4, 4, 1 );
	Win::DeleteObject( gone.Bitmap );
	const Win::HDC dc = Win::GetDC( nullptr );
	struct CCase {
		const char* Name;
		Win::HBITMAP Bitmap;
		int XResolution;
		int YResolution;
		// What RaisedError must return: the name of the check error, or "internal" for an internal
		// one.
		std::string Error;
	};
	const std::string noGdi = Twk::ERR_NO_GDI_RESOURCE.Name();
	const CCase cases[] = {
		{ "null handle", nullptr, 300, 300, noGdi },
		{ "device context", reinterpret_cast<Win::HBITMAP>( dc ), 300, 300, noGdi },
		{ "deleted bitmap", gone.Bitmap, 300, 300, noGdi },
		{ "16-bit bit fields", fields16.Get(), 300, 300, "internal" },
		{ "32-bit bit fields", fields32.Get(), 300, 300, "internal" },
		{ "negative x resolution", good.Bitmap, -1, 300, "internal" },
		{ "negative y resolution", good.Bitmap, 300, -1, "internal" },
	};
	// Taken after the sections and the device context exist, so that the loop counts only what the
	// refused calls leave behind.
	const int objects = Win::GetGdiObjectCount();
	for( const CCase& c : cases ) {
		TestSupport::CCountingManager counting;
		{
			// The counting manager is in force only inside this block. The reader objects built
			// further down would otherwise be counted as well.
			Twk::CMemoryManagerSwitcher switcher( &counting );
			EXPECT_EQ( TestSupport::RaisedError( [&] { Image::CreateImageFromBitmap( c.Bitmap, c.XResolution, c.YResolution ); } ), c.Error )
				<< c.Name;
		}
		// The bitmap and the resolutions must be checked before an object is allocated; a refusal
		// that came later would show here.
		EXPECT_EQ( counting.allocations, 0 ) << c.Name;
		// The readers themselves refuse the same way and keep no device context.
		EXPECT_EQ( TestSupport::RaisedError( [&] { CPtr<Twk::IObject>( new Image::CBitmapRGBReader( c.Bitmap, c.XResolution, c.YResolution ) ); } ),
			c.Error )
			<< c.Name;
		EXPECT_EQ( TestSupport::RaisedError( [&] { CPtr<Twk::IObject>( new Image::CBitmapRLEReader( c.Bitmap, c.XResolution, c.YResolution ) ); } ),
			c.Error )
			<< c.Name;
		// Covers the three calls above, so a device context taken for the check must be given back
		// even when the error is raised.
		EXPECT_EQ( Win::GetGdiObjectCount(), objects ) << c.Name;
	}
	Win::ReleaseDC( nullptr, dc );
	// Compression and planes of a header.
	Win::BITMAPINFOHEADER header{ 40, 4, 4, 1, 8, Win::BI_RGB, 0, 0, 0, 0, 0 };
	// The unchanged header must pass first; otherwise the refusals below could have a cause other
	// than the field they change.
	Image::CheckReadableBitmapHeader( header );
	for( const Win::DWORD compression : { 1u, 2u, 3u, 4u } ) {
		header.biCompression = compression;
		EXPECT_INTERNAL_ERROR( Image::CheckReadableBitmapHeader( header ) ) << compression;
	}
	// Put back to the accepted value, so that the number of planes is the only thing wrong in the
	// next loop.
	header.biCompression = Win::BI_RGB;
	for( const Win::WORD planes : { 0, 2, 4 } ) {
		header.biPlanes = planes;
		EXPECT_INTERNAL_ERROR( Image::CheckReadableBitmapHeader( header ) ) << planes;
	}
	// A bitmap wider than an image may be is refused by the image factory.
	const int before = Win::GetGdiObjectCount();
	// One pixel beyond 32512, the widest image the tests make. As a 1-bit bitmap it is small and
	// can be created without trouble.
	const CSection wide = MakeSection( 32513, 1, 1 );
	const CBitmapHolder wideHolder( wide.Bitmap );
	EXPECT_CHECK_ERROR( Image::CreateImageFromBitmap( wide.Bitmap, 300, 300 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// The one object more is the section itself, still owned by its holder.
	EXPECT_EQ( Win::GetGdiObjectCount(), before + 1 );
}

// Whether each row of the cached image behind image is resident.
template<class TCached>
std::vector<bool> PresentRows( Image::IImage* image )
{
	// Null when the image is of another class. The check then fails, and the loop condition keeps
	// the null from being used, so the result is an empty list.
	const auto* cached = dynamic_cast<TCached*>( image );
	EXPECT_NE( cached, nullptr );
	std::vector<bool> present;
	for( int y = 0; cached != nullptr && y < cached->Height(); y++ ) {
		present.push_back( cached->IsLinePresent( y ) );
	}
	return present;
}

// The expected counterpart of PresentRows: rows from first up to but not including end are
// resident. Equal bounds mean that none is.
std::vector<bool> Rows( int height, int first, int end )
{
	std::vector<bool> rows( static_cast<size_t>( height ), false );
	std::fill( rows.begin() + first, rows.begin() + end, true );
	return rows;
}

TEST( BitmapReadersTest, BandsAreFetchedOneByOneAndAgainAfterACollection )
{
	const CPixels page = A4Page( Image::ICT_Color );
	// The bitmap is declared before the image and so is deleted after it. It must live that long,
	// because the image goes back to it whenever a band is missing.
	const CBitmapHolder bitmap( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( page ).Ptr(), 0, nullptr ) );
	const CPtr<Image::IImage> image = Image::CreateImageFromBitmap( bitmap.Get(), 300, 300 );
	using CCachedRGB = Image::CCachedRasterImage<Image::CRGBColor>;
	{
		// Row 100 brings the band of 34 rows that holds it, no more.
		const CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( image.Ptr() );
		reader->GetLine( 100 );
		reader->ReleaseLine( 100 );
		// 100 / 34 = 2, so the third band is fetched, rows 68 to 101.
		EXPECT_EQ( PresentRows<CCachedRGB>( image.Ptr() ), Rows( 3508, 68, 102 ) );
	}
	// Reading the page brings in the other bands too, with a short one at the end: 103 bands cover
	// 3502 rows and leave 6.
	EXPECT_TRUE( FormatFixtures::ReadPixels( image.Ptr() ) == ReadBack( page, 300, 300 ) );
	GarbageCollector::CollectGarbage( true );
	// The collection drops the rows, including those just read, so the next read has to call on
	// the bitmap again.
	EXPECT_EQ( PresentRows<CCachedRGB>( image.Ptr() ), Rows( 3508, 0, 0 ) );
	EXPECT_TRUE( FormatFixtures::ReadPixels( image.Ptr() ) == ReadBack( page, 300, 300 ) );
}

TEST( BitmapReadersTest, ABandThatCannotBeReadLeavesTheImageReadable )
{
	for( const Image::TImageColorType type : { Image::ICT_Color, Image::ICT_BlackWhite } ) {
		// Bands of 34 RGB rows or 838 black-white rows.
		const int bandRows = type == Image::ICT_Color ? 34 : 838;
		// Exactly three bands, 102 or 2514 rows, so the last row lies in a band that reading row 0
		// does not bring in.
		const int height = 3 * bandRows;
		const CPixels page = TestPage( type, 2480, height, 5 );
		// A plain handle and not a holder, as the bitmap is deleted in the middle of the test.
		const Win::HBITMAP bitmap = Image::CreateBitmapFromImage( FormatFixtures::MakeImage( page ).Ptr(), 0, nullptr );
		const CPtr<Image::IImage> image = Image::CreateImageFromBitmap( bitmap, 300, 300 );
		const CPixels expected = ReadBack( page, 300, 300 );
		const CPtr<Image::IImageReader> reader = image->GetImageReader();
		// Takes and releases one row through the interface of the colour type. When GetLine
		// raises, ReleaseLine is not reached, as no row was handed out.
		const auto line = [&]( int y ) {
			if( type == Image::ICT_Color ) {
				Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y );
			} else {
				Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y );
			}
			reader->ReleaseLine( y );
		};
		// The first band is read; then the bitmap goes.
		line( 0 );
		Win::DeleteObject( bitmap );
		for( int attempt = 0; attempt < 2; attempt++ ) {
			// Asked twice, because a failed fetch must leave the row absent and the reader usable:
			// the second attempt has to raise the same error.
			EXPECT_CHECK_ERROR( line( height - 1 ), Twk::ERR_NO_GDI_RESOURCE ) << type << " attempt " << attempt;
		}
		if( type == Image::ICT_Color ) {
			// Only the first band is resident. Neither the failed band nor the untouched one
			// between them may count as present.
			EXPECT_EQ( PresentRows<Image::CCachedRasterImage<Image::CRGBColor>>( image.Ptr() ), Rows( height, 0, bandRows ) );
			// The rows read before still hold their pixels.
			const Image::CRGBColor* row = Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( 33 );
			// Row 33 is the last of the first band. It is served from memory, since the bitmap no
			// longer exists to fetch it from.
			EXPECT_EQ( std::memcmp( row, expected.Row( 33 ), 3 * 2480 ), 0 );
			reader->ReleaseLine( 33 );
		} else {
			EXPECT_EQ( PresentRows<Image::CCachedRLEImage>( image.Ptr() ), Rows( height, 0, bandRows ) );
		}
	}
}

} // namespace
