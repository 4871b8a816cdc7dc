// An existing image under another image info, without a pixel copied: the
// wrapper image that forwards everything but its info, and the metadata that
// lays an overlay of set entries over a base it never changes. The image info
// editor, the facade's copies and the image document make them.
#pragma once

#include "image/metadata/Metadata.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

namespace Image {

// Forwards every operation but GetImageInfo to the wrapped image; its own info
// starts as a copy of the image's that shares its metadata and properties.
class CImageWithModifiedInfo : public IImage {
public:
	explicit CImageWithModifiedInfo( IImage* image );

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return image->GetColorType(); }
	Twk::CPtr<IImageReader> GetImageReader() override { return image->GetImageReader(); }
	Twk::CPtr<IImageWriter> GetImageWriter() override { return image->GetImageWriter(); }
	bool GetImageFlag() const override { return image->GetImageFlag(); }
	void PrepareForConcurrentReading() override { image->PrepareForConcurrentReading(); }
	Twk::CFileMapping* GetFileMapping() const override { return image->GetFileMapping(); }

	// Replaces the own info by a fresh copy of the wanted one; its size must
	// be the current size.
	void SetImageInfo( CImageInfo* newInfo );
	void SetResolution( int xResolution, int yResolution );
	// The own info shares the object (of a registered class); null clears.
	void SetMetadata( IMetadata* metadata );
	void SetProperties( IPropertySet* properties );
	// The own info, for its copying setters.
	CImageInfo& Info() const { return *info; }
	IImage* WrappedImage() const { return image.Ptr(); }
	// Keeps an object alive as long as the image: the owner of the folder
	// whose files the image reads, so that a temporary document's folder
	// stays while one of its page images is still held.
	void SetFolderOwner( Twk::IObject* owner ) { folderOwner = owner; }
	Twk::IObject* FolderOwner() const { return folderOwner.Ptr(); }

private:
	// Declared first: released after the image that reads the folder's files.
	Twk::CPtr<Twk::IObject> folderOwner;
	Twk::CPtr<IImage> image;
	Twk::CPtr<CImageInfo> info;
};

// Registered as "Image.ModifiedMetadataClsss". Reads look in the overlay, then
// in the base; writes land in the overlay; removal and copying are refused.
// An object made by name is usable only once loaded from an archive.
class CModifiedMetadata : public IMetadata {
public:
	CModifiedMetadata() = default;
	explicit CModifiedMetadata( IMetadata* base );

	Twk::CPtr<IMetadataEntry> GetEntry( const Twk::CUnicodeString& path ) const override;
	Twk::CPtr<IMetadata> GetChild( const Twk::CUnicodeString& path ) const override;
	// The base's names in its order, then those only the overlay has.
	void GetEntryNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const override;
	void GetChildNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const override;
	void SetEntry( const Twk::CUnicodeString& path, IMetadataEntry* entry ) override;
	void SetChild( const Twk::CUnicodeString& path, IMetadata* child ) override;
	void RemoveEntry( const Twk::CUnicodeString& path ) override;
	void CopyFrom( const IMetadata* source ) override;

	// Record: version 0, the overlay's node record inline, then the base by
	// class name. A missing base or one of another family is a bad archive;
	// each base is one level of the load's record nesting.
	void Serialize( Twk::CArchive& archive ) override;

	IMetadata* Base() const { return base.Ptr(); }

private:
	Twk::CPtr<CMetadata> overlay;
	Twk::CPtr<IMetadata> base;

	void CheckLoaded() const;
};

} // namespace Image
