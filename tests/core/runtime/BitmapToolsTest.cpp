/*
 * Checks the bitmap helpers against exact bytes and against the GDI objects they create. The first
 * tests build header blocks in memory and read back the colour tables or masks that follow the
 * 40-byte header. The later ones create real bitmaps, read their headers back through GDI and
 * compare pixel rows. In the creation calls the first flag chooses a positive, bottom-up height
 * and the second a grey table that starts with black. Where a call creates or fails to create a
 * section, the GDI object count is compared before and after to show that nothing is left behind.
 */
#include "core/drennix/runtime/BitmapTools.h"

#include "tests/support/TestSupport.h"

#include <cstring>
#include <vector>

using namespace Drennix::BitmapTools;

namespace {

// Reads a field by its byte offset, which is needed for the masks behind the header. Copying the
// bytes avoids reading them through a pointer of another type.
uint32_t U32( const Win::BITMAPINFO* info, int offset )
{
	uint32_t value;
	std::memcpy( &value, reinterpret_cast<const uint8_t*>( info ) + offset, 4 );
	return value;
}

// Returns one value per entry after checking that the three channels agree and the reserved byte
// is zero. The caller must pass no more entries than the table holds.
std::vector<int> GrayLevels( const CBitmapInfo& info, int entries )
{
	std::vector<int> levels;
	const Win::RGBQUAD* table = Win::ColorTable( info.Ptr() );
	for( int i = 0; i < entries; i++ ) {
		EXPECT_TRUE( table[i].rgbBlue == table[i].rgbGreen && table[i].rgbGreen == table[i].rgbRed && table[i].rgbReserved == 0 );
		levels.push_back( table[i].rgbRed );
	}
	return levels;
}

} // namespace

TEST( BitmapToolsTest, OneBitBlockIsByteExact )
{
	CBitmapInfo info;
	CreateBitmapInfo( info, Twk::CSize( 17, 5 ), 1, 11811, 3780, true, false );
	// A 40-byte header plus two table entries of 4 bytes each.
	ASSERT_EQ( info.Size(), 48 );
	// Numbers are stored low byte first: 0x23, 0x2E is 0x2E23 = 11811 and 0xC4, 0x0E is 0x0EC4 =
	// 3780.
	const uint8_t expected[48] = {
		40, 0, 0, 0, 17, 0, 0, 0, 5, 0, 0, 0, 1, 0, 1, 0, // size, width, height, planes, bits
		0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x2E, 0, 0, 0xC4, 0x0E, 0, 0, // compression, image size, 11811, 3780
		0, 0, 0, 0, 0, 0, 0, 0, // colours used, important
		255, 255, 255, 0, 0, 0, 0, 0 // white, black
	};
	EXPECT_EQ( std::memcmp( info.Ptr(), expected, 48 ), 0 );
	// The same object is filled a second time, so the old contents must be replaced. Both flags
	// are reversed, which gives a negative height and black first.
	CreateBitmapInfo( info, Twk::CSize( 17, 5 ), 1, 0, 0, false, true );
	EXPECT_EQ( info.Ptr()->bmiHeader.biHeight, -5 );
	EXPECT_EQ( GrayLevels( info, 2 ), ( std::vector<int>{ 0, 255 } ) );
}

