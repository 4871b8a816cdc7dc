#include "platform/windows/Gdi.h"

#include "tests/support/TestSupport.h"

#include <cstring>
#include <vector>

using namespace Win;

namespace {

// A BITMAPINFO block with room for 256 table entries.
struct CInfoBlock {
	BITMAPINFOHEADER header{};
	RGBQUAD colors[256]{};
	BITMAPINFO* Ptr() { return reinterpret_cast<BITMAPINFO*>( this ); }
};

CInfoBlock Request( int width, int height, int bits )
{
	CInfoBlock block;
	block.header.biSize = sizeof( BITMAPINFOHEADER );
	block.header.biWidth = width;
	block.header.biHeight = height;
	block.header.biPlanes = 1;
	block.header.biBitCount = static_cast<WORD>( bits );
	block.header.biCompression = BI_RGB;
	return block;
}

// A DIB section whose pixel bytes are filled row by row in memory order.
HBITMAP Section( CInfoBlock& block, const std::vector<uint8_t>& pixels )
{
	void* bits = nullptr;
	HBITMAP bitmap = CreateDIBSection( nullptr, block.Ptr(), DIB_RGB_COLORS, &bits, nullptr, 0 );
	if( bitmap != nullptr ) {
		std::memcpy( bits, pixels.data(), pixels.size() );
	}
	return bitmap;
}

} // namespace

TEST( GdiTest, ObjectDescriptionsHaveTheSystemSizes )
{
	CInfoBlock block = Request( 5, -3, 16 );
	void* bits = nullptr;
	HBITMAP dib = CreateDIBSection( nullptr, block.Ptr(), DIB_RGB_COLORS, &bits, nullptr, 0 );
	HBITMAP ddb = CreateBitmap( 5, 3, 1, 1, nullptr );
	ASSERT_NE( dib, nullptr );
	ASSERT_NE( ddb, nullptr );
	EXPECT_EQ( GetObjectW( dib, 0, nullptr ), 104 );
	EXPECT_EQ( GetObjectW( ddb, 0, nullptr ), 32 );
	DIBSECTION section{};
	EXPECT_EQ( GetObjectW( dib, sizeof( section ), &section ), 104 );
	EXPECT_EQ( section.dsBm.bmWidthBytes, 12 );
	EXPECT_EQ( section.dsBm.bmHeight, 3 );
	EXPECT_EQ( section.dsBm.bmBits, bits );
	EXPECT_EQ( section.dsBmih.biHeight, -3 );
	EXPECT_EQ( section.dsBmih.biSizeImage, 36u );
	EXPECT_EQ( section.dsBitfields[0], 0x7C00u );
	BITMAP plain{};
	EXPECT_EQ( GetObjectW( dib, sizeof( plain ), &plain ), 32 );
	EXPECT_EQ( GetObjectW( ddb, sizeof( section ), &section ), 32 );
	EXPECT_EQ( section.dsBm.bmWidthBytes, 2 );
	EXPECT_EQ( section.dsBm.bmBits, nullptr );
	EXPECT_EQ( GetObjectType( ddb ), OBJ_BITMAP );
	EXPECT_TRUE( DeleteObject( dib ) );
	EXPECT_TRUE( DeleteObject( ddb ) );
	EXPECT_EQ( GetObjectW( dib, sizeof( section ), &section ), 0 );
	EXPECT_EQ( GetObjectType( dib ), 0u );
	EXPECT_FALSE( DeleteObject( dib ) );
}

TEST( GdiTest, SectionsRefuseBadBlocks )
{
	struct CCase {
		int width, height, bits;
		DWORD compression;
	};
	const CCase cases[] = {
		{ 0, 3, 8, BI_RGB },
		{ 3, 0, 8, BI_RGB },
		{ 3, 3, 2, BI_RGB },
		{ 3, 3, 24, BI_BITFIELDS },
		{ 3, 3, 8, 1 },
	};
	for( const CCase& c : cases ) {
		CInfoBlock block = Request( c.width, c.height, c.bits );
		block.header.biCompression = c.compression;
		void* bits = reinterpret_cast<void*>( 1 );
		EXPECT_EQ( CreateDIBSection( nullptr, block.Ptr(), DIB_RGB_COLORS, &bits, nullptr, 0 ), nullptr );
		EXPECT_EQ( bits, nullptr );
		EXPECT_EQ( GetLastError(), ERROR_INVALID_PARAMETER );
	}
	CInfoBlock huge = Request( 40000, 40000, 32 );
	EXPECT_EQ( CreateDIBSection( nullptr, huge.Ptr(), DIB_RGB_COLORS, nullptr, nullptr, 0 ), nullptr );
	EXPECT_EQ( GetLastError(), ERROR_NOT_ENOUGH_MEMORY );
}

