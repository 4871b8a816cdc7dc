// The image-services facade: its singleton, the opening operations with the
// file wrapper that restores a caller's position, the creation operations
// over the factory and the image classes, and the forwards to the copies,
// conversions, region colours and image memory.
#include "image/module/ImageServices.h"

#include "image/bitmaps/BitmapConstructionCallback.h"
#include "image/bitmaps/BitmapFromImage.h"
#include "image/bitmaps/BitmapReaders.h"
#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/codec/ImageSerializationTools.h"
#include "image/document/ImageDocument.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/LightImages.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/RleImageData.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageMemory.h"
#include "image/module/MathEngineStorage.h"
#include "image/module/Module.h"
#include "image/module/ProcessingImageParams.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/services/ApplyImageModification.h"
#include "image/services/AuxiliaryImage.h"
#include "image/services/CopyImages.h"
#include "image/services/FacadeBitmaps.h"
#include "image/services/FacadeColors.h"
#include "image/services/FacadeDocuments.h"
#include "image/services/RegionColor.h"
#include "image/skew/SkewAnglesFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "platform/ml/MathEngine.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"

#include <string>
#include <typeinfo>

namespace Image {

namespace {

// The facade's own allocations: the runtime's heap, as the image heap does.
struct CFacadeHeap {
	// The facade object itself lives on the image heap, so Allocate and Free must keep naming the
	// same heap: a block from one heap given back to another would corrupt both.
	static void* Allocate( size_t size ) { return ImageHeap().Allocate( size ); }
	static void Free( void* block ) noexcept { ImageHeap().Free( block ); }
};

// A new stream handed out with the one reference its caller releases.
template<class T>
T* HandOut( T* stream )
{
	// The stream leaves as a raw pointer, so no smart pointer counts it on the way out. This
	// reference is the one that keeps it alive until the caller releases it.
	stream->AddRef();
	return stream;
}

// Being noreturn, it lets the openers use the format pointer after their null test without a
// further branch. GenerateCheck must therefore leave by an exception.
[[noreturn]] void RaiseUnrecognized( const Twk::CUnicodeString& fileName )
{
	Twk::GenerateCheck( ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, fileName );
}

// Size check of the info and cached-image slots.
void CheckImageSize( int width, int height )
{
	// Each side is compared on its own, not the area, and a side of exactly MaxImageSide passes.
	// One side over the limit is enough to raise.
	if( width > MaxImageSide || height > MaxImageSide ) {
		RaiseImageTooBig();
	}
}

void CheckImageSize( const IImageInfo* info )
{
	TWK_ASSERT( info != nullptr );
	CheckImageSize( info->GetWidth(), info->GetHeight() );
}

// A cached image made after the size check of the facade's cached slots.
template<class TCached, class TFetcher>
Twk::CPtr<IImage> Cached( IImageInfo* info, TFetcher* fetcher )
{
	// The check runs before the image is allocated, so an oversized request fails without creating
	// anything. A null info is caught by the assertion inside the check, before its sizes are
	// read.
	CheckImageSize( info );
	return Twk::CPtr<IImage>( new TCached( info, fetcher ) );
}

// Taken when the caller gives bare sizes instead of an info. TCached is named by the slot and
// TFetcher is deduced from the argument, so a fetcher that does not fit the pixel type fails to
// compile in the constructor call.
template<class TCached, class TFetcher>
Twk::CPtr<IImage> Cached( int width, int height, int resolution, TFetcher* fetcher )
{
	CheckImageSize( width, height );
	return Twk::CPtr<IImage>( new TCached( width, height, resolution, fetcher ) );
}

// Holds no fields: each slot checks its arguments where needed and passes the work on. Several
// slots share their name with a function of namespace Image, and the member name hides that
// function inside the class. Such forwards must therefore be written with Image:: in front;
// without it LoadDocumentImage( path ), for one, would call itself without end. The using
// declarations settle which operator new and delete apply, should the interface bring its own.
class CImageServices : public IImageServices, public Twk::CAllocatedOn<CFacadeHeap> {
public:
	using Twk::CAllocatedOn<CFacadeHeap>::operator new;
	using Twk::CAllocatedOn<CFacadeHeap>::operator delete;

