// The one factory of images, "Image.ImagesCreator": blank and filled images,
// cached images over fetchers, proxy images over line sources, memory images,
// raster images over a caller's buffer, and copies. Every subsystem, format
// module and transformer makes its images here; no side may exceed 32512.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

namespace Image {

class IImageInfo;

// The largest width and height of an image.
constexpr int MaxImageSide = 32512;

// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, whose second text is the limit as "%d x %d".
[[noreturn]] void RaiseImageTooBig();

// What a proxy image asks for its lines: the address of line y (the strokes of
// a run-length line, or a row of width pixels), valid at least until the next
// call. Supplied by the factory's caller.
class IImageLineSource : public virtual Twk::IObject {
public:
	virtual const void* GetLine( int y ) = 0;
};

// Operations come in pairs, one over an image info and one over a width, a
// height and a resolution for both axes; both forms refuse a side above
// MaxImageSide with ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG before any other check.
// The size forms also refuse a side below 1 and a resolution below -1.
class IImagesCreator : public virtual Twk::IObject {
public:
	// One line repeated: black-white from BlackWhite, gray from Gray, RGB from Rgb.
	virtual Twk::CPtr<IImage> CreateBlankImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType ) = 0;
	// A memory copy of the blank image of the same form.
	virtual Twk::CPtr<IImage> CreateFilledImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType,
		int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateFilledImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType, int rowAlignment ) = 0;
	// Lines fetched on demand, band by band, and given back under memory pressure.
	virtual Twk::CPtr<IImage> CreateCachedRLEImage( const IImageInfo* info, IRLEImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedGrayImage( const IImageInfo* info, IGrayImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedGrayImage( int width, int height, int resolution, IGrayImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRGBImage( const IImageInfo* info, IRGBImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRGBImage( int width, int height, int resolution, IRGBImageFetcher* fetcher ) = 0;
	// Lines asked one at a time from the source; the info form keeps the info itself.
	virtual Twk::CPtr<IImage> CreateProxyRLEImage( IImageInfo* info, IImageLineSource* source ) = 0;
	virtual Twk::CPtr<IImage> CreateProxyRLEImage( int width, int height, int resolution, IImageLineSource* source ) = 0;
	virtual Twk::CPtr<IImage> CreateProxyGrayImage( IImageInfo* info, IImageLineSource* source ) = 0;
	virtual Twk::CPtr<IImage> CreateProxyGrayImage( int width, int height, int resolution, IImageLineSource* source ) = 0;
	virtual Twk::CPtr<IImage> CreateProxyRGBImage( IImageInfo* info, IImageLineSource* source ) = 0;
	virtual Twk::CPtr<IImage> CreateProxyRGBImage( int width, int height, int resolution, IImageLineSource* source ) = 0;
	// Empty: a memory run-length image, or a gray or RGB image over a temporary file.
	virtual Twk::CPtr<IImage> CreateMemoryImage( int width, int height, int resolution, TImageColorType colorType, int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateMemoryImage( const IImageInfo* info, TImageColorType colorType, int rowAlignment ) = 0;
	// Copies every line; both images of one colour type and size, and distinct.
	virtual void CopyImageContent( IImage* source, IImage* destination ) = 0;
	virtual Twk::CPtr<IImage> CreateMemoryCopy( IImage* image, int rowAlignment ) = 0;
	// Gray or RGB rows, unpadded, in the caller's buffer of height x width
	// pixels (freed with Twk::Free when the image owns it) or, for a null
	// buffer, in a fresh one on the image heap. No size check.
	virtual Twk::CPtr<IImage> CreateHeapRasterImage( void* buffer, TImageColorType colorType, const IImageInfo* info, bool ownsBuffer ) = 0;
	virtual Twk::CPtr<IImage> CreateHeapRasterImage( void* buffer, int width, int height, int resolution, TImageColorType colorType,
		bool ownsBuffer ) = 0;
};

// The factory singleton, created by name.
Twk::CPtr<IImagesCreator> GetImagesCreator();

// An empty memory image of the info's size and resolutions.
inline Twk::CPtr<IImage> CreateMemoryImageFromInfo( const IImageInfo* info, TImageColorType colorType, int rowAlignment )
{
	return GetImagesCreator()->CreateMemoryImage( info, colorType, rowAlignment );
}

} // namespace Image
