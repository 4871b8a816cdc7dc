/*
 * Builds bitmap headers and uses them to make DIB sections. CreateBitmapInfo lays out the header
 * and its color table or masks in one block; CreateSection passes that block to GDI, and the two
 * public creators add their own checks and, for the filled one, the pixel copy. CreateSection
 * keeps its temporary handles in the owner classes, so a check that raises an error releases them
 * on the way out.
 */
#include "core/drennix/runtime/BitmapTools.h"

#include "framework/Errors.h"
#include "framework/Rational.h"

#include <algorithm>
#include <cstring>

namespace Drennix::BitmapTools {

namespace {

const Twk::rational inchesPerMeter( 3937, 100 );

bool IsBitCount( int bitCount )
{
	return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

int TableBytes( int bitCount )
{
	// A palette has one 4-byte entry per pixel value: 8 bytes at 1 bit, 1024 at 8 bits. At 16 bits
	// there are three masks, 12 bytes; at 24 and 32 bits nothing follows the header.
	if( bitCount <= 8 ) {
		return ( 1 << bitCount ) * static_cast<int>( sizeof( Win::RGBQUAD ) );
	}
	return bitCount == 16 ? 3 * static_cast<int>( sizeof( Win::DWORD ) ) : 0;
}

Win::HBITMAP CreateSection( const Twk::CSize& size, int bitCount, int xDpi, int yDpi, void** bits, bool bottomUp, bool inverted )
{
	TWK_ASSERT( IsBitCount( bitCount ) );
	CBitmapInfo info;
	CreateBitmapInfo( info, size, bitCount, PixelsPerMeter( xDpi ), PixelsPerMeter( yDpi ), bottomUp, inverted );
	CDCOwner dc( Win::CreateCompatibleDC( nullptr ) );
	if( dc.Get() == nullptr ) {
		Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
	}
	void* pixels = nullptr;
	CGdiObjectOwner section( Win::CreateDIBSection( dc.Get(), info.Ptr(), Win::DIB_RGB_COLORS, &pixels, nullptr, 0 ) );
	if( section.Get() == nullptr ) {
		Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
	}
	TWK_ASSERT( Win::GetObjectType( section.Get() ) == Win::OBJ_BITMAP );
	*bits = pixels;
	// Detach hands the bitmap to the caller; otherwise the owner's destructor would delete it on
	// return.
	return static_cast<Win::HBITMAP>( section.Detach() );
}

} // namespace

void CDCOwner::Reset()
{
	if( dc != nullptr ) {
		Win::DeleteDC( dc );
		dc = nullptr;
	}
}

Win::HGDIOBJ CGdiObjectOwner::Detach()
{
	Win::HGDIOBJ detached = object;
	object = nullptr;
	return detached;
}

void CGdiObjectOwner::Reset()
{
	if( object != nullptr ) {
		Win::DeleteObject( object );
		object = nullptr;
	}
}

int PixelsPerMeter( int dpi )
{
	// Exact in 64 bits (a 32-bit fraction would overflow above about 545,000
	// dpi); held within the header field's range.
	const int64_t product = static_cast<int64_t>( dpi ) * inchesPerMeter.Numerator();
	const int64_t denominator = inchesPerMeter.Denominator();
	// Division truncates towards zero, which is already the ceiling for negative values, so 1 is
	// added for a positive remainder alone: 96 dpi gives 377952 / 100 = 3779 with remainder 52, so
	// 3780; 300 dpi gives 11811 exactly.
	const int64_t ceiling = product / denominator + ( product % denominator > 0 ? 1 : 0 );
	return static_cast<int>( std::clamp<int64_t>( ceiling, INT32_MIN, INT32_MAX ) );
}

void CreateBitmapInfo( CBitmapInfo& info, const Twk::CSize& size, int bitCount, int xPixelsPerMeter, int yPixelsPerMeter,
	bool bottomUp, bool inverted )
{
	TWK_ASSERT( size.cx >= 1 && size.cy >= 1 );
	TWK_ASSERT( IsBitCount( bitCount ) );
	const int bytes = static_cast<int>( sizeof( Win::BITMAPINFOHEADER ) ) + TableBytes( bitCount );
	auto buffer = std::make_unique<uint32_t[]>( static_cast<size_t>( bytes + 3 ) / 4 );
	auto* block = reinterpret_cast<Win::BITMAPINFO*>( buffer.get() );
	Win::BITMAPINFOHEADER& header = block->bmiHeader;
	header.biSize = sizeof( Win::BITMAPINFOHEADER );
	header.biWidth = size.cx;
	// In a DIB header a negative height means that the top row comes first.
	header.biHeight = bottomUp ? size.cy : -size.cy;
	header.biPlanes = 1;
	header.biBitCount = static_cast<Win::WORD>( bitCount );
	header.biCompression = Win::BI_RGB;
	header.biSizeImage = 0;
	header.biXPelsPerMeter = xPixelsPerMeter;
	header.biYPelsPerMeter = yPixelsPerMeter;
	header.biClrUsed = 0;
	header.biClrImportant = 0;
	if( bitCount <= 8 ) {
		// Gray entries from white to black (black to white when inverted).
		const int last = ( 1 << bitCount ) - 1;
		Win::RGBQUAD* table = Win::ColorTable( block );
		for( int i = 0; i <= last; i++ ) {
			// At 4 bits the step is 255 / 15 = 17, so index 1 is 238, or 17 when inverted; the
			// ends are exactly 255 and 0.
			const auto level = static_cast<Win::BYTE>( inverted ? i * 255 / last : 255 - i * 255 / last );
			table[i] = Win::RGBQUAD{ level, level, level, 0 };
		}
	} else if( bitCount == 16 ) {
		const Win::DWORD masks[3] = { 0x7C00, 0x03E0, 0x001F };
		std::memcpy( Win::ColorTable( block ), masks, sizeof( masks ) );
	}
	// Set last, so info keeps its former block when a check above fails.
	info.buffer = std::move( buffer );
	info.size = bytes;
}

void GetBitmapInfoHeader( Win::BITMAPINFOHEADER& header, Win::HBITMAP bitmap )
{
	header = Win::BITMAPINFOHEADER{};
	// Without a buffer the call reports a size, which tells a plain bitmap from a DIB section; any
	// other size ends in the error below.
	const int size = Win::GetObjectW( bitmap, 0, nullptr );
	Win::BITMAP description{};
	if( size == static_cast<int>( sizeof( Win::BITMAP ) ) ) {
		TWK_ASSERT( Win::GetObjectW( bitmap, size, &description ) == size );
	} else if( size == static_cast<int>( sizeof( Win::DIBSECTION ) ) ) {
		Win::DIBSECTION section{};
		TWK_ASSERT( Win::GetObjectW( bitmap, size, &section ) == size );
		if( section.dsBmih.biSize == sizeof( Win::BITMAPINFOHEADER ) ) {
			header = section.dsBmih;
			return;
		}
		description = section.dsBm;
	} else {
		Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
	}
	header.biSize = sizeof( Win::BITMAPINFOHEADER );
	header.biWidth = description.bmWidth;
	header.biHeight = description.bmHeight;
	header.biPlanes = description.bmPlanes;
	header.biBitCount = description.bmBitsPixel;
}

Win::HBITMAP CreateDIBSection( const Twk::CSize& size, int bitCount, int xDpi, int yDpi, void** bits, bool bottomUp, bool inverted )
{
	TWK_ASSERT( bits != nullptr );
	return CreateSection( size, bitCount, xDpi, yDpi, bits, bottomUp, inverted );
}

Win::HBITMAP CreateFilledDIBSection( const Twk::CSize& size, int bitCount, int xDpi, int yDpi, const void* data, int bytesPerRow,
	bool bottomUp, bool inverted )
{
	// The checks precede the creation because the raw handle below has no owner to delete it if
	// one failed.
	TWK_ASSERT( bytesPerRow >= 0 && size.cy >= 1 );
	// The copy must stay inside the section.
	TWK_ASSERT( bytesPerRow <= Win::DibStride( size.cx, bitCount ) );
	const size_t bytes = static_cast<size_t>( bytesPerRow ) * static_cast<size_t>( size.cy );
	TWK_ASSERT( bytes == 0 || data != nullptr );
	void* pixels = nullptr;
	Win::HBITMAP bitmap = CreateSection( size, bitCount, xDpi, yDpi, &pixels, bottomUp, inverted );
	if( bytes > 0 ) {
		// One unbroken copy, so rows line up only if bytesPerRow equals the stride: 10 pixels at
		// 24 bits take 30 bytes but a 32-byte row. The first row of data is the bottom one when
		// bottomUp is set.
		std::memcpy( pixels, data, bytes );
	}
	return bitmap;
}

} // namespace Drennix::BitmapTools
