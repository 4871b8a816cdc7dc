// "Image.RgbColorMap": the palette of an indexed image, RGB entries with a
// size in use that may be smaller than the buffer; and "Image.RgbColorMask":
// the red, green and blue bit masks of 16- or 32-bit pixels, which converts
// rows of such pixels to RGB. Registered for the format modules, which make
// them by name.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IRGBColorMap : public virtual Twk::IObject {
public:
	virtual int GetSize() const = 0;
	// Size n (n >= 0): the buffer grows to n entries where it is shorter,
	// the new entries black; every entry from n on becomes white.
	virtual void SetSize( int n ) = 0;
	virtual int GetBufferSize() const = 0;
	// n at least the size: the buffer holds n + 1 entries, those from the
	// size on white.
	virtual void SetBufferSize( int n ) = 0;
	// Entry i and the entries after it, 0 <= i < buffer size.
	virtual CRGBColor* GetColors( int i ) = 0;
	// 0 <= i < size.
	virtual void SetColor( int i, const CRGBColor& color ) = 0;
	// Every entry below the size gray (and 0 or 255); true for size 0.
	virtual bool IsGray() const = 0;
	virtual bool IsBlackAndWhite() const = 0;
};

class CRGBColorMap : public IRGBColorMap {
public:
	int GetSize() const override;
	void SetSize( int n ) override;
	int GetBufferSize() const override;
	void SetBufferSize( int n ) override;
	CRGBColor* GetColors( int i ) override;
	void SetColor( int i, const CRGBColor& color ) override;
	bool IsGray() const override;
	bool IsBlackAndWhite() const override;
	// Version 1: entry count, count x (blue, green, red), size. The count is
	// bounded by the bytes left, the size must lie in 0..count (version 0
	// has none: the size is the count); a bad record raises ERR_BAD_ARCHIVE
	// and leaves the map as it was.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CArray<CRGBColor> buffer;
	int size = 0;
};

// The pixel kinds of a colour mask.
enum TRGBMaskPixelKind : int32_t {
	MPK_None = 0,
	MPK_16Bits = 1,
	MPK_32Bits = 2
};

class IRGBColorMask : public virtual Twk::IObject {
public:
	virtual int GetPixelKind() const = 0;
	virtual uint32_t GetRedMask() const = 0;
	virtual uint32_t GetGreenMask() const = 0;
	virtual uint32_t GetBlueMask() const = 0;
	// Stored as given.
	virtual void SetMasks( int pixelKind, uint32_t red, uint32_t green, uint32_t blue ) = 0;
	// Each channel: the run of set bits from the mask's lowest one, scaled to
	// 0..255 with a truncating division; bits above the run's end are
	// ignored. The pixel kind must be 2 (32 bits) or 1 (16 bits), and each
	// mask neither 0 nor all ones (internal errors).
	virtual void ConvertRow32( const uint32_t* pixels, CRGBColor* row, int count ) const = 0;
	virtual void ConvertRow16( const uint16_t* pixels, CRGBColor* row, int count ) const = 0;
};

class CRGBColorMask : public IRGBColorMask {
public:
	int GetPixelKind() const override { return pixelKind; }
	uint32_t GetRedMask() const override { return redMask; }
	uint32_t GetGreenMask() const override { return greenMask; }
	uint32_t GetBlueMask() const override { return blueMask; }
	void SetMasks( int pixelKind, uint32_t red, uint32_t green, uint32_t blue ) override;
	void ConvertRow32( const uint32_t* pixels, CRGBColor* row, int count ) const override;
	void ConvertRow16( const uint16_t* pixels, CRGBColor* row, int count ) const override;
	// Version 0: pixel kind (compact, 0..2, else ERR_BAD_ARCHIVE before the
	// masks are read), red, green, blue masks. Storing a pixel kind outside
	// 0..2 is the internal error.
	void Serialize( Twk::CArchive& archive ) override;

	// The lowest set bit of the mask and the largest value of the run of set
	// bits from it (internal error for 0 and for all 32 bits set).
	struct CChannel {
		int Shift = 0;
		uint32_t Maximum = 0;
	};
	static CChannel AnalyzeChannelMask( uint32_t mask );

private:
	int32_t pixelKind = MPK_None;
	uint32_t redMask = 0;
	uint32_t greenMask = 0;
	uint32_t blueMask = 0;

	template<class TPixel>
	void convertRow( const TPixel* pixels, CRGBColor* row, int count ) const;
};

} // namespace Image
