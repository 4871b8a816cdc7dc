// Read-only black-white and gray images over lines kept in vectors, for the
// tests of the algorithms that walk images: tracking readers of the image
// holders, a count of line reads, and the lines still locked. Also a bitmap
// written into a memory run-length image.
#pragma once

#include "image/model/ImageHolders.h"
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRleImage.h"

#include "tests/contours/BitmapFixture.h"

#include <vector>

namespace TestSupport {

template<class T>
class CStoredImage : public Image::IImage {
public:
	CStoredImage( int width, std::vector<std::vector<T>> lines ) :
		readers( this ),
		info( new Image::CImageInfo( width, static_cast<int>( lines.size() ), 300, 300 ) ),
		lines( std::move( lines ) )
	{
	}

	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return info; }
	Image::TImageColorType GetColorType() const override { return Image::CLineTraits<T>::ColorType; }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { return readers.GetReader(); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "a stored test image is read-only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override { readers.Prepare( nullptr ); }

	// The holders' hooks.
	int Height() const { return static_cast<int>( lines.size() ); }
	const T* ReadLine( int y )
	{
		reads[y]++;
		return lines[y].data();
	}

	const std::vector<T>& Line( int y ) const { return lines[y]; }
	int Reads( int y ) const { return reads[y]; }
	bool IsLineLocked( int y ) const { return readers.IsLineLocked( y ); }
	bool HasLockedLines() const
	{
		for( int y = 0; y < Height(); y++ ) {
			if( IsLineLocked( y ) ) {
				return true;
			}
		}
		return false;
	}

private:
	Image::CImageReadersHolder<CStoredImage, T> readers;
	Twk::CPtr<Image::IImageInfo> info;
	std::vector<std::vector<T>> lines;
	std::vector<int> reads = std::vector<int>( lines.size(), 0 );
};

using CStoredBWImage = CStoredImage<Image::CRleStroke>;
using CStoredGrayImage = CStoredImage<Image::CGrayColor>;

// The black pixels of the bitmap as a black-white image.
inline Twk::CPtr<CStoredBWImage> StoredBWImage( const CBitmap& bitmap )
{
	std::vector<std::vector<Image::CRleStroke>> lines;
	for( int y = 0; y < bitmap.Height; y++ ) {
		lines.push_back( RleReference::Encode( RleReference::CBits( bitmap.Pixels.begin() + static_cast<ptrdiff_t>( y ) * bitmap.Width,
			bitmap.Pixels.begin() + static_cast<ptrdiff_t>( y + 1 ) * bitmap.Width ) ) );
	}
	return Twk::CPtr<CStoredBWImage>( new CStoredBWImage( bitmap.Width, std::move( lines ) ) );
}

// The black pixels of the bitmap written into a memory run-length image.
inline Twk::CPtr<Image::IImage> MemoryBWImage( const CBitmap& bitmap )
{
	const Twk::CPtr<Image::IImage> image( new Image::CMemoryRLEImage( bitmap.Width, bitmap.Height, 300 ) );
	const Twk::CPtr<Image::IRLEImageWriter> writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( int y = 0; y < bitmap.Height; y++ ) {
		const RleReference::CLine line = RleReference::Encode( RleReference::CBits(
			bitmap.Pixels.begin() + static_cast<ptrdiff_t>( y ) * bitmap.Width, bitmap.Pixels.begin() + static_cast<ptrdiff_t>( y + 1 ) * bitmap.Width ) );
		Image::CRleStroke* buffer = writer->GetLineBuffer( y );
		std::copy( line.begin(), line.end(), buffer );
		writer->CommitLine( y, buffer + line.size() );
		writer->ReleaseLine( y );
	}
	return image;
}

// A gray image whose pixel (x, y) is (x + 7 y) mod 256.
inline Twk::CPtr<CStoredGrayImage> StoredGrayImage( int width, int height )
{
	std::vector<std::vector<Image::CGrayColor>> lines( static_cast<size_t>( height ), std::vector<Image::CGrayColor>( static_cast<size_t>( width ) ) );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			lines[y][x] = static_cast<Image::CGrayColor>( ( x + 7 * y ) % 256 );
		}
	}
	return Twk::CPtr<CStoredGrayImage>( new CStoredGrayImage( width, std::move( lines ) ) );
}

} // namespace TestSupport
