// Image info: the size, the two resolutions and the optional metadata tree and
// property set of every image. Image constructors and the image info editor
// make and change CImageInfo objects; image archives store them with their record.
#pragma once

#include "image/metadata/Metadata.h"
#include "image/metadata/PropertySet.h"

#include "framework/Object.h"

#include <cstdint>

namespace ImageLegacy {
class CScannerInfo;
class CExifInfo;
}

namespace Image {

// Holders see an unchanging value.
class IImageInfo : public virtual Twk::IObject {
public:
	virtual int GetWidth() const = 0;
	virtual int GetHeight() const = 0;
	virtual int GetHorizontalResolution() const = 0;
	virtual int GetVerticalResolution() const = 0;
	// The shared objects, or null.
	virtual Twk::CPtr<IMetadata> GetMetadata() const = 0;
	virtual Twk::CPtr<IPropertySet> GetProperties() const = 0;
};

// Registered as "Image.ImageInfo" (a 0 x 0 info with resolution 0).
class CImageInfo : public IImageInfo {
public:
	CImageInfo() = default;
	// A negative resolution is an internal error; the size is checked by the
	// image constructors and the factory, not here.
	CImageInfo( int width, int height, int horizontalResolution, int verticalResolution );
	// Copies the values and shares the source's metadata; the properties are
	// deep-copied with copyProperties, shared without. A shared object must be
	// of a registered class.
	CImageInfo( const IImageInfo* source, bool copyProperties );

	int GetWidth() const override { return width; }
	int GetHeight() const override { return height; }
	int GetHorizontalResolution() const override { return horizontalResolution; }
	int GetVerticalResolution() const override { return verticalResolution; }
	Twk::CPtr<IMetadata> GetMetadata() const override { return metadata; }
	Twk::CPtr<IPropertySet> GetProperties() const override { return properties; }

	// Setters for the owner of a fresh info (image constructors, the editor,
	// archive loading).
	void SetWidth( int value ) { width = value; }
	void SetHeight( int value ) { height = value; }
	void SetResolution( int resolution );
	void SetHorizontalResolution( int resolution );
	void SetVerticalResolution( int resolution );
	// Keeps a copy in a new "Image.RootMetadata"; null clears.
	void SetMetadata( const IMetadata* source );
	// Keeps a copy in a new "Properties.StandalonePropertySet"; null clears.
	void SetProperties( const IPropertySet* source );
	// Shares the object itself, which must be of a registered class; null clears.
	void ShareMetadata( IMetadata* shared );
	void ShareProperties( IPropertySet* shared );

	// Record of version 4: the four values as 32-bit numbers, presence flags
	// and the objects by class name. Versions 0 to 3 are read too, their
	// legacy scanner and EXIF records turned into metadata.
	void Serialize( Twk::CArchive& archive ) override;

private:
	int width = 0;
	int height = 0;
	int horizontalResolution = 0;
	int verticalResolution = 0;
	Twk::CPtr<IMetadata> metadata;
	Twk::CPtr<IPropertySet> properties;

	void StoreRecord( Twk::CArchive& archive ) const;
	void LoadRecord( Twk::CArchive& archive );
	void LoadLegacyTail( Twk::CArchive& archive );
};

// A new root metadata built from the records of old archives: the scanner
// entries under "img", the EXIF entries under "ifd" and "ifd/exif", and
// "img/sourceFileFormat".
Twk::CPtr<IMetadata> CreateMetadataFromLegacyInfo( int sourceFileFormat, const ImageLegacy::CScannerInfo* scannerInfo,
	const ImageLegacy::CExifInfo* exifInfo );

} // namespace Image
