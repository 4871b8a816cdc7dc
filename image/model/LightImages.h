// Read-only images without pixel storage of their own: blank images (one
// constant line, made by the factory and copied into filled images), proxy
// images over a caller's line source, and the gray image over a caller's
// buffer that the facade makes. Every GetImageWriter is the internal error.
#pragma once

#include "image/module/Image.h"

#include "framework/Containers.h"

#include <cstdint>
#include <mutex>

namespace Image {

class IImageLineSource;

// Size and info of the blank images.
class CBlankImageBase : public IImage {
public:
	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }

	int Width() const { return width; }
	int Height() const { return height; }

protected:
	// A copy of the info, its properties copied too; no size check.
	explicit CBlankImageBase( const IImageInfo* info );
	// A new info of that size, both axes at the resolution; the size must be at least 1.
	CBlankImageBase( int width, int height, int resolution );

	// Internal error unless 0 <= y < height.
	void CheckLine( int y ) const;

private:
	int width = 0;
	int height = 0;
	Twk::CPtr<IImageInfo> info;
};

// Every line all black ([0, width)) or all white (the terminator alone).
class CBlankRLEImage : public CBlankImageBase {
public:
	CBlankRLEImage( const IImageInfo* info, bool black );
	CBlankRLEImage( int width, int height, int resolution, bool black );

	TImageColorType GetColorType() const override { return ICT_BlackWhite; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	void PrepareForConcurrentReading() override {}

	// The proxy reader's line access.
	const CRleStroke* ReadLine( int y ) const;

private:
	CRleStroke line[2];

	void MakeLine( bool black );
};

// T = CGrayColor or CRGBColor: every row is one row of width copies of the
// colour, built on the first reader or preparation.
template<class T>
class CBlankRasterImage : public CBlankImageBase {
public:
	CBlankRasterImage( const IImageInfo* info, T color );
	CBlankRasterImage( int width, int height, int resolution, T color );

	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	void PrepareForConcurrentReading() override { BuildRow(); }

	T Color() const { return color; }
	const T* ReadLine( int y ) const;

private:
	T color;
	Twk::CArray<T> row;
	// Readers made on several threads at once build the row once.
	std::once_flag rowBuilt;

	void BuildRow();
};

extern template class CBlankRasterImage<CGrayColor>;
extern template class CBlankRasterImage<CRGBColor>;

// T = CRleStroke, CGrayColor or CRGBColor: line y is what the source answers
// for y, asked at every GetLine (no range check, no lock).
template<class T>
class CProxyImage : public IImage {
public:
	// Keeps the info itself, not a copy.
	CProxyImage( IImageInfo* info, IImageLineSource* source );

	Twk::CPtr<IImageInfo> GetImageInfo() const override { return info; }
	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	Twk::CPtr<IImageLineSource> source;
	Twk::CPtr<IImageInfo> info;
};

extern template class CProxyImage<CRleStroke>;
extern template class CProxyImage<CGrayColor>;
extern template class CProxyImage<CRGBColor>;

// A gray image over a caller's buffer: row y starts stride bytes after row
// y - 1. The buffer is not owned and must outlive the image.
class CGrayBufferedImage : public IImage {
public:
	CGrayBufferedImage( const CGrayColor* buffer, int width, int height, int stride, int resolution );

	Twk::CPtr<IImageInfo> GetImageInfo() const override { return info; }
	TImageColorType GetColorType() const override { return ICT_Gray; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

	// Internal error unless 0 <= y < height.
	const CGrayColor* ReadLine( int y ) const;

private:
	const CGrayColor* buffer;
	int width;
	int height;
	int stride;
	Twk::CPtr<IImageInfo> info;
};

} // namespace Image
