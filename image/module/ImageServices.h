// The image-services facade "Image.ImageServices": one stateless process-wide
// object through which hosts and the library open image files, make, copy and
// convert images, and reach documents, storage, bitmaps, colours, skew and
// image memory. Its 85 operations keep their slot order; each forwards to the
// factory, an image class or a subsystem.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/ColorRegions.h"
#include "image/module/Image.h"
#include "image/module/ImageFileFormat.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>

// These two belong to the global namespace. Declared inside Image they would be new, unrelated
// types, which is also why CreateRLEImageData spells its result ::CRLEImageData.
class CRLEImageData;
class IPropertySet;

namespace Twk {
class CArchive;
class CBaseFile;
}

namespace Win {
// Left incomplete here, so a bitmap handle is a distinct pointer type that the compiler checks. It
// is also distinct from the one in the Windows headers, so code that uses both has to cast between
// them.
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
// A packed device-independent bitmap in global memory.
using HGLOBAL = void*;
}

namespace Image {

// Named below only through pointers, references and counted pointers, so declarations are enough
// here; a caller that uses one of these types needs its full definition.
class IAuxiliaryImage;
class IBitmapConstructionCallback;
class ICoordinatesConverter;
class ICreateDocumentMode;
class IDetectedObjects;
class IFileFormats;
class IImageDocument;
class IImageInfo;
class IImageModification;
class IMetadata;
class IRegion;
class ISimpleCodecCreator;
class ISkewAngles;
class CWriteImageStream;

namespace GetProcessingImageParams {

// The resolution and size at which an image is processed.
struct CResult {
	// The numbers and flags start at zero and false; Size has no initialiser of its own, so its
	// starting value depends on CSize.
	int32_t ProcessingResolution = 0;
	int32_t Resolution = 0;
	Twk::CSize Size;
	bool ResolutionChanged = false;
	bool StretchedTwice = false;
	bool UnusualPage = false;
};

} // namespace GetProcessingImageParams

// Compiled callers reach these operations by virtual slot, so inserting, removing or reordering a
// declaration, overloads included, can send their calls to the wrong operation until they are
// rebuilt.
class IImageServices : public virtual Twk::IObject {
public:
	// Opening image files.
	// The extensions manager's list, not counted; valid until shut-down.
	virtual IFileFormats* GetFileFormats() = 0;
	// Format 0: chosen by content.
	virtual Twk::CPtr<IImageFile> OpenImageFile( IBaseFileOpener* opener, TImageFileFormat format ) = 0;
	// Format chosen by name; options are read by a PDF module only.
	virtual Twk::CPtr<IImageFile> OpenImageFile( const Twk::CUnicodeString& fileName, const void* options ) = 0;
	// The opener fits the first OpenImageFile, which is the way to open a file by name and still
	// state its format as a number.
	virtual Twk::CPtr<IBaseFileOpener> CreateFileOpener( const Twk::CUnicodeString& fileName ) = 0;
	// 0 when no format takes the file; the file's position is kept.
	virtual TImageFileFormat DetermineImageFileFormat( Twk::CBaseFile* file ) const = 0;
	// Not const, unlike the overload above, so it cannot be called through a const facade. Take
	// care when passing a detected format on to OpenImageFile: there 0 does not mean failure but
	// asks for a choice by content.
	virtual TImageFileFormat DetermineImageFileFormat( const Twk::CUnicodeString& fileName ) = 0;

