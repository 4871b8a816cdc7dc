// The fast crop's small rasters: the image buffer its stages resample, filter
// and detect edges in, and the read-only gray image that wraps a buffer for
// the stages that read images (the transposition, the line finder).
#pragma once

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "core/drennix/geometry/FastArray.h"

#include <cstdint>

namespace Image::FastCrop {

struct CImageBuffer {
	// Stride x height bytes.
	Drennix::CFastArray<uint8_t, 1> Data;
	int32_t Width = 0;
	int32_t Height = 0;
	// 8 (gray) or 24 (blue, green, red).
	int32_t BitsPerPixel = 8;
	int32_t Stride = 0;

	// Stride x height zero bytes; internal error for a negative side, a
	// depth other than 8 or 24, a stride shorter than a row or a size past
	// 2^31 - 1 bytes.
	void Create( int width, int height, int bitsPerPixel, int stride );
	uint8_t* Row( int y ) { return Data.GetPtr() + static_cast<ptrdiff_t>( y ) * Stride; }
	const uint8_t* Row( int y ) const { return Data.GetPtr() + static_cast<ptrdiff_t>( y ) * Stride; }
};

// A read-only 8-bit gray image over a buffer whose bytes it takes over (the
// buffer is left empty): no resolution, metadata or properties, no writer.
class CBufferImageWrapper : public IImage, public IImageInfo {
public:
	// Internal error for a buffer that is not 8-bit.
	explicit CBufferImageWrapper( CImageBuffer& buffer );

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return ICT_Gray; }
	// A proxy reader whose rows are the buffer's rows.
	Twk::CPtr<IImageReader> GetImageReader() override;
	// Internal error: the wrapper cannot be written.
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}
	Twk::CFileMapping* GetFileMapping() const override { return nullptr; }

	int GetWidth() const override { return buffer.Width; }
	int GetHeight() const override { return buffer.Height; }
	int GetHorizontalResolution() const override { return 0; }
	int GetVerticalResolution() const override { return 0; }
	Twk::CPtr<IMetadata> GetMetadata() const override { return nullptr; }
	Twk::CPtr<IPropertySet> GetProperties() const override { return nullptr; }

	// Row y's bytes; internal error for a row outside the image (every row
	// of an empty one).
	const CGrayColor* ReadLine( int y ) const;
	const CImageBuffer& Buffer() const { return buffer; }

private:
	CImageBuffer buffer;
};

} // namespace Image::FastCrop
