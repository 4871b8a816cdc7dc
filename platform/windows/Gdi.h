// GDI bitmaps of the Windows-call layer: device contexts and bitmaps behind
// handles, the exact BITMAPINFOHEADER, BITMAP and DIBSECTION layouts, DIB
// sections with rows of whole 32-bit words, and GetDIBits. Used by the core
// library's bitmap tools and the image model's bitmap conversions.
#pragma once

#include "platform/windows/WinTypes.h"

namespace Win {

struct HDC__;
struct HBITMAP__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;
using HWND = void*;

struct BITMAPINFOHEADER {
	DWORD biSize;
	LONG biWidth;
	LONG biHeight;
	WORD biPlanes;
	WORD biBitCount;
	DWORD biCompression;
	DWORD biSizeImage;
	LONG biXPelsPerMeter;
	LONG biYPelsPerMeter;
	DWORD biClrUsed;
	DWORD biClrImportant;
};
static_assert( sizeof( BITMAPINFOHEADER ) == 40 );

struct RGBQUAD {
	BYTE rgbBlue;
	BYTE rgbGreen;
	BYTE rgbRed;
	BYTE rgbReserved;
};
static_assert( sizeof( RGBQUAD ) == 4 );

// The header followed by the colour table or masks; the table starts at
// offset biSize (use ColorTable to reach entries past the first).
struct BITMAPINFO {
	BITMAPINFOHEADER bmiHeader;
	RGBQUAD bmiColors[1];
};

struct BITMAP {
	LONG bmType;
	LONG bmWidth;
	LONG bmHeight;
	LONG bmWidthBytes;
	WORD bmPlanes;
	WORD bmBitsPixel;
	void* bmBits;
};
static_assert( sizeof( BITMAP ) == 32 );

struct DIBSECTION {
	BITMAP dsBm;
	BITMAPINFOHEADER dsBmih;
	DWORD dsBitfields[3];
	HANDLE dshSection;
	DWORD dsOffset;
};
static_assert( sizeof( DIBSECTION ) == 104 );

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_MEMDC = 10;

// The colour table (or the masks) of a BITMAPINFO block.
inline RGBQUAD* ColorTable( BITMAPINFO* info )
{
	return reinterpret_cast<RGBQUAD*>( reinterpret_cast<BYTE*>( info ) + info->bmiHeader.biSize );
}
inline const RGBQUAD* ColorTable( const BITMAPINFO* info )
{
	return reinterpret_cast<const RGBQUAD*>( reinterpret_cast<const BYTE*>( info ) + info->bmiHeader.biSize );
}

// Bytes of one DIB row: whole 32-bit words.
inline int64_t DibStride( int64_t width, int bitCount )
{
	return ( width * bitCount + 31 ) / 32 * 4;
}

// Device contexts: a memory context (device must be null) and the screen's.
HDC CreateCompatibleDC( HDC device );
BOOL DeleteDC( HDC dc );
HDC GetDC( HWND window );
int ReleaseDC( HWND window, HDC dc );

// A DIB section of 1, 4, 8, 16, 24 or 32 bits, BI_RGB (or BI_BITFIELDS for 16
// and 32 bits), zero-filled; the colour table is copied from the block
// (biClrUsed entries, or all of them when 0). Fails (null, last error set) for
// a bad block, a usage other than DIB_RGB_COLORS, a file mapping, or a
// section above 2^31 - 1 bytes (ERROR_NOT_ENOUGH_MEMORY).
HBITMAP CreateDIBSection( HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset );
// A device-dependent bitmap of 1 (0 black, 1 white), 16 (5-5-5), 24 or 32 bits
// per pixel with top-down rows of whole 16-bit words; bits may be null.
HBITMAP CreateBitmap( int width, int height, UINT planes, UINT bitCount, const void* bits );
// 32 (BITMAP) for a device-dependent bitmap, 104 (DIBSECTION) for a DIB
// section when the buffer holds one (32 and the BITMAP part otherwise); with a
// null buffer the size the object needs; 0 for a handle that is no bitmap.
int GetObjectW( HGDIOBJ object, int bufferSize, void* buffer );
// OBJ_BITMAP, OBJ_MEMDC, OBJ_DC, or 0 for an unknown handle.
DWORD GetObjectType( HGDIOBJ object );
BOOL DeleteObject( HGDIOBJ object );

// Copies scan lines of a bitmap into the caller's buffer in the format of the
// block (1, 4, 8, 16, 24 or 32 bits, BI_RGB; top-down when biHeight < 0).
// Scan lines count from the bottom of a bottom-up bitmap (and of a
// device-dependent one) and from the top of a top-down one. Tables: a source
// of the same bit count gives its indices and its colour table; 1 bit from any
// other source thresholds the luminance (table black, white); 16, 24 and 32
// bits convert any source; 4 and 8 bits from another bit count fail. With null
// bits only the header is filled (biSizeImage included). Returns the lines
// copied, 0 on failure.
int GetDIBits( HDC dc, HBITMAP bitmap, UINT startScan, UINT lineCount, void* bits, BITMAPINFO* info, UINT usage );

// The number of live GDI objects of the process.
int GetGdiObjectCount();

} // namespace Win