TEST( BitmapToolsTest, TablesMasksAndSizesByBitCount )
{
	CBitmapInfo info;
	CreateBitmapInfo( info, Twk::CSize( 3, 3 ), 4, 0, 0, true, false );
	EXPECT_EQ( info.Size(), 40 + 64 );
	const std::vector<int> levels4 = GrayLevels( info, 16 );
	for( int i = 0; i < 16; i++ ) {
		// Sixteen levels are spaced 255 / 15 = 17 apart, from 255 at index 0 down to 0 at index
		// 15.
		EXPECT_EQ( levels4[static_cast<size_t>( i )], 255 - 17 * i );
	}
	CreateBitmapInfo( info, Twk::CSize( 3, 3 ), 8, 0, 0, true, true );
	EXPECT_EQ( info.Size(), 40 + 1024 );
	const std::vector<int> levels8 = GrayLevels( info, 256 );
	for( int i = 0; i < 256; i++ ) {
		EXPECT_EQ( levels8[static_cast<size_t>( i )], i );
	}
	CreateBitmapInfo( info, Twk::CSize( 3, 3 ), 16, 0, 0, true, false );
	// Three 4-byte masks follow the header, 40 + 12 = 52, although the compression field still
	// says BI_RGB. They describe five bits each for red, green and blue.
	EXPECT_EQ( info.Size(), 52 );
	EXPECT_EQ( info.Ptr()->bmiHeader.biCompression, Win::BI_RGB );
	EXPECT_EQ( U32( info.Ptr(), 40 ), 0x7C00u );
	EXPECT_EQ( U32( info.Ptr(), 44 ), 0x03E0u );
	EXPECT_EQ( U32( info.Ptr(), 48 ), 0x001Fu );
	for( const int bits : { 24, 32 } ) {
		CreateBitmapInfo( info, Twk::CSize( 3, 3 ), bits, 0, 0, true, false );
		EXPECT_EQ( info.Size(), 40 );
		EXPECT_EQ( info.Ptr()->bmiHeader.biBitCount, bits );
	}
}

TEST( BitmapToolsTest, BadSizesAndBitCountsAreInternalErrors )
{
	CBitmapInfo info;
	EXPECT_INTERNAL_ERROR( CreateBitmapInfo( info, Twk::CSize( 0, 3 ), 8, 0, 0, true, false ) );
	EXPECT_INTERNAL_ERROR( CreateBitmapInfo( info, Twk::CSize( 3, 0 ), 8, 0, 0, true, false ) );
	EXPECT_INTERNAL_ERROR( CreateBitmapInfo( info, Twk::CSize( 3, 3 ), 2, 0, 0, true, false ) );
	// The bad arguments are refused before the block is allocated, so a failed call leaves the
	// object empty.
	EXPECT_TRUE( info.IsEmpty() );
	void* bits = nullptr;
	EXPECT_INTERNAL_ERROR( CreateDIBSection( Twk::CSize( 3, 3 ), 12, 300, 300, &bits, true, false ) );
}

TEST( BitmapToolsTest, ResolutionBecomesPixelsPerMetreRoundedUp )
{
	// The values fit a factor of 39.37 rounded up: 300 * 39.37 is exactly 11811. Dividing by
	// 0.0254 gives 11811.02, which would round up to 11812.
	EXPECT_EQ( PixelsPerMeter( 300 ), 11811 );
	EXPECT_EQ( PixelsPerMeter( 96 ), 3780 );
	EXPECT_EQ( PixelsPerMeter( 72 ), 2835 );
	EXPECT_EQ( PixelsPerMeter( 1 ), 40 );
	EXPECT_EQ( PixelsPerMeter( 0 ), 0 );
}

TEST( BitmapToolsTest, DibSectionAndItsHeader )
{
	const int before = Win::GetGdiObjectCount();
	void* bits = nullptr;
	Win::HBITMAP bitmap = CreateDIBSection( Twk::CSize( 10, 4 ), 8, 300, 150, &bits, false, false );
	ASSERT_NE( bitmap, nullptr );
	ASSERT_NE( bits, nullptr );
	EXPECT_EQ( Win::GetObjectType( bitmap ), Win::OBJ_BITMAP );
	// Rows of whole 32-bit words, zero-filled.
	const auto* bytes = static_cast<const uint8_t*>( bits );
	// Ten 8-bit pixels take 10 bytes and are padded to 12, so four rows make 48 bytes.
	for( int i = 0; i < 12 * 4; i++ ) {
		EXPECT_EQ( bytes[i], 0 );
	}
	Win::BITMAPINFOHEADER header{};
	GetBitmapInfoHeader( header, bitmap );
	EXPECT_EQ( header.biSize, 40u );
	EXPECT_EQ( header.biWidth, 10 );
	EXPECT_EQ( header.biHeight, -4 );
	EXPECT_EQ( header.biPlanes, 1 );
	EXPECT_EQ( header.biBitCount, 8 );
	EXPECT_EQ( header.biXPelsPerMeter, 11811 );
	// 150 * 39.37 = 5905.5, rounded up. The different value also shows that the two resolutions
	// are not swapped.
	EXPECT_EQ( header.biYPelsPerMeter, 5906 );
	Win::DeleteObject( bitmap );
	// The device context is gone again.
	EXPECT_EQ( Win::GetGdiObjectCount(), before );
}

