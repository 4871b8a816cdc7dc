// The image document: one page kept as a folder of entry files (parameters,
// properties, metadata, converters, the black-white page, gray or colour
// components, preview, auxiliary objects), locked across processes by a named
// mutex keyed by the folder's canonical path.
//
// Levels, the coordinate systems between which converters and sizes are asked
// for: 0 the caller's own coordinates given at creation, 1 the source image,
// 2 the page images, 3 the preview (only when the document has one). The
// source converter leads from 0 to 1, the page chain from 1 to 2, the
// preview converter from 2 to 3.
//
// Which way each caller maps through the document's converters (Forward from
// the lower level to the higher one, Backward the other way):
//
// | caller                                          | converter            | way      |
// |-------------------------------------------------|----------------------|----------|
// | page region (level 0 outline onto the page)     | levels 0 to 2        | Forward  |
// | garbage regions of the mode at creation         | the creation chain   | Forward  |
// | garbage regions of a sub-document, through the  | the cut, then the    | Forward  |
// | cut and on through the new page chain           | new page chain       |          |
// | chroma-phase rectangle of the page              | the page chain       | Forward  |
// | book-page crop, a rectangle back into the source| the chain's last step| Backward |
// | crop engine's corners                           | its converter        | Forward  |
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

class IPropertySet;

namespace Image {

class IAuxiliaryData;
class ICoordinatesConverter;
class IImage;
class IRegion;
class ISkewAngles;

class IImageDocument : public virtual Twk::IObject {
public:
	// The document itself as its property set.
	virtual Twk::CPtr<IPropertySet> GetPropertySet() = 0;
	virtual Twk::CPtr<const IPropertySet> GetPropertySet() const = 0;
	// The black-white page; the gray page, else the black-white one; the
	// colour page, else the gray one, else the black-white one.
	virtual Twk::CPtr<IImage> GetBlackWhiteImage() = 0;
	virtual Twk::CPtr<IImage> GetGrayImage() = 0;
	virtual Twk::CPtr<IImage> GetColorImage() = 0;
	// The preview, or null.
	virtual Twk::CPtr<IImage> GetPreviewImage() = 0;
	virtual Twk::CUnicodeString GetFolderPath() const = 0;
	// The auxiliary object of that name, or null.
	virtual Twk::CPtr<IAuxiliaryData> GetAuxObject( const Twk::CUnicodeString& name ) = 0;
	// The names of the stored auxiliary objects, in name order.
	virtual void GetAuxObjectNames( Twk::CArray<Twk::CUnicodeString>& names ) const = 0;
	// Replaces (or, with null, removes) the auxiliary object of that name.
	virtual void SetAuxObject( const Twk::CUnicodeString& name, IAuxiliaryData* object ) = 0;
	virtual bool IsPhoto() const = 0;
	virtual bool IsPDFWithTextLayer() const = 0;
	virtual bool IsLargePage() const = 0;
	virtual bool IsResolutionChanged() const = 0;
	virtual bool IsStretchedTwice() const = 0;
	virtual Twk::CPtr<ISkewAngles> GetSkewAngles() const = 0;
	virtual bool IsIdentityDocument() const = 0;
	virtual bool IsRawPage() const = 0;
	// A copy in another folder (an empty name: a temporary one).
	virtual void CloneToFolder( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folder, int flags ) = 0;
	// A copy with new page images (either may be null, not both).
	virtual void CreateWithImages( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folder, IImage* colorImage,
		IImage* blackWhiteImage ) = 0;
	// Makes the black-white page exist and saves the changed entries.
	virtual void Commit() = 0;
	virtual void GetCoordinatesConverter( Twk::CPtr<ICoordinatesConverter>& converter, int fromLevel, int toLevel ) = 0;
	virtual void GetImageSize( Twk::CSize& size, int level ) = 0;
	virtual int GetResolution() const = 0;
	// The part of the page covered by the level-0 image, in page coordinates.
	virtual Twk::CPtr<IRegion> GetPageRegion() = 0;
};

// The colour type of the document's colour image: 0 black-white, 1 gray,
// 2 colour; any other is an internal error.
int GetDocumentColorType( IImageDocument* document );

} // namespace Image
