// Fixtures of the bitmap tests: what a DIB section holds (header, rows in
// image order, colour table), a plain encoder of the bitmap rows an image
// must give, a callback that keeps the bands it gets, and the test pages.
#pragma once

#include "image/bitmaps/BitmapConstructionCallback.h"
#include "image/bitmaps/BitmapFromImage.h"

#include "tests/formats/FormatFixtures.h"

#include "platform/windows/Gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace BitmapFixtures {

using FormatFixtures::CPixels;

// A DIB section as the GDI layer describes it.
struct CDib {
	Win::BITMAPINFOHEADER Header{};
	Win::DWORD Masks[3] = { 0, 0, 0 };
	const uint8_t* Bits = nullptr;
	int64_t Stride = 0;
	int Width = 0;
	int Height = 0;

	bool TopDown() const { return Header.biHeight < 0; }
	// Image row y (0 is the top row).
	const uint8_t* Row( int y ) const { return Bits + Stride * ( TopDown() ? y : Height - 1 - y ); }
	std::vector<uint8_t> RowBytes( int y ) const { return std::vector<uint8_t>( Row( y ), Row( y ) + Stride ); }
};

inline CDib Describe( Win::HBITMAP bitmap )
{
	Win::DIBSECTION section{};
	EXPECT_EQ( Win::GetObjectW( bitmap, sizeof( section ), &section ), static_cast<int>( sizeof( section ) ) );
	CDib dib;
	dib.Header = section.dsBmih;
	std::memcpy( dib.Masks, section.dsBitfields, sizeof( dib.Masks ) );
	dib.Bits = static_cast<const uint8_t*>( section.dsBm.bmBits );
	dib.Stride = section.dsBm.bmWidthBytes;
	dib.Width = section.dsBm.bmWidth;
	dib.Height = section.dsBm.bmHeight;
	return dib;
}

// The colour table of a bitmap of 8 bits or fewer, as GetDIBits gives it.
inline std::vector<Win::RGBQUAD> ColorTable( Win::HBITMAP bitmap, int bits )
{
	std::vector<uint32_t> block( 10 + ( size_t{ 1 } << bits ), 0 );
	auto* info = reinterpret_cast<Win::BITMAPINFO*>( block.data() );
	info->bmiHeader.biSize = sizeof( Win::BITMAPINFOHEADER );
	info->bmiHeader.biWidth = Describe( bitmap ).Width;
	info->bmiHeader.biHeight = 1;
	info->bmiHeader.biPlanes = 1;
	info->bmiHeader.biBitCount = static_cast<Win::WORD>( bits );
	const Win::HDC dc = Win::GetDC( nullptr );
	EXPECT_NE( Win::GetDIBits( dc, bitmap, 0, 1, nullptr, info, Win::DIB_RGB_COLORS ), 0 );
	Win::ReleaseDC( nullptr, dc );
	const Win::RGBQUAD* table = Win::ColorTable( info );
	return std::vector<Win::RGBQUAD>( table, table + ( size_t{ 1 } << bits ) );
}

inline int Bits( const CPixels& page, uint32_t flags )
{
	switch( page.ColorType ) {
		case Image::ICT_BlackWhite:
			return 1;
		case Image::ICT_Gray:
			return 8;
		default:
			return ( flags & Image::BCF_Rgb16 ) != 0 ? 16 : 24;
	}
}

// Row y of the page in bitmap form, padding included, written pixel by pixel.
inline std::vector<uint8_t> ExpectedRow( const CPixels& page, int y, uint32_t flags )
{
	const int bits = Bits( page, flags );
	const bool inverted = ( flags & Image::BCF_Inverted ) != 0;
	std::vector<uint8_t> row( static_cast<size_t>( Win::DibStride( page.Width, bits ) ), 0 );
	const uint8_t* in = page.Row( y );
	for( int x = 0; x < page.Width; x++ ) {
		switch( bits ) {
			case 1:
				if( ( in[x] != 0 ) != inverted ) {
					row[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
				break;
			case 8:
				row[x] = inverted ? static_cast<uint8_t>( 255 - in[x] ) : in[x];
				break;
			case 16: {
				const int word = ( in[3 * x + 2] >> 3 ) << 10 | ( in[3 * x + 1] >> 3 ) << 5 | ( in[3 * x] >> 3 );
				row[2 * x] = static_cast<uint8_t>( word );
				row[2 * x + 1] = static_cast<uint8_t>( word >> 8 );
				break;
			}
			default:
				std::memcpy( &row[3 * x], in + 3 * x, 3 );
				break;
		}
	}
	// The 1-bit row goes on to a whole 16-bit word, white.
	for( int x = page.Width; bits == 1 && inverted && x < ( page.Width + 15 ) / 16 * 16; x++ ) {
		row[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
	}
	return row;
}

// Keeps every band it gets and deletes the band bitmaps at the end.
class CBandCollector : public Image::IBitmapConstructionCallback {
public:
	struct CBand {
		Twk::CRect Rect;
		Win::HBITMAP Bitmap;
	};

	~CBandCollector() override
	{
		for( const CBand& band : bands ) {
			Win::DeleteObject( band.Bitmap );
		}
	}
	void OnBandReady( const Twk::CRect& rect, Win::HBITMAP bitmap ) override { bands.push_back( { rect, bitmap } ); }

	std::vector<CBand> bands;
};

// Deletes a bitmap at the end of a test.
class CBitmapHolder {
public:
	explicit CBitmapHolder( Win::HBITMAP bitmap ) : bitmap( bitmap ) {}
	~CBitmapHolder()
	{
		if( bitmap != nullptr ) {
			Win::DeleteObject( bitmap );
		}
	}
	CBitmapHolder( const CBitmapHolder& ) = delete;
	CBitmapHolder& operator=( const CBitmapHolder& ) = delete;
	Win::HBITMAP Get() const { return bitmap; }

private:
	Win::HBITMAP bitmap;
};

// A page of the colour type: text for black-white, tones for gray and RGB.
inline CPixels TestPage( Image::TImageColorType colorType, int width, int height, unsigned seed )
{
	if( colorType == Image::ICT_BlackWhite ) {
		CPixels page( width, height, colorType );
		std::mt19937 random( seed );
		// Runs of every length, some reaching either edge.
		for( int y = 0; y < height; y++ ) {
			bool black = random() % 2 == 0;
			for( int x = 0; x < width; ) {
				const int run = 1 + static_cast<int>( random() % 12 );
				std::fill( page.Row( y ) + x, page.Row( y ) + std::min( width, x + run ), black ? 1 : 0 );
				x += run;
				black = !black;
			}
		}
		page.XResolution = page.YResolution = 300;
		return page;
	}
	return FormatFixtures::TonePage( width, height, colorType, seed, 300 );
}

// A 300-dpi A4 page of the colour type.
inline CPixels A4Page( Image::TImageColorType colorType )
{
	if( colorType == Image::ICT_BlackWhite ) {
		return FormatFixtures::TextPage( 2480, 3508, 7 );
	}
	return FormatFixtures::TonePage( 2480, 3508, colorType, 7, 300 );
}

} // namespace BitmapFixtures