	IFileFormats* GetFileFormats() override;
	Twk::CPtr<IImageFile> OpenImageFile( IBaseFileOpener* opener, TImageFileFormat format ) override;
	Twk::CPtr<IImageFile> OpenImageFile( const Twk::CUnicodeString& fileName, const void* options ) override;
	Twk::CPtr<IBaseFileOpener> CreateFileOpener( const Twk::CUnicodeString& fileName ) override;
	TImageFileFormat DetermineImageFileFormat( Twk::CBaseFile* file ) const override;
	TImageFileFormat DetermineImageFileFormat( const Twk::CUnicodeString& fileName ) override;

	Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int xResolution, int yResolution, IMetadata* metadata,
		IPropertySet* properties ) override;
	Twk::CPtr<IImage> CreateCachedRGBImage( IImageInfo* info, IRGBImageFetcher* fetcher ) override
	{
		return Cached<CCachedRasterImage<CRGBColor>>( info, fetcher );
	}
	Twk::CPtr<IImage> CreateCachedRGBImage( int width, int height, int resolution, IRGBImageFetcher* fetcher ) override
	{
		return Cached<CCachedRasterImage<CRGBColor>>( width, height, resolution, fetcher );
	}
	Twk::CPtr<IImage> CreateCachedGrayImage( IImageInfo* info, IGrayImageFetcher* fetcher ) override
	{
		return Cached<CCachedRasterImage<CGrayColor>>( info, fetcher );
	}
	Twk::CPtr<IImage> CreateCachedGrayImage( int width, int height, int resolution, IGrayImageFetcher* fetcher ) override
	{
		return Cached<CCachedRasterImage<CGrayColor>>( width, height, resolution, fetcher );
	}
	Twk::CPtr<IImage> CreateCachedRLEImage( IImageInfo* info, IRLEImageFetcher* fetcher ) override
	{
		return Cached<CCachedRLEImage>( info, fetcher );
	}
	Twk::CPtr<IImage> CreateCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher ) override
	{
		return Cached<CCachedRLEImage>( width, height, resolution, fetcher );
	}
	Twk::CPtr<IImage> CreateRGBMemoryImage( IImageInfo* info, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateMemoryImage( info, ICT_Color, rowAlignment );
	}
	Twk::CPtr<IImage> CreateRGBMemoryImage( int width, int height, int resolution, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateMemoryImage( width, height, resolution, ICT_Color, rowAlignment );
	}
	Twk::CPtr<IImage> CreateGrayMemoryImage( IImageInfo* info, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateMemoryImage( info, ICT_Gray, rowAlignment );
	}
	Twk::CPtr<IImage> CreateGrayMemoryImage( int width, int height, int resolution, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateMemoryImage( width, height, resolution, ICT_Gray, rowAlignment );
	}
	Twk::CPtr<IImage> CreateBWMemoryImage( IImageInfo* info ) override
	{
		// Black-white slots take no row alignment from the caller, unlike the gray and colour
		// ones; both overloads pass a fixed 4 so that their images are laid out alike.
		return GetImagesCreator()->CreateMemoryImage( info, ICT_BlackWhite, 4 );
	}
	Twk::CPtr<IImage> CreateBWMemoryImage( int width, int height, int resolution ) override
	{
		return GetImagesCreator()->CreateMemoryImage( width, height, resolution, ICT_BlackWhite, 4 );
	}
	Twk::CPtr<IImage> CreateMemoryImage( IImage* image, int rowAlignment ) override
	{
		return CreateMemoryImageCopy( image, rowAlignment );
	}
	Twk::CPtr<IImage> CreateMemoryImage( IImageInfo* info, TImageColorType colorType, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateMemoryImage( info, colorType, rowAlignment );
	}
	Twk::CPtr<IImage> CreateFilledImage( IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType,
		int rowAlignment ) override
	{
		return GetImagesCreator()->CreateFilledImage( info, color, colorType, rowAlignment );
	}
	Twk::CPtr<IImage> CreateFilledImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType, int rowAlignment ) override
	{
		return GetImagesCreator()->CreateFilledImage( width, height, resolution, color, colorType, rowAlignment );
	}
	Twk::CPtr<IImage> CreateGrayBufferedImage( const uint8_t* buffer, int width, int height, int rowStep, int resolution ) override
	{
		return Twk::CPtr<IImage>( new CGrayBufferedImage( buffer, width, height, rowStep, resolution ) );
	}

	void CopyImageContent( IImage* source, IImage* destination ) override
	{
		GetImagesCreator()->CopyImageContent( source, destination );
	}
	void CopyImageFragment( IImage* source, IImage* destination, const Twk::CPoint& offset, IRegion* region ) override
	{
		Image::CopyImageFragment( source, destination, offset, region );
	}
	Twk::CPtr<IImage> CreateImageWithModifiedInfo( IImage* image, IImageInfo* info ) override
	{
		return Image::CreateImageWithModifiedInfo( image, info );
	}

	Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int xResolution, int yResolution ) override
	{
		return Image::CreateImageFromBitmap( bitmap, xResolution, yResolution );
	}
	Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int resolution ) override
	{
		return Image::CreateImageFromBitmap( bitmap, resolution, resolution );
	}
	Twk::CPtr<IImage> CreateImageFromDIB( Win::HGLOBAL dib, int xResolution, int yResolution ) override
	{
		TWK_ASSERT( xResolution >= 0 && yResolution >= 0 );
		// The two DIB slots differ in more than the number of resolutions: this one passes false
		// as the last argument and the single-resolution one passes true. Calling this slot with
		// the same value twice is thus not the same as calling the other.
		return CreateImageFromGlobalDIB( GetFileFormats(), dib, xResolution, yResolution, false );
	}
	Twk::CPtr<IImage> CreateImageFromDIB( Win::HGLOBAL dib, int resolution ) override
	{
		TWK_ASSERT( resolution >= 0 );
		return CreateImageFromGlobalDIB( GetFileFormats(), dib, resolution, resolution, true );
	}

	int GetDocumentFileType( const Twk::CUnicodeString& path ) override { return Image::GetDocumentFileType( GetFileFormats(), path ); }
	Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& path, int flags ) override
	{
		return Image::OpenImageDocument( path, flags );
	}
	// Accepts a document folder only. The overload with flags also takes a legacy file and
	// converts it, so the two are not interchangeable for a path of unknown kind.
	Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& folder ) override { return OpenImageDocumentFolder( folder ); }
	Twk::CPtr<IImageDocument> CreateImageDocument( IImage* pageImage, IImage* blackWhiteImage, ICreateDocumentMode* mode,
		const Twk::CUnicodeString& folder, ICoordinatesConverter* converter ) override
	{
		// This overload insists on the companion. A page without one belongs to the overload
		// below, which passes null and so skips the comparison of colour types, sizes and
		// resolutions.
		TWK_ASSERT( pageImage != nullptr && blackWhiteImage != nullptr );
		return Image::CreateImageDocument( pageImage, blackWhiteImage, mode, folder, converter );
	}
	Twk::CPtr<IImageDocument> CreateImageDocument( IImage* image, ICreateDocumentMode* mode, const Twk::CUnicodeString& folder,
		ICoordinatesConverter* converter ) override
	{
		return Image::CreateImageDocument( image, nullptr, mode, folder, converter );
	}
	Twk::CPtr<IImageDocument> CreateImageDocumentForRect( IImageDocument* source, IRegion* region, ICreateDocumentMode* mode, int flags,
		const Twk::CUnicodeString& folder ) override
	{
		return Image::CreateImageDocumentForRect( source, region, mode, flags, folder );
	}
	void SerializeImageDocument( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document ) override
	{
		Image::SerializeImageDocument( archive, document, false );
	}
	void SerializeImageDocumentShared( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document ) override
	{
		Image::SerializeImageDocument( archive, document, true );
	}
	Twk::CPtr<IImage> LoadDocumentImage( const Twk::CUnicodeString& path ) override { return Image::LoadDocumentImage( path ); }
	Twk::CPtr<IImage> LoadDocumentPreview( const Twk::CUnicodeString& path ) override { return Image::LoadDocumentPreview( path ); }
	Twk::CPtr<IAuxiliaryImage> CreateAuxiliaryImage( IImage* image, uint32_t mode, const CBlankImageColor& fill ) override
	{
		return Twk::CPtr<IAuxiliaryImage>( new CAuxiliaryImage( image, mode, fill ) );
	}
	// The facade never shares a file mapping.
	void StoreImage( Twk::CArchive& archive, IImage* image, uint32_t compressionMode ) override
	{
		// The direction of the archive is asserted in each of the four image and region slots,
		// because each does one direction only. SerializeImageDocument differs: it asks the
		// archive and stores or loads accordingly.
		TWK_ASSERT( image != nullptr && archive.IsStoring() );
		GetImageSerializationTools()->StoreImage( image, archive, compressionMode, false );
	}
	Twk::CPtr<IImage> LoadImage( Twk::CArchive& archive ) override
	{
		TWK_ASSERT( archive.IsLoading() );
		return GetImageSerializationTools()->LoadImage( archive );
	}
	void StoreRegion( Twk::CArchive& archive, IRegion* region ) override
	{
		TWK_ASSERT( archive.IsStoring() );
		GetImageSerializationTools()->StoreRegion( region, archive );
	}
	Twk::CPtr<IRegion> LoadRegion( Twk::CArchive& archive ) override
	{
		TWK_ASSERT( archive.IsLoading() );
		return GetImageSerializationTools()->LoadRegion( archive );
	}

	Twk::CPtr<IImage> CreateImageFromRegion( IRegion* region, Twk::CSize size, int resolution ) override
	{
		TWK_ASSERT( region != nullptr );
		Twk::CPtr<IImage> image;
		CreateBWImageFromRegion( image, region, size, resolution );
		return image;
	}
	Twk::CPtr<IRegion> CreateRegionFromImage( IImage* image ) override
	{
		Twk::CPtr<IRegion> region;
		CreateRegionFromBWImage( region, image );
		return region;
	}
	Twk::CPtr<IImage> ApplyImageModification( IImage* image, IImage* blackWhiteImage, IImageModification* modification, int flags ) override
	{
		Twk::CPtr<IImage> result;
		Twk::CPtr<ICoordinatesConverter> converter;
		// Resolves to the six-argument member below, not to the namespace function. The converter
		// it yields is dropped when this call returns, so a caller who has to map coordinates
		// between the two images needs the longer overload.
		ApplyImageModification( image, blackWhiteImage, modification, flags, result, converter );
		return result;
	}
	void ApplyImageModification( IImage* image, IImage* blackWhiteImage, IImageModification* modification, int flags,
		Twk::CPtr<IImage>& result, Twk::CPtr<ICoordinatesConverter>& converter ) override
	{
		// The namespace function fills a pointer to the compound interface, and a reference to
		// that cannot bind to the caller's pointer to the base interface. The local bridges the
		// two types, and the caller's converter changes only after the work has succeeded.
		Twk::CPtr<ICompoundCoordinatesConverter> chain;
		Image::ApplyImageModification( image, blackWhiteImage, modification, flags, result, chain );
		converter = chain;
	}

	Win::HBITMAP CreateBitmap( IImage* image, IImage* blackWhiteImage, IImageModification* modification, uint32_t options,
		IBitmapConstructionCallback* callback ) override
	{
		// The modification and the companion image are used up in this step; what follows sees one
		// finished source image. The local keeps that image alive while its raw pointer is used
		// below.
		const Twk::CPtr<IImage> source = GetBitmapSourceImage( image, blackWhiteImage, modification, options );
		Twk::CPtr<IBitmapConstructionCallback> wrapper;
		if( callback != nullptr ) {
			// The wrapper is made only for a real callback, so that a null one stays null further
			// down. The counted local holds it until the bitmap has been filled.
			wrapper = new CBitmapConstructionCallbackWrapper( callback );
		}
		// The CBO_ option bits are not BCF_ flags and must be translated one by one. CBO_Rgb16
		// becomes BCF_Rgb16, and CBO_BandMode becomes the bool that FillBitmapEx turns into
		// BCF_BandMode; other bits of options have their effect in GetBitmapSourceImage or not at
		// all.
		return FillBitmapEx( source.Ptr(), ( options & CBO_Rgb16 ) != 0 ? BCF_Rgb16 : 0, ( options & CBO_BandMode ) != 0, wrapper.Ptr() );
	}
	int GetBitmapDataSize( IImage* image, bool rgb16 ) override
	{
		TWK_ASSERT( image != nullptr );
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		// The size follows from the bit depth and the image's width and height, so no bitmap has
		// to be created to learn it. It describes the image as it stands; the overload below takes
		// a modification into account.
		return GetBitmapByteCount( GetBitmapBitsPerPixel( image, rgb16 ), info->GetWidth(), info->GetHeight() );
	}
	int GetBitmapDataSize( IImage* image, IImageModification* modification, uint32_t options ) override
	{
		return PredictBitmapDataSize( image, modification, options );
	}
	Win::HBITMAP FillBitmap( IImage* image, uint32_t flags, IBitmapConstructionCallback* callback ) override
	{
		return CreateBitmapFromImage( image, flags, callback );
	}
	Win::HBITMAP FillBitmapEx( IImage* image, uint8_t flags, bool bandMode, IBitmapConstructionCallback* callback ) override
	{
		// The band flag is added after the narrow flags have widened to int, so it is kept even if
		// it lies above the low eight bits.
		return FillBitmap( image, bandMode ? flags | BCF_BandMode : flags, callback );
	}

	void FindTextColor( IPageImages* page, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors ) override
	{
		Image::FindTextColor( page, regions, colors );
	}
	void FindTextColor( IImageDocument* document, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors ) override
	{
		Image::FindTextColor( document, regions, colors );
	}
	void FindBackgroundColor( IPageImages* page, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors,
		bool option ) override
	{
		// The option arrives as the strict parameter of the namespace function, and the document
		// overload below passes it the same way.
		Image::FindBackgroundColor( page, regions, colors, option );
	}
	void FindBackgroundColor( IImageDocument* document, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors,
		bool option ) override
	{
		Image::FindBackgroundColor( document, regions, colors, option );
	}
	void FindBlobColor( IImage* grayImage, IImage* blackWhiteImage, const Twk::CArray<Twk::CPtr<IRegion>>& blobs,
		Twk::CArray<CBlankImageColor>& colors ) override
	{
		Image::FindBlobColor( grayImage, blackWhiteImage, blobs, colors );
	}
	CBlankImageColor GetRegionColor( IImage* image, bool allRows, IRegion* region ) override
	{
		return Image::GetRegionColor( image, allRows, region );
	}

	Twk::CPtr<ISkewAngles> FindSkewAngles( IImage* image, IImage* blackWhiteImage, uint32_t finderFlags, IDetectedObjects* detectedObjects ) override
	{
		// The finder is asked for by its registered name, so the class that answers is settled by
		// the registration and not here. The result comes back through the first argument, which
		// is why an empty pointer is prepared for it.
		const Twk::CPtr<ISkewAnglesFinder> finder = CreateObject<ISkewAnglesFinder>( u"Image.SkewAnglesFinder" );
		Twk::CPtr<ISkewAngles> angles;
		finder->FindSkewAngles( angles, image, blackWhiteImage, finderFlags, detectedObjects, -1 );
		return angles;
	}
	GetProcessingImageParams::CResult GetProcessingImageParams( IImageInfo* info, uint32_t options, int xResolution, int yResolution,
		Twk::CSize pageSizeMm ) override
	{
		TWK_ASSERT( info != nullptr );
		// The parameters are computed from a reference, so the null test has to come before the
		// info is dereferenced here.
		return FindProcessingImageParams( *info, options, xResolution, yResolution, pageSizeMm );
	}

	// These four slots go straight to static functions of GarbageCollector. The limit and the
	// usage therefore belong to the process and not to this object, and a limit set here holds for
	// every other user of the collector too.
	int64_t GetMemoryLimit() override { return GarbageCollector::GetMemoryLimit(); }
	void SetMemoryLimit( int64_t bytes ) override { GarbageCollector::SetMemoryLimit( bytes ); }
	int64_t GetUsedMemory() override { return GarbageCollector::GetUsedMemory(); }
	void FreeMemoryDownTo( int64_t bytes ) override { GarbageCollector::FreeMemoryDownTo( bytes ); }

	Twk::CPtr<IImage> CreateGrayHeapImage( IImageInfo* info, int rowAlignment ) override
	{
		// Constructs the memory image directly, while CreateGrayMemoryImage asks the images
		// creator. Whatever the creator decides about where an image is kept has no say in this
		// slot.
		return Twk::CPtr<IImage>( new CMemoryRasterImage<CGrayColor>( info, rowAlignment ) );
	}
	bool IsResolutionOutOfRange( int dpi ) override { return Image::IsResolutionOutOfRange( dpi ); }

	CWriteImageStream* CreateDiffPredictorWriteStream( CWriteImageStream* target, uint32_t rowLength, uint32_t channels ) override
	{
		// The predictor stream takes signed ints. Without this bound a row length of 2147483648
		// would turn negative in the cast below.
		TWK_ASSERT( rowLength <= INT32_MAX && channels <= INT32_MAX );
		return HandOut( new CDiffPredictorWriteStream( target, static_cast<int>( rowLength ), static_cast<int>( channels ) ) );
	}
	CWriteImageStream* CreateWriteStreamWithCodec( CWriteImageStream* target, ISimpleCodecCreator* codec ) override
	{
		return HandOut( new CWriteStreamWithSimpleCodec( target, codec ) );
	}

	Twk::CPtr<IImage> CreateBlankImage( IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType ) override
	{
		return GetImagesCreator()->CreateBlankImage( info, color, colorType );
	}
	Twk::CPtr<IImage> CreateBlankImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType ) override
	{
		return GetImagesCreator()->CreateBlankImage( width, height, resolution, color, colorType );
	}
	Twk::CPtr<IImage> CreateBlankRGBImage( IImageInfo* info, const CRGBColor& color ) override
	{
		// The typed blank slots convert their colour to CBlankImageColor and add the matching
		// colour type, then use the general CreateBlankImage members above. A change in those two
		// members thus reaches all six typed slots.
		return CreateBlankImage( info, BlankImageColorFromRgb( color.Red, color.Green, color.Blue ), ICT_Color );
	}
	Twk::CPtr<IImage> CreateBlankRGBImage( int width, int height, int resolution, const CRGBColor& color ) override
	{
		return CreateBlankImage( width, height, resolution, BlankImageColorFromRgb( color.Red, color.Green, color.Blue ), ICT_Color );
	}
	Twk::CPtr<IImage> CreateBlankGrayImage( IImageInfo* info, CGrayColor color ) override
	{
		return CreateBlankImage( info, BlankImageColorFromGray( color ), ICT_Gray );
	}
	Twk::CPtr<IImage> CreateBlankGrayImage( int width, int height, int resolution, CGrayColor color ) override
	{
		return CreateBlankImage( width, height, resolution, BlankImageColorFromGray( color ), ICT_Gray );
	}
	Twk::CPtr<IImage> CreateBlankBWImage( IImageInfo* info, int white ) override
	{
		// The cast keeps the bit pattern, so 0 and 1 arrive unchanged while a negative value such
		// as -1 arrives as 4294967295.
		return CreateBlankImage( info, BlankImageColorFromBlackWhite( static_cast<uint32_t>( white ) ), ICT_BlackWhite );
	}
	Twk::CPtr<IImage> CreateBlankBWImage( int width, int height, int resolution, int white ) override
	{
		return CreateBlankImage( width, height, resolution, BlankImageColorFromBlackWhite( static_cast<uint32_t>( white ) ), ICT_BlackWhite );
	}

	int GetImageOrientation( IImage* image ) override { return ReadImageOrientation( image ); }
	Twk::CPtr<::CRLEImageData> CreateRLEImageData( IImage* image ) override
	{
		// The leading colons name the global CRLEImageData, not one in namespace Image. The block
		// is filled through the first argument, so it starts out empty.
		Twk::CPtr<::CRLEImageData> block;
		Image::CreateRLEImageData( block, image );
		return block;
	}
	Twk::CPtr<IImage> CreateImageFromRLEData( const Twk::CPtr<::CRLEImageData>& block, int resolution ) override
	{
		Twk::CPtr<IImage> image;
		CreateBWImageFromRLEImageData( image, block, resolution );
		return image;
	}
	bool IsCachedImage( IImage* image ) override;
	int64_t InvokeCnnMathEngineOperation() override;
	void* AllocateImageMemory( int size ) override;
};

