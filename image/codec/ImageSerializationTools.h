// "Image.ImageSerializationTools": the archive records of images and regions.
// An image is stored inline (its rows, optionally CCITT or predictor and zip
// coded) or, for a raster image in a file mapping, as a handle to that
// mapping that another process of the same user opens instead of reading
// rows; a region as its bounding rectangle and its rows as CCITT-coded
// run-length lines. Writers and readers of these records interoperate byte
// for byte; damaged records raise the bad-archive error (or the invalid-file
// or codec error of their row data) with the archive's name.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Twk {
class CArchive;
}

namespace Image {

class IImage;
class IRegion;

class IImageSerializationTools : public virtual Twk::IObject {
public:
	// compression 0 (none) or 1 (CCITT for black-white, predictor and zip
	// for gray and RGB); shareMapping allows the file-mapping record.
	virtual void StoreImage( IImage* image, Twk::CArchive& archive, uint32_t compression, bool shareMapping ) = 0;
	virtual Twk::CPtr<IImage> LoadImage( Twk::CArchive& archive ) = 0;
	// region may be null.
	virtual void StoreRegion( IRegion* region, Twk::CArchive& archive ) = 0;
	// Null for a stored null region.
	virtual Twk::CPtr<IRegion> LoadRegion( Twk::CArchive& archive ) = 0;
};

// One process-wide instance, made on first creation; it has no state.
class CImageSerializationTools : public IImageSerializationTools {
public:
	void StoreImage( IImage* image, Twk::CArchive& archive, uint32_t compression, bool shareMapping ) override;
	Twk::CPtr<IImage> LoadImage( Twk::CArchive& archive ) override;
	void StoreRegion( IRegion* region, Twk::CArchive& archive ) override;
	Twk::CPtr<IRegion> LoadRegion( Twk::CArchive& archive ) override;
};

// The instance, created by name.
Twk::CPtr<IImageSerializationTools> GetImageSerializationTools();

} // namespace Image
