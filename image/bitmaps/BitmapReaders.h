// Windows bitmaps to images: fetchers that read any GDI bitmap band by band
// through GetDIBits, about 260000 bytes a call, into cached images; 1-bit
// bitmaps become black-white images, every other bitmap an RGB image. The
// bitmap is not owned and must outlive the image, which may fetch a band
// again after the collector took it. The facade's bitmap import makes them.
#pragma once

#include "image/module/Image.h"

#include "core/drennix/runtime/BitmapTools.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class IImageInfo;

// Pixels per metre that the readers ask GetDIBits for: round(dpi x 10000 /
// 254), as floor((5000 x dpi + 63) / 127); 0 for 0 dpi. (Bitmaps made from
// images carry ceil(dpi x 3937 / 100) instead.)
int RequestPixelsPerMeter( int dpi );

// Internal error unless the header describes an uncompressed bitmap of one plane.
void CheckReadableBitmapHeader( const Win::BITMAPINFOHEADER& header );

// The state the two fetchers share: the bitmap, its row order and size, the
// request block of every GetDIBits call, the screen device context, the info
// of the image to make and the band buffer.
class CBitmapReaderBase {
public:
	// Resolutions at least 0 (internal error otherwise); a handle that is no
	// bitmap is ERR_NO_GDI_RESOURCE; a compressed or multi-plane bitmap is
	// an internal error. Nothing is allocated before these checks.
	CBitmapReaderBase( Win::HBITMAP bitmap, int xResolution, int yResolution );
	virtual ~CBitmapReaderBase();
	CBitmapReaderBase( const CBitmapReaderBase& ) = delete;
	CBitmapReaderBase& operator=( const CBitmapReaderBase& ) = delete;

	// Width, height and the caller's resolutions of the image to make.
	const Twk::CPtr<IImageInfo>& Info() const { return info; }
	bool IsBottomUp() const { return bottomUp; }
	int64_t RowBytes() const { return rowBytes; }
	int64_t Stride() const { return stride; }
	int BandRows() const { return bandRows; }
	// The block handed to GetDIBits, as the last call left it.
	const Win::BITMAPINFO* RequestInfo() const { return requestInfo.Ptr(); }

protected:
	// The request block: the bitmap's size, bitsPerPixel, the readers'
	// pixels per metre, top-down rows and the normal colour table.
	void PrepareBitmapInfo( int xResolution, int yResolution, int bitsPerPixel );
	// Rows of pixel data of rowBytes bytes; bands of about 260000 bytes.
	void SetRowBytes( int64_t bytes );
	// Fills the band buffer with the band of rows holding y, [first, end);
	// internal error for a row outside the bitmap, ERR_NO_GDI_RESOURCE when
	// GetDIBits gives fewer rows than asked.
	void ReadBand( int y, int& first, int& end );
	// Row i of the band read last.
	const uint8_t* BandRow( int i ) const { return bandBuffer.data() + stride * i; }

	int Width() const { return width; }

private:
	Win::HBITMAP bitmap;
	bool bottomUp = false;
	Drennix::BitmapTools::CBitmapInfo requestInfo;
	Twk::CPtr<IImageInfo> info;
	Win::HDC screenDC = nullptr;
	int width = 0;
	int height = 0;
	int64_t rowBytes = 0;
	int64_t stride = 0;
	Twk::CArray<uint8_t> bandBuffer;
	int bandRows = 1;
};

// Reads a bitmap of any depth as 24-bit RGB rows.
class CBitmapRGBReader : public CBitmapReaderBase, public IRGBImageFetcher {
public:
	CBitmapRGBReader( Win::HBITMAP bitmap, int xResolution, int yResolution );

	void Fetch( int y, IRGBImageWriter* writer ) override;
};

// Reads a 1-bit bitmap as run-length lines; whichever colour its table
// starts with, set bits come out black unless entry 0 is black.
class CBitmapRLEReader : public CBitmapReaderBase, public IRLEImageFetcher {
public:
	CBitmapRLEReader( Win::HBITMAP bitmap, int xResolution, int yResolution );

	void Fetch( int y, IRLEImageWriter* writer ) override;
};

// A cached image reading the bitmap lazily, made through the facade: a
// black-white one for a 1-bit bitmap, else an RGB one. The checks of the
// readers come first, before anything is allocated.
Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int xResolution, int yResolution );

} // namespace Image
