// The image info editor, "Image.ImageInfoEditor": the only way to change an
// image info after its creation, and to show an image's pixels under another
// info. Image kinds, transformers, mergers and format converters create it by
// name (GetImageInfoEditor) and use it statelessly.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

class IPropertySet;

namespace Image {

class IImage;
class IImageInfo;
class IMetadata;
class IMetadataEntry;

// The setters take an info of the class CImageInfo (internal error for another
// class or null) and refuse, as the internal error, a width or height below 1
// other than -1 and a negative resolution. The CreateImageWith operations never
// change the image or its info: they return a new image that reads the same
// pixels and reports a private copy of the info with the one change. A shared
// metadata or property-set object must be of a registered class.
class IImageInfoEditor : public virtual Twk::IObject {
public:
	// A copy of info (metadata shared, properties copied with the flag) of the image's size.
	virtual Twk::CPtr<IImage> CreateImageWithInfo( IImage* image, const IImageInfo* info, bool copyProperties ) const = 0;
	virtual void SetResolution( IImageInfo* info, int resolution ) const = 0;
	virtual void SetResolution( IImageInfo* info, int xResolution, int yResolution ) const = 0;
	virtual Twk::CPtr<IImage> CreateImageWithResolution( IImage* image, int xResolution, int yResolution ) const = 0;
	virtual Twk::CPtr<IImage> CreateImageWithResolution( IImage* image, int resolution ) const = 0;
	virtual void SetHorizontalResolution( IImageInfo* info, int xResolution ) const = 0;
	// The vertical resolution stays what the image's info has now.
	virtual Twk::CPtr<IImage> CreateImageWithHorizontalResolution( IImage* image, int xResolution ) const = 0;
	virtual void SetVerticalResolution( IImageInfo* info, int yResolution ) const = 0;
	virtual Twk::CPtr<IImage> CreateImageWithVerticalResolution( IImage* image, int yResolution ) const = 0;
	// copy: a new root metadata filled from metadata (none for null); else shared.
	virtual void SetMetadata( IImageInfo* info, IMetadata* metadata, bool copy ) const = 0;
	virtual Twk::CPtr<IImage> CreateImageWithMetadata( IImage* image, IMetadata* metadata, bool copy ) const = 0;
	// Copy on write: a new root metadata with the old content and the entry.
	virtual void SetMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const = 0;
	// An overlay over the image's metadata that holds the entry.
	virtual Twk::CPtr<IImage> CreateImageWithMetadataEntry( IImage* image, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const = 0;
	virtual void RemoveMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key ) const = 0;
	// The image itself when its metadata has no entry under key.
	virtual Twk::CPtr<IImage> CreateImageWithoutMetadataEntry( IImage* image, const Twk::CUnicodeString& key ) const = 0;
	// copy: a new standalone property set filled from properties (none for null); else shared.
	virtual void SetProperties( IImageInfo* info, IPropertySet* properties, bool copy ) const = 0;
	virtual Twk::CPtr<IImage> CreateImageWithProperties( IImage* image, IPropertySet* properties, bool copy ) const = 0;
	virtual Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int xResolution, int yResolution ) const = 0;
	virtual Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int resolution ) const = 0;
	// A null source gives a 0 x 0 info of resolution 0; otherwise the values
	// pass the setters' rules, and each object is copied with its flag, else shared.
	virtual Twk::CPtr<IImageInfo> CreateImageInfoCopy( const IImageInfo* source, bool copyProperties, bool copyMetadata ) const = 0;
	virtual void SetWidth( IImageInfo* info, int width ) const = 0;
	virtual void SetHeight( IImageInfo* info, int height ) const = 0;
	virtual void SetSize( IImageInfo* info, const Twk::CSize& size ) const = 0;
	virtual void SetSize( IImageInfo* info, int width, int height ) const = 0;
};

// A new editor, created by name.
Twk::CPtr<IImageInfoEditor> GetImageInfoEditor();

} // namespace Image