TEST( BitmapToolsTest, HeaderOfADeviceDependentBitmapComesFromItsBitmapRecord )
{
	Win::HBITMAP bitmap = Win::CreateBitmap( 9, 7, 1, 24, nullptr );
	ASSERT_NE( bitmap, nullptr );
	Win::BITMAPINFOHEADER header{};
	// A stale value that must be overwritten: the whole header is compared below, so any field
	// left untouched would show.
	header.biCompression = 99;
	GetBitmapInfoHeader( header, bitmap );
	const Win::BITMAPINFOHEADER expected{ 40, 9, 7, 1, 24, 0, 0, 0, 0, 0, 0 };
	EXPECT_EQ( std::memcmp( &header, &expected, sizeof( header ) ), 0 );
	Win::DeleteObject( bitmap );
	EXPECT_CHECK_ERROR( GetBitmapInfoHeader( header, bitmap ), Twk::ERR_NO_GDI_RESOURCE );
	// A live handle of the wrong kind must give the same error as the deleted bitmap above.
	Win::HDC dc = Win::CreateCompatibleDC( nullptr );
	EXPECT_CHECK_ERROR( GetBitmapInfoHeader( header, reinterpret_cast<Win::HBITMAP>( dc ) ), Twk::ERR_NO_GDI_RESOURCE );
	Win::DeleteDC( dc );
}

TEST( BitmapToolsTest, FilledSectionCopiesTheRowsAndRefusesOverlongRows )
{
	// One 24-bit pixel is 3 bytes, padded to a row of 4; the zeros are that padding.
	const std::vector<uint8_t> data = { 1, 2, 3, 0, 4, 5, 6, 0 };
	Win::HBITMAP bitmap = CreateFilledDIBSection( Twk::CSize( 1, 2 ), 24, 96, 96, data.data(), 4, true, false );
	ASSERT_NE( bitmap, nullptr );
	Win::DIBSECTION section{};
	ASSERT_EQ( Win::GetObjectW( bitmap, sizeof( section ), &section ), static_cast<int>( sizeof( section ) ) );
	EXPECT_EQ( std::memcmp( section.dsBm.bmBits, data.data(), data.size() ), 0 );
	EXPECT_EQ( section.dsBmih.biHeight, 2 );
	Win::DeleteObject( bitmap );
	const int before = Win::GetGdiObjectCount();
	// A source row of 8 bytes is longer than the section's 4-byte row, and copying it would run
	// into the next row and past the end.
	EXPECT_INTERNAL_ERROR( CreateFilledDIBSection( Twk::CSize( 1, 2 ), 24, 96, 96, data.data(), 8, true, false ) );
	EXPECT_EQ( Win::GetGdiObjectCount(), before );
}

TEST( BitmapToolsTest, SectionThatCannotBeMadeIsTheGdiResourceError )
{
	const int before = Win::GetGdiObjectCount();
	void* bits = reinterpret_cast<void*>( 1 );
	// The size needs 32512 * 32512 * 4 bytes, about 4.2 billion, so the arguments are valid but
	// the section itself cannot be made.
	EXPECT_CHECK_ERROR( CreateDIBSection( Twk::CSize( 32512, 32512 ), 32, 300, 300, &bits, true, false ), Twk::ERR_NO_GDI_RESOURCE );
	EXPECT_EQ( Win::GetGdiObjectCount(), before );
}
