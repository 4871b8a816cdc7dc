// Heap raster images: every row of a gray or RGB image in one contiguous
// buffer, the image's own (from the image heap) or one the caller hands over.
// The image factory and the facade make them; their pixels are not accounted
// and never collected.
#pragma once

#include "image/model/ImageHolders.h"

#include <cstdint>

namespace Image {

// Bytes of a row of width pixels of pixelSize bytes taken up to a multiple of
// alignment (at least 1); internal error when it does not fit 32 bits.
int AlignedRowStride( int width, int pixelSize, int alignment );

// Size and info of the memory images. Width and height are at least 1.
class CMemoryImageBase : public IImage {
public:
	~CMemoryImageBase() override;

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	bool GetImageFlag() const override { return false; }

	int Width() const { return width; }
	int Height() const { return height; }

protected:
	// A new info of that size with the resolution on both axes.
	CMemoryImageBase( int width, int height, int resolution );
	// A copy of the info, its properties copied too.
	explicit CMemoryImageBase( const IImageInfo* info );

private:
	int width;
	int height;
	Twk::CPtr<IImageInfo> info;
};

// T = CGrayColor or CRGBColor. Row y starts at the first aligned byte of the
// buffer plus y x stride; the stride is the row's bytes taken up to a multiple
// of the alignment. Readers and the writer hand out the rows in place.
template<class T>
class CMemoryRasterImage : public CMemoryImageBase {
public:
	// A fresh buffer of height x stride + alignment bytes on the image heap,
	// so that rows start at multiples of the alignment.
	CMemoryRasterImage( const IImageInfo* info, int alignment );
	// The factory's forms, rows not padded (alignment 1). A null buffer gives
	// a fresh one that the image owns; a caller's buffer of at least height x
	// width pixels is used as it is, and freed by the image (with Twk::Free:
	// it must come from Twk::Allocate) only when ownsBuffer says so.
	CMemoryRasterImage( void* buffer, const IImageInfo* info, bool ownsBuffer );
	CMemoryRasterImage( void* buffer, int width, int height, int resolution, bool ownsBuffer );
	~CMemoryRasterImage() override;

	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	void PrepareForConcurrentReading() override;

	int Alignment() const { return alignment; }
	int Stride() const { return stride; }

	// The holders' line access (range-checked).
	const T* ReadLine( int y ) const { return Row( y ); }
	T* WriteLine( int y ) { return Row( y ); }

private:
	int alignment;
	int stride;
	int firstOffset = 0;
	uint8_t* buffer = nullptr;
	bool ownsBuffer = false;
	CImageReadersHolder<CMemoryRasterImage, T> readers;
	CRasterImageWriterHolder<CMemoryRasterImage, T> writers;

	void AttachBuffer( void* callerBuffer, bool owns );
	T* Row( int y ) const;
};

extern template class CMemoryRasterImage<CGrayColor>;
extern template class CMemoryRasterImage<CRGBColor>;

} // namespace Image