Twk::CSingletonHolder<CImageServices> servicesHolder;

} // namespace

// Ties the holder to the name under which GetImageServices looks the facade up. The two strings
// must stay equal, or the lookup no longer finds this class.
TWK_REGISTER_SINGLETON( CImageServices, u"Image.ImageServices", servicesHolder );

Twk::CPtr<IImageServices> GetImageServices()
{
	return CreateObject<IImageServices>( u"Image.ImageServices" );
}

// Stands between the two parts of the unnamed namespace because it has external linkage: other
// code can call it without going through the facade, and the facade's own CreateMemoryImage slot
// uses it as well.
Twk::CPtr<IImage> CreateMemoryImageCopy( IImage* image, int rowAlignment )
{
	return GetImagesCreator()->CreateMemoryCopy( image, rowAlignment );
}

namespace {

IFileFormats* CImageServices::GetFileFormats()
{
	const Twk::CPtr<CExtensionsManager> manager = GetExtensionsManager();
	if( manager == nullptr ) {
		TWK_INTERNAL_ERROR( "the extensions manager is not set: the module is not started" );
	}
	// The result is a raw pointer that is used after the local reference has gone, so somebody
	// else must hold the manager. With the module and this local the count is 2; a count of 1
	// means only the local is left, and the returned pointer would dangle as soon as this method
	// ends.
	if( manager->RefCount() <= 1 ) {
		TWK_INTERNAL_ERROR( "the module no longer holds the extensions manager" );
	}
	return manager->GetFileFormats();
}

// Opens through the caller's opener. IFF_None means the format is found by probing the content;
// another value is looked up by id with no probe, so the caller vouches for it. Both ways end in
// the same test, and a format that is missing or is PDF is raised with the opener's file name.
Twk::CPtr<IImageFile> CImageServices::OpenImageFile( IBaseFileOpener* opener, TImageFileFormat format )
{
	TWK_ASSERT( opener != nullptr );
	const COpenImageFileProcessor processor( GetFileFormats() );
	const Twk::CUnicodeString fileName = opener->GetFileName();
	// Formats that cannot be opened through an opener.
	constexpr uint32_t refused = 0x7108;
	const uint32_t id = static_cast<uint32_t>( format );
	// Bit n of the mask stands for format id n, and bits 3, 8, 12, 13 and 14 are set. For id 8 the
	// shift leaves 0x71, whose low bit is 1, so it is refused; for id 4 it leaves 0x710, whose low
	// bit is 0, so it goes on. The bound of 14 keeps the shift within the 32 bits of the mask, and
	// a negative format, huge after the cast, skips it as well.
	if( id <= 14 && ( refused >> id & 1 ) != 0 ) {
		RaiseUnrecognized( fileName );
	}
	IImageFileFormat* module = format == IFF_None ? processor.FindFormatForFile( opener ) : GetFileFormats()->GetFormatById( format );
	// PDF is opened by name only, through the other overload, which has the options to go with it.
	// Testing the interface also catches a PDF that was found by probing and so passed the mask.
	if( module == nullptr || dynamic_cast<IPdfImageFileFormat*>( module ) != nullptr ) {
		RaiseUnrecognized( fileName );
	}
	return module->OpenFile( opener );
}

Twk::CPtr<IImageFile> CImageServices::OpenImageFile( const Twk::CUnicodeString& fileName, const void* options )
{
	const COpenImageFileProcessor processor( GetFileFormats() );
	IImageFileFormat* module = processor.FindFormatForFileName( fileName );
	if( module == nullptr ) {
		RaiseUnrecognized( fileName );
	}
	// The untyped options reach the PDF module alone; for other formats they are ignored.
	if( auto* pdf = dynamic_cast<IPdfImageFileFormat*>( module ); pdf != nullptr ) {
		return pdf->OpenPdfFileByName( fileName, options );
	}
	return module->OpenFileByName( fileName );
}

Twk::CPtr<IBaseFileOpener> CImageServices::CreateFileOpener( const Twk::CUnicodeString& fileName )
{
	return Twk::CPtr<IBaseFileOpener>( new CBaseFileOpener( fileName ) );
}

// Probes a file the caller already has open and leaves its position as it was, whether a format is
// found, none is found or the probe throws. The probing code wants an opener, so two local classes
// present the open file as one. An unrecognized file gives IFF_None, not an error.
TImageFileFormat CImageServices::DetermineImageFileFormat( Twk::CBaseFile* file ) const
{
	// Offers the caller's file from its start and puts its position back when
	// the format module lets go of it. It only reads.
	class CBaseFileWrapper : public Twk::CBaseFile {
	public:
		// The position is read in the initializer list, before the body moves to the start; the
		// other way round 0 would be saved. If the seek throws, the destructor does not run, and
		// the caller's position is put back by the catch block at the end of the method.
		explicit CBaseFileWrapper( Twk::CBaseFile* wrapped ) : wrapped( wrapped ), savedPosition( wrapped->GetPosition() )
		{
			wrapped->SeekToBegin();
		}
		~CBaseFileWrapper() override
		{
			try {
				wrapped->Seek( savedPosition, SeekBegin );
			} catch( const std::exception& e ) {
				// An exception leaving a destructor would end the program, so a failed seek is
				// reported and goes no further.
				Twk::ReportFault( __FILE__, __LINE__, e.what() );
			}
		}

		size_t Read( void* buffer, size_t count ) override { return wrapped->Read( buffer, count ); }
		void Write( const void*, size_t ) override { TWK_INTERNAL_ERROR( "a probed file is not written" ); }
		int64_t Seek( int64_t offset, TSeekOrigin origin ) override { return wrapped->Seek( offset, origin ); }
		int64_t GetPosition() const override { return wrapped->GetPosition(); }
		int64_t GetLength() const override { return wrapped->GetLength(); }
		void SetLength( int64_t ) override { TWK_INTERNAL_ERROR( "a probed file is not resized" ); }
		// Writing is refused above, so there is nothing to flush.
		void Flush() override {}
		Twk::CUnicodeString GetFileName() const override { return wrapped->GetFileName(); }

	private:
		// Borrowed: deleting a wrapper leaves the caller's file open. The file must outlive each
		// wrapper, since the destructor still seeks in it.
		Twk::CBaseFile* wrapped;
		int64_t savedPosition;
	};

	class CFileWrapperOpener : public IBaseFileOpener {
	public:
		explicit CFileWrapperOpener( Twk::CBaseFile* wrapped ) : wrapped( wrapped ) {}

		// Each opening gives a new wrapper and so starts at offset 0, wherever the previous probe
		// stopped. The wrappers share the one position of the caller's file.
		std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override { return std::make_unique<CBaseFileWrapper>( wrapped ); }
		Twk::CUnicodeString GetFileName() const override { return wrapped->GetFileName(); }

	private:
		Twk::CBaseFile* wrapped;
	};

	TWK_ASSERT( file != nullptr );
	const int64_t position = file->GetPosition();
	const Twk::CPtr<IBaseFileOpener> opener( new CFileWrapperOpener( file ) );
	// GetFileFormats is not a const member although it changes nothing in this object, so the
	// const of this method has to be cast away to call it.
	const COpenImageFileProcessor processor( const_cast<CImageServices*>( this )->GetFileFormats() );
	IImageFileFormat* module = nullptr;
	try {
		module = processor.FindFormatForFile( opener.Ptr() );
	} catch( ... ) {
		// The wrappers restore positions too, but each one only the position it found when it was
		// made, and they merely report a failed seek. Seeking to the position taken before the
		// first probe covers both cases, here and on the normal path below.
		file->Seek( position, Twk::CBaseFile::SeekBegin );
		throw;
	}
	file->Seek( position, Twk::CBaseFile::SeekBegin );
	return module != nullptr ? module->GetFormatId() : IFF_None;
}

TImageFileFormat CImageServices::DetermineImageFileFormat( const Twk::CUnicodeString& fileName )
{
	const COpenImageFileProcessor processor( GetFileFormats() );
	IImageFileFormat* module = processor.FindFormatForFileName( fileName );
	// An unknown format is an answer here, while OpenImageFile raises an error for the same file
	// name.
	return module != nullptr ? module->GetFormatId() : IFF_None;
}

Twk::CPtr<IImageInfo> CImageServices::CreateImageInfo( int width, int height, int xResolution, int yResolution, IMetadata* metadata,
	IPropertySet* properties )
{
	CheckImageSize( width, height );
	TWK_ASSERT( xResolution >= 0 && yResolution >= 0 );
	// The dereferenced pointer gives the object's actual class, so a class derived from a
	// registered one must be registered itself. Null metadata is allowed and skips the test.
	TWK_ASSERT( metadata == nullptr || Twk::HasRegisteredClassName( typeid( *metadata ) ) );
	Twk::CPtr<CImageInfo> info( new CImageInfo( width, height, xResolution, yResolution ) );
	info->ShareMetadata( metadata );
	info->SetProperties( properties );
	return info;
}

// Tells whether the pixels come from one of the cached image classes, looking through any info
// wrappers around the image.
bool CImageServices::IsCachedImage( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	// A wrapped image has the wrapper's class, so the casts below would miss a cached image inside
	// it. The loop peels one layer a round: an image wrapped twice takes two rounds, and the third
	// cast gives null and ends it.
	while( auto* wrapper = dynamic_cast<CImageWithModifiedInfo*>( image ) ) {
		image = wrapper->WrappedImage();
	}
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			return dynamic_cast<CCachedRLEImage*>( image ) != nullptr;
		case ICT_Gray:
			return dynamic_cast<CCachedRasterImage<CGrayColor>*>( image ) != nullptr;
		case ICT_Color:
			return dynamic_cast<CCachedRasterImage<CRGBColor>*>( image ) != nullptr;
	}
	// Reached only by a colour type outside the three cases, each of which returns.
	TWK_INTERNAL_ERROR( "colour type" );
}

// Despite the name no network is run: the lambda reads one number through a const reference to the
// engine.
int64_t CImageServices::InvokeCnnMathEngineOperation()
{
	// The engine's figure that the machine-learning layer offers: its peak use.
	return Cnn::ReadMathEngine( []( const Orlix::IMathEngine& engine ) { return engine.GetPeakMemoryUsage(); } );
}

void* CImageServices::AllocateImageMemory( int size )
{
	// A size below 1 must stop here, since the cast to size_t below would turn -1 into the largest
	// possible request.
	TWK_ASSERT( size >= 1 );
	// Twk::Allocate draws on the current memory manager, so the switcher has to be alive when it
	// is called; a temporary without a name would be gone before the next line. The block belongs
	// to the image heap and must be freed there.
	Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	return Twk::Allocate( static_cast<size_t>( size ) );
}

} // namespace

} // namespace Image