TEST( GdiTest, GetDIBitsReadsBandsOfABottomUpOneBitSection )
{
	// 3 rows of 8 pixels, bottom-up: memory row 0 is the bottom image row.
	CInfoBlock block = Request( 8, 3, 1 );
	block.colors[0] = RGBQUAD{ 0, 0, 0, 0 };
	block.colors[1] = RGBQUAD{ 255, 255, 255, 0 };
	const std::vector<uint8_t> memory = { 0x33, 0, 0, 0, 0x22, 0, 0, 0, 0x11, 0, 0, 0 };
	HBITMAP bitmap = Section( block, memory );
	ASSERT_NE( bitmap, nullptr );
	HDC dc = GetDC( nullptr );
	// A top-down request of image rows 1 and 2 starts at scan height - 3 = 0.
	CInfoBlock request = Request( 8, -3, 1 );
	std::vector<uint8_t> rows( 8, 0xEE );
	EXPECT_EQ( GetDIBits( dc, bitmap, 0, 2, rows.data(), request.Ptr(), DIB_RGB_COLORS ), 2 );
	EXPECT_EQ( rows[0], 0x22 );
	EXPECT_EQ( rows[4], 0x33 );
	EXPECT_EQ( rows[1], 0 );
	// The section's own table comes back, black first.
	EXPECT_EQ( request.colors[0].rgbRed, 0 );
	EXPECT_EQ( request.colors[1].rgbRed, 255 );
	// A bottom-up request lists the lowest row first; lines past the end are cut.
	CInfoBlock bottomUp = Request( 8, 3, 1 );
	EXPECT_EQ( GetDIBits( dc, bitmap, 1, 5, rows.data(), bottomUp.Ptr(), DIB_RGB_COLORS ), 2 );
	EXPECT_EQ( rows[0], 0x22 );
	EXPECT_EQ( rows[4], 0x11 );
	EXPECT_EQ( GetDIBits( dc, bitmap, 3, 1, rows.data(), bottomUp.Ptr(), DIB_RGB_COLORS ), 0 );
	EXPECT_EQ( ReleaseDC( nullptr, dc ), 1 );
	DeleteObject( bitmap );
}

TEST( GdiTest, GetDIBitsConvertsColours )
{
	// One top-down row of 3 pixels in 8 bits with a gray table k -> 255 - k.
	CInfoBlock block = Request( 3, -1, 8 );
	for( int k = 0; k < 256; k++ ) {
		const auto level = static_cast<BYTE>( 255 - k );
		block.colors[k] = RGBQUAD{ level, level, level, 0 };
	}
	HBITMAP gray = Section( block, { 0, 100, 255, 0 } );
	HDC dc = CreateCompatibleDC( nullptr );
	CInfoBlock rgb = Request( 3, -1, 24 );
	std::vector<uint8_t> out( 12, 0xEE );
	EXPECT_EQ( GetDIBits( dc, gray, 0, 1, out.data(), rgb.Ptr(), DIB_RGB_COLORS ), 1 );
	EXPECT_EQ( std::vector<uint8_t>( out.begin(), out.begin() + 9 ), ( std::vector<uint8_t>{ 255, 255, 255, 155, 155, 155, 0, 0, 0 } ) );
	EXPECT_EQ( out[9], 0 );
	// To one bit: luminance at or above 128 is white (index 1 of black, white).
	CInfoBlock mono = Request( 3, -1, 1 );
	EXPECT_EQ( GetDIBits( dc, gray, 0, 1, out.data(), mono.Ptr(), DIB_RGB_COLORS ), 1 );
	EXPECT_EQ( out[0], 0xC0 );
	EXPECT_EQ( mono.colors[0].rgbRed, 0 );
	EXPECT_EQ( mono.colors[1].rgbRed, 255 );
	// 16 bits: 5-5-5.
	CInfoBlock wide = Request( 3, -1, 16 );
	EXPECT_EQ( GetDIBits( dc, gray, 0, 1, out.data(), wide.Ptr(), DIB_RGB_COLORS ), 1 );
	EXPECT_EQ( out[0] | out[1] << 8, 0x7FFF );
	// 4 bits from 8 is not made.
	CInfoBlock nibble = Request( 3, -1, 4 );
	EXPECT_EQ( GetDIBits( dc, gray, 0, 1, out.data(), nibble.Ptr(), DIB_RGB_COLORS ), 0 );
	// A device-dependent one-bit bitmap: 0 black, 1 white.
	const uint8_t ddbBits[2] = { 0x40, 0 };
	HBITMAP ddb = CreateBitmap( 2, 1, 1, 1, ddbBits );
	CInfoBlock ddbRequest = Request( 2, -1, 24 );
	EXPECT_EQ( GetDIBits( dc, ddb, 0, 1, out.data(), ddbRequest.Ptr(), DIB_RGB_COLORS ), 1 );
	EXPECT_EQ( std::vector<uint8_t>( out.begin(), out.begin() + 6 ), ( std::vector<uint8_t>{ 0, 0, 0, 255, 255, 255 } ) );
	// Without bits only the header is filled.
	CInfoBlock query{};
	query.header.biSize = sizeof( BITMAPINFOHEADER );
	EXPECT_EQ( GetDIBits( dc, gray, 0, 0, nullptr, query.Ptr(), DIB_RGB_COLORS ), 1 );
	EXPECT_EQ( query.header.biBitCount, 8 );
	EXPECT_EQ( query.header.biSizeImage, 4u );
	// A handle that is not a device context fails.
	EXPECT_EQ( GetDIBits( reinterpret_cast<HDC>( gray ), gray, 0, 1, out.data(), rgb.Ptr(), DIB_RGB_COLORS ), 0 );
	DeleteObject( ddb );
	DeleteObject( gray );
	DeleteDC( dc );
}
