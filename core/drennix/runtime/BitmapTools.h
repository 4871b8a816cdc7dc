// Windows bitmap tools of the core library: the BITMAPINFO block of a
// device-independent bitmap for a size, bit depth and resolution (gray
// palettes with index 0 white unless inverted), the header of a GDI bitmap,
// and DIB sections, empty or filled. Used by the image model's conversions to
// and from bitmaps and by the image-services facade's bitmap export.
#pragma once

#include "platform/windows/Gdi.h"

#include "framework/Geometry.h"

#include <memory>

namespace Drennix::BitmapTools {

// The caller's BITMAPINFO block: the 40-byte header and its table or masks.
class CBitmapInfo {
public:
	CBitmapInfo() = default;
	Win::BITMAPINFO* Ptr() { return reinterpret_cast<Win::BITMAPINFO*>( buffer.get() ); }
	const Win::BITMAPINFO* Ptr() const { return reinterpret_cast<const Win::BITMAPINFO*>( buffer.get() ); }
	// Bytes of the block.
	int Size() const { return size; }
	bool IsEmpty() const { return buffer == nullptr; }

private:
	friend void CreateBitmapInfo( CBitmapInfo&, const Twk::CSize&, int, int, int, bool, bool );
	std::unique_ptr<uint32_t[]> buffer;
	int size = 0;
};

// Deletes a device context when it goes.
class CDCOwner {
public:
	explicit CDCOwner( Win::HDC dc = nullptr ) : dc( dc ) {}
	~CDCOwner() { Reset(); }
	CDCOwner( const CDCOwner& ) = delete;
	CDCOwner& operator=( const CDCOwner& ) = delete;
	Win::HDC Get() const { return dc; }
	void Reset();

private:
	Win::HDC dc;
};

// Deletes a GDI object when it goes, unless it was detached.
class CGdiObjectOwner {
public:
	explicit CGdiObjectOwner( Win::HGDIOBJ object = nullptr ) : object( object ) {}
	~CGdiObjectOwner() { Reset(); }
	CGdiObjectOwner( const CGdiObjectOwner& ) = delete;
	CGdiObjectOwner& operator=( const CGdiObjectOwner& ) = delete;
	Win::HGDIOBJ Get() const { return object; }
	Win::HGDIOBJ Detach();
	void Reset();

private:
	Win::HGDIOBJ object;
};

// Pixels per metre of a resolution: ceil(dpi x 3937 / 100), exactly, held
// within 32 bits.
int PixelsPerMeter( int dpi );

// Sides at least 1; bit count 1, 4, 8, 16, 24 or 32 (internal errors otherwise).
void CreateBitmapInfo( CBitmapInfo& info, const Twk::CSize& size, int bitCount, int xPixelsPerMeter, int yPixelsPerMeter,
	bool bottomUp, bool inverted );
// The 40-byte header of a GDI bitmap; ERR_NO_GDI_RESOURCE when the handle is no bitmap.
void GetBitmapInfoHeader( Win::BITMAPINFOHEADER& header, Win::HBITMAP bitmap );
// A new, zero-filled DIB section (owned by the caller) and its pixels;
// ERR_NO_GDI_RESOURCE when it cannot be made.
Win::HBITMAP CreateDIBSection( const Twk::CSize& size, int bitCount, int xDpi, int yDpi, void** bits, bool bottomUp, bool inverted );
// The same, filled with bytesPerRow x height bytes of data laid out with the
// section's own rows; more bytes than the section holds is an internal error.
Win::HBITMAP CreateFilledDIBSection( const Twk::CSize& size, int bitCount, int xDpi, int yDpi, const void* data, int bytesPerRow,
	bool bottomUp, bool inverted );

} // namespace Drennix::BitmapTools