	// Creation.
	virtual Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int xResolution, int yResolution, IMetadata* metadata,
		IPropertySet* properties ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRGBImage( IImageInfo* info, IRGBImageFetcher* fetcher ) = 0;
	// The short form carries a single resolution; an image whose horizontal and vertical
	// resolutions differ needs the form with an info, made by CreateImageInfo from both values.
	virtual Twk::CPtr<IImage> CreateCachedRGBImage( int width, int height, int resolution, IRGBImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedGrayImage( IImageInfo* info, IGrayImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedGrayImage( int width, int height, int resolution, IGrayImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRLEImage( IImageInfo* info, IRLEImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher ) = 0;
	virtual Twk::CPtr<IImage> CreateRGBMemoryImage( IImageInfo* info, int rowAlignment ) = 0;
	// All four arguments are plain ints, so a resolution and a row alignment given in the wrong
	// order still compile.
	virtual Twk::CPtr<IImage> CreateRGBMemoryImage( int width, int height, int resolution, int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateGrayMemoryImage( IImageInfo* info, int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateGrayMemoryImage( int width, int height, int resolution, int rowAlignment ) = 0;
	// Takes no row alignment, unlike the RGB and gray creators.
	virtual Twk::CPtr<IImage> CreateBWMemoryImage( IImageInfo* info ) = 0;
	virtual Twk::CPtr<IImage> CreateBWMemoryImage( int width, int height, int resolution ) = 0;
	virtual Twk::CPtr<IImage> CreateMemoryImage( IImage* image, int rowAlignment ) = 0;
	// The colour type is a run-time argument here, for callers that cannot pick one of the
	// creators above by name.
	virtual Twk::CPtr<IImage> CreateMemoryImage( IImageInfo* info, TImageColorType colorType, int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateFilledImage( IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType,
		int rowAlignment ) = 0;
	virtual Twk::CPtr<IImage> CreateFilledImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType, int rowAlignment ) = 0;
	// No buffer length is passed, so the caller must make sure that the height and rowStep given
	// match the memory behind the pointer.
	virtual Twk::CPtr<IImage> CreateGrayBufferedImage( const uint8_t* buffer, int width, int height, int rowStep, int resolution ) = 0;

	// Copying.
	virtual void CopyImageContent( IImage* source, IImage* destination ) = 0;
	// Source comes first and destination second, as in CopyImageContent; both have the same type,
	// so the compiler does not notice a swap.
	virtual void CopyImageFragment( IImage* source, IImage* destination, const Twk::CPoint& offset, IRegion* region ) = 0;
	virtual Twk::CPtr<IImage> CreateImageWithModifiedInfo( IImage* image, IImageInfo* info ) = 0;

	// Windows bitmaps in.
	virtual Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int xResolution, int yResolution ) = 0;
	virtual Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int resolution ) = 0;
	// HGLOBAL is a plain void pointer, so an HBITMAP passed here would compile too; bitmap handles
	// belong in CreateImageFromBitmap.
	virtual Twk::CPtr<IImage> CreateImageFromDIB( Win::HGLOBAL dib, int xResolution, int yResolution ) = 0;
	virtual Twk::CPtr<IImage> CreateImageFromDIB( Win::HGLOBAL dib, int resolution ) = 0;

	// Documents and storage.
	virtual int GetDocumentFileType( const Twk::CUnicodeString& path ) = 0;
	virtual Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& path, int flags ) = 0;
	// Leaving out the flags is not an error but selects this overload, which takes the string as a
	// folder.
	virtual Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& folder ) = 0;
	virtual Twk::CPtr<IImageDocument> CreateImageDocument( IImage* pageImage, IImage* blackWhiteImage, ICreateDocumentMode* mode,
		const Twk::CUnicodeString& folder, ICoordinatesConverter* converter ) = 0;
	virtual Twk::CPtr<IImageDocument> CreateImageDocument( IImage* image, ICreateDocumentMode* mode, const Twk::CUnicodeString& folder,
		ICoordinatesConverter* converter ) = 0;
	// The area is given as a region, although the name speaks of a rectangle.
	virtual Twk::CPtr<IImageDocument> CreateImageDocumentForRect( IImageDocument* document, IRegion* region, ICreateDocumentMode* mode,
		int flags, const Twk::CUnicodeString& folder ) = 0;
	// The counted pointer goes in by reference, so the call can replace the document it holds.
	// Images and regions below have separate calls for storing and loading instead.
	virtual void SerializeImageDocument( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document ) = 0;
	virtual void SerializeImageDocumentShared( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document ) = 0;
	virtual Twk::CPtr<IImage> LoadDocumentImage( const Twk::CUnicodeString& path ) = 0;
	virtual Twk::CPtr<IImage> LoadDocumentPreview( const Twk::CUnicodeString& path ) = 0;
	virtual Twk::CPtr<IAuxiliaryImage> CreateAuxiliaryImage( IImage* image, uint32_t mode, const CBlankImageColor& fill ) = 0;
	virtual void StoreImage( Twk::CArchive& archive, IImage* image, uint32_t compressionMode ) = 0;
	// Gets nothing but the archive, so the compression mode chosen in StoreImage is not repeated
	// by the caller; whatever decoding needs has to come from the archive.
	virtual Twk::CPtr<IImage> LoadImage( Twk::CArchive& archive ) = 0;
	virtual void StoreRegion( Twk::CArchive& archive, IRegion* region ) = 0;
	virtual Twk::CPtr<IRegion> LoadRegion( Twk::CArchive& archive ) = 0;

	// Regions and modifications.
	virtual Twk::CPtr<IImage> CreateImageFromRegion( IRegion* region, Twk::CSize size, int resolution ) = 0;
	// The way back, CreateImageFromRegion, also asks for a size and a resolution, so a caller that
	// means to rebuild the image has to keep both.
	virtual Twk::CPtr<IRegion> CreateRegionFromImage( IImage* image ) = 0;
	virtual Twk::CPtr<IImage> ApplyImageModification( IImage* image, IImage* blackWhiteImage, IImageModification* modification,
		int flags ) = 0;
	// The form for callers that need the coordinates converter as well as the image; both come
	// back through the caller's counted pointers.
	virtual void ApplyImageModification( IImage* image, IImage* blackWhiteImage, IImageModification* modification, int flags,
		Twk::CPtr<IImage>& result, Twk::CPtr<ICoordinatesConverter>& converter ) = 0;

	// Windows bitmaps out.
	virtual Win::HBITMAP CreateBitmap( IImage* image, IImage* blackWhiteImage, IImageModification* modification, uint32_t options,
		IBitmapConstructionCallback* callback ) = 0;
	// An options word passed as the second argument converts to bool and lands in this overload;
	// the other one is reached only with all three arguments.
	virtual int GetBitmapDataSize( IImage* image, bool rgb16 ) = 0;
	virtual int GetBitmapDataSize( IImage* image, IImageModification* modification, uint32_t options ) = 0;
	// The handle comes back bare, not in a counted pointer, so nothing frees the bitmap when the
	// variable goes out of scope.
	virtual Win::HBITMAP FillBitmap( IImage* image, uint32_t flags, IBitmapConstructionCallback* callback ) = 0;
	// The flags are eight bits wide here against 32 in FillBitmap, so a value of 0x100 would
	// arrive as 0.
	virtual Win::HBITMAP FillBitmapEx( IImage* image, uint8_t flags, bool bandMode, IBitmapConstructionCallback* callback ) = 0;

	// Colours.
	virtual void FindTextColor( IPageImages* page, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors ) = 0;
	// Starts from a document instead of page images; the answers arrive in the caller's colors
	// array, as the call returns nothing.
	virtual void FindTextColor( IImageDocument* document, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors ) = 0;
	virtual void FindBackgroundColor( IPageImages* page, const Twk::CArray<CBackgroundRegion>& regions,
		Twk::CArray<CBlankImageColor>& colors, bool option ) = 0;
	virtual void FindBackgroundColor( IImageDocument* document, const Twk::CArray<CBackgroundRegion>& regions,
		Twk::CArray<CBlankImageColor>& colors, bool option ) = 0;
	virtual void FindBlobColor( IImage* grayImage, IImage* blackWhiteImage, const Twk::CArray<Twk::CPtr<IRegion>>& blobs,
		Twk::CArray<CBlankImageColor>& colors ) = 0;
	virtual CBlankImageColor GetRegionColor( IImage* image, bool allRows, IRegion* region ) = 0;

	// Skew and processing parameters.
	virtual Twk::CPtr<ISkewAngles> FindSkewAngles( IImage* image, IImage* blackWhiteImage, uint32_t finderFlags,
		IDetectedObjects* detectedObjects ) = 0;
	// The method shares its name with the namespace above. The result type still resolves, because
	// a name before :: is looked up only among namespaces and types, so the function does not hide
	// it.
	virtual GetProcessingImageParams::CResult GetProcessingImageParams( IImageInfo* info, uint32_t options, int xResolution,
		int yResolution, Twk::CSize pageSizeMm ) = 0;

	// Image memory.
	virtual int64_t GetMemoryLimit() = 0;
	// Also clears the collection threshold and may collect at once on the calling thread.
	// GetMemoryLimit can later answer more than was set: with a limit of 64 MiB, a collection that
	// leaves 90 MiB in use raises the answer to about 120 MiB.
	virtual void SetMemoryLimit( int64_t bytes ) = 0;
	// Counts the accounted memory of all threads, while a collection reaches only consumers
	// registered on the calling thread, so the figure can stay high after one.
	virtual int64_t GetUsedMemory() = 0;
	// With 100 MiB in use, a target of 60 MiB requests 40 MiB from this thread's consumers,
	// largest first; the use stays above the target when they cannot give that much. A target of 0
	// runs a full collection instead.
	virtual void FreeMemoryDownTo( int64_t bytes ) = 0;

	// Moving this up beside the other gray creators would shift the slots of the operations in
	// between.
	virtual Twk::CPtr<IImage> CreateGrayHeapImage( IImageInfo* info, int rowAlignment ) = 0;
	// Below 50 or above 3200.
	virtual bool IsResolutionOutOfRange( int dpi ) = 0;

	// Write streams, handed out with one reference.
	virtual CWriteImageStream* CreateDiffPredictorWriteStream( CWriteImageStream* target, uint32_t rowLength, uint32_t channels ) = 0;
	// The result is itself a write stream, so it can serve as the target of a further one. A CPtr
	// assigned from a raw pointer adds its own reference, so a caller that stores the stream that
	// way still owes one Release.
	virtual CWriteImageStream* CreateWriteStreamWithCodec( CWriteImageStream* target, ISimpleCodecCreator* codec ) = 0;

	// Blank images: one colour, no pixel memory.
	virtual Twk::CPtr<IImage> CreateBlankImage( IImageInfo* info, const CBlankImageColor& color, TImageColorType colorType ) = 0;
	// Has no row alignment, unlike CreateFilledImage, because there are no pixel rows in memory to
	// align.
	virtual Twk::CPtr<IImage> CreateBlankImage( int width, int height, int resolution, const CBlankImageColor& color,
		TImageColorType colorType ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankRGBImage( IImageInfo* info, const CRGBColor& color ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankRGBImage( int width, int height, int resolution, const CRGBColor& color ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankGrayImage( IImageInfo* info, CGrayColor color ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankGrayImage( int width, int height, int resolution, CGrayColor color ) = 0;
	virtual Twk::CPtr<IImage> CreateBlankBWImage( IImageInfo* info, int white ) = 0;
	// The colour is an int that follows three other ints, so here the argument order is the
	// caller's to get right.
	virtual Twk::CPtr<IImage> CreateBlankBWImage( int width, int height, int resolution, int white ) = 0;

	virtual int GetImageOrientation( IImage* image ) = 0;
	// Packed run data of every line of a black-white image, and back.
	virtual Twk::CPtr<::CRLEImageData> CreateRLEImageData( IImage* image ) = 0;
	// Width and height are not arguments, so they can only come from the block; the resolution has
	// to be supplied again.
	virtual Twk::CPtr<IImage> CreateImageFromRLEData( const Twk::CPtr<::CRLEImageData>& block, int resolution ) = 0;
	// Whether the image is, behind info wrappers, a cached image.
	virtual bool IsCachedImage( IImage* image ) = 0;
	virtual int64_t InvokeCnnMathEngineOperation() = 0;
	// A raw block of the image heap; the facade never frees it.
	virtual void* AllocateImageMemory( int size ) = 0;
};

// The facade, created by name.
Twk::CPtr<IImageServices> GetImageServices();

// A writable memory copy of any image, by the factory's CreateMemoryCopy.
Twk::CPtr<IImage> CreateMemoryImageCopy( IImage* image, int rowAlignment );

} // namespace Image
