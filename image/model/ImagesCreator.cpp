/*
 * Turns a size or an image info, with a colour type, into a concrete image object, and copies
 * lines from one image to another. The creation methods, apart from the heap raster pair, first
 * pass CheckSize, directly or through the method they call, and then hand the rest to a Make
 * template. There the info or the three size numbers travel as one parameter pack, so a single
 * body serves both forms. Filled images are built from a blank image by CreateMemoryCopy, which
 * makes an empty memory image and then runs CopyImageContent. Nothing is kept between calls.
 */
#include "image/model/ImagesCreator.h"
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/LightImages.h"
#include "image/model/MappedRasterImage.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/MemoryRleImage.h"
#include "image/module/ErrorIds.h"
#include "image/module/Module.h"
#include "image/module/SourceCheck.h"

#include "framework/Factory.h"

#include <cstring>
#include <type_traits>

#define CREATOR_CHECK( condition ) IMAGE_SOURCE_CHECK( "ImagesCreator", condition )

namespace Image {

// The factory: no state, any thread at once.
class CImagesCreator : public IImagesCreator {
public:
	Twk::CPtr<IImage> CreateBlankImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType ) override;
	Twk::CPtr<IImage> CreateBlankImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType ) override;
	Twk::CPtr<IImage> CreateFilledImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType,
		int rowAlignment ) override;
	Twk::CPtr<IImage> CreateFilledImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType, int rowAlignment ) override;
	Twk::CPtr<IImage> CreateCachedRLEImage( const IImageInfo* info, IRLEImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateCachedGrayImage( const IImageInfo* info, IGrayImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateCachedGrayImage( int width, int height, int resolution, IGrayImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateCachedRGBImage( const IImageInfo* info, IRGBImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateCachedRGBImage( int width, int height, int resolution, IRGBImageFetcher* fetcher ) override;
	Twk::CPtr<IImage> CreateProxyRLEImage( IImageInfo* info, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateProxyRLEImage( int width, int height, int resolution, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateProxyGrayImage( IImageInfo* info, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateProxyGrayImage( int width, int height, int resolution, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateProxyRGBImage( IImageInfo* info, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateProxyRGBImage( int width, int height, int resolution, IImageLineSource* source ) override;
	Twk::CPtr<IImage> CreateMemoryImage( int width, int height, int resolution, TImageColorType colorType, int rowAlignment ) override;
	Twk::CPtr<IImage> CreateMemoryImage( const IImageInfo* info, TImageColorType colorType, int rowAlignment ) override;
	void CopyImageContent( IImage* source, IImage* destination ) override;
	Twk::CPtr<IImage> CreateMemoryCopy( IImage* image, int rowAlignment ) override;
	Twk::CPtr<IImage> CreateHeapRasterImage( void* buffer, TImageColorType colorType, const IImageInfo* info, bool ownsBuffer ) override;
	Twk::CPtr<IImage> CreateHeapRasterImage( void* buffer, int width, int height, int resolution, TImageColorType colorType,
		bool ownsBuffer ) override;
};

void RaiseImageTooBig()
{
	// The limit is named, not the size asked for.
	Twk::GenerateCheck( ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Twk::CUnicodeString(),
		Twk::CUnicodeString::Format( "%d x %d", MaxImageSide, MaxImageSide ), Twk::CUnicodeString() );
}

namespace {

// Must stand before TWK_REGISTER_SINGLETON below, which names it.
Twk::CSingletonHolder<CImagesCreator> creatorHolder;

// The first check of every size form.
void CheckSize( int width, int height, int resolution )
{
	CREATOR_CHECK( width >= 1 && height >= 1 );
	// Both 0 and -1 pass; -2 is the first value refused.
	CREATOR_CHECK( resolution >= -1 );
	// The limit itself is allowed: a side of 32512 passes, one of 32513 raises the error.
	if( width > MaxImageSide || height > MaxImageSide ) {
		RaiseImageTooBig();
	}
}

// The first check of every info form; sizes below 1 are left to the image.
void CheckSize( const IImageInfo* info )
{
	// Has to come first, because the next line already reads the info.
	CREATOR_CHECK( info != nullptr );
	if( info->GetWidth() > MaxImageSide || info->GetHeight() > MaxImageSide ) {
		RaiseImageTooBig();
	}
}

// Wraps a new object at once in the common interface pointer, so that every lambda branch below
// has the same return type whatever class it creates.
template<class TImage>
Twk::CPtr<IImage> Made( TImage* image )
{
	return Twk::CPtr<IImage>( image );
}

// The image of the colour type made by make( T ) for T = CRleStroke,
// CGrayColor or CRGBColor; internal error for another type.
template<class TMake>
Twk::CPtr<IImage> ByColorType( TImageColorType colorType, TMake&& make )
{
	// The object passed to make is only a type tag: the lambdas leave it unnamed and choose a
	// class from T at compile time. Hence make must compile for all three types, even for one its
	// caller has ruled out.
	switch( colorType ) {
		case ICT_BlackWhite:
			return make( CRleStroke{} );
		case ICT_Gray:
			return make( CGrayColor{} );
		case ICT_Color:
			return make( CRGBColor{} );
	}
	// Reached only by a value outside the three cases. No return follows, so this call must not
	// come back.
	Twk::GenerateInternalError( "ImagesCreator", __LINE__, "unknown colour type" );
}

// The form is either one info pointer or width, height and resolution; it expands into the leading
// constructor arguments, with the colour last.
Twk::CPtr<IImage> MakeBlank( const CBlankImageColor& color, TImageColorType colorType, const auto&... form )
{
	return ByColorType( colorType, [&]<class T>( T ) {
		if constexpr( std::is_same_v<T, CRleStroke> ) {
			// The constructor wants a flag for black, so the value is turned round: BlackWhite 0
			// passes true and gives a full black line, while 255, or any other non-zero value,
			// passes false and gives a line without strokes.
			return Made( new CBlankRLEImage( form..., color.BlackWhite == 0 ) );
		} else if constexpr( std::is_same_v<T, CGrayColor> ) {
			return Made( new CBlankRasterImage<CGrayColor>( form..., color.Gray ) );
		} else {
			return Made( new CBlankRasterImage<CRGBColor>( form..., color.Rgb ) );
		}
	} );
}

// The row alignment reaches only the gray and RGB images; the run-length image is made without it,
// so the value has no effect for black-white.
Twk::CPtr<IImage> MakeMemory( TImageColorType colorType, int rowAlignment, const auto&... form )
{
	return ByColorType( colorType, [&]<class T>( T ) {
		if constexpr( std::is_same_v<T, CRleStroke> ) {
			return Made( new CMemoryRLEImage( form... ) );
		} else {
			return Made( new CMappedRasterImage<T>( HeapFirstBands, form..., rowAlignment ) );
		}
	} );
}

Twk::CPtr<IImage> MakeHeapRaster( void* buffer, TImageColorType colorType, bool ownsBuffer, const auto&... form )
{
	// Must precede the dispatch: a black-white type would otherwise get the null pointer from the
	// branch below instead of an error.
	CREATOR_CHECK( colorType == ICT_Gray || colorType == ICT_Color );
	return ByColorType( colorType, [&]<class T>( T ) {
		if constexpr( std::is_same_v<T, CRleStroke> ) {
			// Not reached after the check above; it is here because ByColorType instantiates the
			// lambda for CRleStroke too.
			return Twk::CPtr<IImage>();
		} else {
			return Made( new CMemoryRasterImage<T>( buffer, form..., ownsBuffer ) );
		}
	} );
}

// Passes the caller's own info object on to the proxy, unlike the overload below, which makes a
// new one.
template<class T>
Twk::CPtr<IImage> MakeProxy( IImageLineSource* source, IImageInfo* info )
{
	CREATOR_CHECK( source != nullptr );
	return Made( new CProxyImage<T>( info, source ) );
}

template<class T>
Twk::CPtr<IImage> MakeProxy( IImageLineSource* source, int width, int height, int resolution )
{
	CREATOR_CHECK( source != nullptr );
	// The local pointer owns the new info while the proxy's constructor runs and takes it over.
	Twk::CPtr<IImageInfo> info( new CImageInfo( width, height, resolution, resolution ) );
	return Made( new CProxyImage<T>( info.Ptr(), source ) );
}

// TImage is named by the caller, since nothing in the arguments reveals it; the fetcher type is
// deduced. The fetcher goes last in the constructor, after the form.
template<class TImage, class TFetcher>
Twk::CPtr<IImage> MakeCached( TFetcher* fetcher, const auto&... form )
{
	CREATOR_CHECK( fetcher != nullptr );
	return Made( new TImage( form..., fetcher ) );
}

// Copies the lines with the source's reader and the destination's writer,
// each taken once.
void CopyRleLines( IImage* source, IImage* destination, int width, int height )
{
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( source );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( destination );
	// Counts the terminator as well: a line is accepted only if its terminator lies within this
	// many strokes.
	const int capacity = MaxRleLineWords( width );
	for( int y = 0; y < height; y++ ) {
		const CRleStroke* line = reader->GetLine( y );
		int words = 0;
		// The bound is tested before the stroke is read, so a line without a terminator is not
		// read past the capacity.
		while( words < capacity && !IsTerminator( line[words] ) ) {
			words++;
		}
		// Equality means that no terminator was found. The copy stops here, with the lines before
		// y already committed to the destination.
		CREATOR_CHECK( words < capacity );
		// Takes the terminator into the count. For one black run and a terminator the loop stops
		// at 1, so 2 strokes are requested, copied and committed.
		words++;
		CRleStroke* buffer = writer->GetLineBuffer( y, words );
		std::memcpy( buffer, line, sizeof( CRleStroke ) * static_cast<size_t>( words ) );
		// The writer is told where the line ends: one past the terminator just copied.
		writer->CommitLine( y, buffer + words );
		writer->ReleaseLine( y );
		reader->ReleaseLine( y );
	}
}

// Works row by row through a reader and a writer picked by the pixel type, so the two images may
// store and pad their rows differently.
template<class T>
void CopyRasterLines( IImage* source, IImage* destination, int width, int height )
{
	const Twk::CPtr<typename CLineTraits<T>::TReader> reader = GetTypedImageReader<T>( source );
	const Twk::CPtr<typename CLineTraits<T>::TWriter> writer = GetTypedImageWriter<T>( destination );
	for( int y = 0; y < height; y++ ) {
		const T* row = reader->GetLine( y );
		T* buffer = writer->GetLineBuffer( y );
		// Only the width pixels are copied, not any padding after them. Both rows are held until
		// this is done and released afterwards.
		std::memcpy( buffer, row, sizeof( T ) * static_cast<size_t>( width ) );
		writer->ReleaseLine( y );
		reader->ReleaseLine( y );
	}
}

} // namespace

TWK_REGISTER_SINGLETON( CImagesCreator, u"Image.ImagesCreator", creatorHolder );

// Looks the factory up by its registered name; the text must stay equal to the one in the
// registration above.
Twk::CPtr<IImagesCreator> GetImagesCreator()
{
	return CreateObject<IImagesCreator>( u"Image.ImagesCreator" );
}

// CImagesCreator

Twk::CPtr<IImage> CImagesCreator::CreateBlankImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType )
{
	// A null info stops here, before any colour type is looked at. This order, size first and then
	// the Make template, is the same in the methods below that call CheckSize.
	CheckSize( info );
	return MakeBlank( color, colorType, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateBlankImage( int width, int height, int resolution, const CBlankImageColor& color,
	TImageColorType colorType )
{
	CheckSize( width, height, resolution );
	return MakeBlank( color, colorType, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateFilledImage( const IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType,
	int rowAlignment )
{
	// The blank form does the size and colour type checks. It needs just one line in memory, so
	// the pixel storage is paid for only by the copy, after which the blank image is dropped.
	const Twk::CPtr<IImage> blank = CreateBlankImage( info, color, colorType );
	return CreateMemoryCopy( blank.Ptr(), rowAlignment );
}

Twk::CPtr<IImage> CImagesCreator::CreateFilledImage( int width, int height, int resolution, const CBlankImageColor& color,
	TImageColorType colorType, int rowAlignment )
{
	const Twk::CPtr<IImage> blank = CreateBlankImage( width, height, resolution, color, colorType );
	return CreateMemoryCopy( blank.Ptr(), rowAlignment );
}

// The cached methods differ only in the image class and the fetcher's interface. A bad size or a
// null info is reported before a null fetcher.
Twk::CPtr<IImage> CImagesCreator::CreateCachedRLEImage( const IImageInfo* info, IRLEImageFetcher* fetcher )
{
	CheckSize( info );
	return MakeCached<CCachedRLEImage>( fetcher, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher )
{
	CheckSize( width, height, resolution );
	return MakeCached<CCachedRLEImage>( fetcher, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateCachedGrayImage( const IImageInfo* info, IGrayImageFetcher* fetcher )
{
	CheckSize( info );
	return MakeCached<CCachedRasterImage<CGrayColor>>( fetcher, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateCachedGrayImage( int width, int height, int resolution, IGrayImageFetcher* fetcher )
{
	CheckSize( width, height, resolution );
	return MakeCached<CCachedRasterImage<CGrayColor>>( fetcher, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateCachedRGBImage( const IImageInfo* info, IRGBImageFetcher* fetcher )
{
	CheckSize( info );
	return MakeCached<CCachedRasterImage<CRGBColor>>( fetcher, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateCachedRGBImage( int width, int height, int resolution, IRGBImageFetcher* fetcher )
{
	CheckSize( width, height, resolution );
	return MakeCached<CCachedRasterImage<CRGBColor>>( fetcher, width, height, resolution );
}

// The info is not const here, unlike in the cached and memory forms, because the proxy holds on to
// that very object.
Twk::CPtr<IImage> CImagesCreator::CreateProxyRLEImage( IImageInfo* info, IImageLineSource* source )
{
	CheckSize( info );
	return MakeProxy<CRleStroke>( source, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateProxyRLEImage( int width, int height, int resolution, IImageLineSource* source )
{
	CheckSize( width, height, resolution );
	return MakeProxy<CRleStroke>( source, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateProxyGrayImage( IImageInfo* info, IImageLineSource* source )
{
	CheckSize( info );
	return MakeProxy<CGrayColor>( source, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateProxyGrayImage( int width, int height, int resolution, IImageLineSource* source )
{
	CheckSize( width, height, resolution );
	return MakeProxy<CGrayColor>( source, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateProxyRGBImage( IImageInfo* info, IImageLineSource* source )
{
	CheckSize( info );
	return MakeProxy<CRGBColor>( source, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateProxyRGBImage( int width, int height, int resolution, IImageLineSource* source )
{
	CheckSize( width, height, resolution );
	return MakeProxy<CRGBColor>( source, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateMemoryImage( int width, int height, int resolution, TImageColorType colorType, int rowAlignment )
{
	CheckSize( width, height, resolution );
	return MakeMemory( colorType, rowAlignment, width, height, resolution );
}

Twk::CPtr<IImage> CImagesCreator::CreateMemoryImage( const IImageInfo* info, TImageColorType colorType, int rowAlignment )
{
	CheckSize( info );
	return MakeMemory( colorType, rowAlignment, info );
}

// Copies lines only: neither resolution nor metadata is compared or carried over, so images of
// different resolutions are accepted.
void CImagesCreator::CopyImageContent( IImage* source, IImage* destination )
{
	CREATOR_CHECK( source != nullptr && destination != nullptr );
	// Compared as IObject pointers, that is, by object identity. A wrapper such as
	// CImageWithModifiedInfo is an object of its own and counts as distinct from the image inside
	// it.
	CREATOR_CHECK( static_cast<Twk::IObject*>( source ) != static_cast<Twk::IObject*>( destination ) );
	const TImageColorType colorType = source->GetColorType();
	// The reader and writer are both chosen from the source's type, so the destination has to
	// share it.
	CREATOR_CHECK( colorType == destination->GetColorType() );
	const Twk::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
	const Twk::CPtr<IImageInfo> destinationInfo = destination->GetImageInfo();
	const int width = sourceInfo->GetWidth();
	const int height = sourceInfo->GetHeight();
	// The loops take width and height from the source alone; a smaller destination would be
	// written past its rows or its last line.
	CREATOR_CHECK( width == destinationInfo->GetWidth() && height == destinationInfo->GetHeight() );
	switch( colorType ) {
		case ICT_BlackWhite:
			CopyRleLines( source, destination, width, height );
			return;
		case ICT_Gray:
			CopyRasterLines<CGrayColor>( source, destination, width, height );
			return;
		case ICT_Color:
			CopyRasterLines<CRGBColor>( source, destination, width, height );
			return;
	}
	// Each case above returns, so only an unknown colour type gets here.
	Twk::GenerateInternalError( "ImagesCreator", __LINE__, "unknown colour type" );
}

// The row alignment is that of the copy and need not match the source's.
Twk::CPtr<IImage> CImagesCreator::CreateMemoryCopy( IImage* image, int rowAlignment )
{
	CREATOR_CHECK( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The size limit applies to copies too: an image with a side of 40000, which the heap raster
	// methods do not refuse by size, raises the too-big error here.
	Twk::CPtr<IImage> copy = CreateMemoryImage( info.Ptr(), image->GetColorType(), rowAlignment );
	CopyImageContent( image, copy.Ptr() );
	return copy;
}

// Calls no CheckSize, so the info goes to the image's constructor as it is, even when null.
Twk::CPtr<IImage> CImagesCreator::CreateHeapRasterImage( void* buffer, TImageColorType colorType, const IImageInfo* info, bool ownsBuffer )
{
	return MakeHeapRaster( buffer, colorType, ownsBuffer, info );
}

Twk::CPtr<IImage> CImagesCreator::CreateHeapRasterImage( void* buffer, int width, int height, int resolution, TImageColorType colorType,
	bool ownsBuffer )
{
	// The three numbers must keep this order: they land between the buffer and the ownership flag
	// in the constructor, and the compiler would not notice two of them swapped.
	return MakeHeapRaster( buffer, colorType, ownsBuffer, width, height, resolution );
}

} // namespace Image
