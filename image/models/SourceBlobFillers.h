// The library's source-blob fillers, stored by class name in networks' model
// archives: "ImageSourceBlobFiller" writes an object from an RGB image (each
// byte v as 2v / 255 - 1, in memory order blue, green, red), and
// "GeometryFeaturesSourceBlobFiller" an object of 1 x 1 x the feature count
// from an array of float features. Every mismatch is an internal error found
// before anything is written. Stateless; their records are empty.
#pragma once

#include "platform/ml/SourceBlobFiller.h"

#include "framework/Containers.h"

namespace Image {

class IImage;

class IImageSourceBlobFiller : public Orlix::IDnnSourceBlobFiller {
public:
	using Orlix::IDnnSourceBlobFiller::FillBlob;
	virtual void FillBlob( IImage* image, Orlix::CDnnBlob& blob, int objectIndex ) = 0;
};

class IGeometryFeaturesSourceBlobFiller : public Orlix::IDnnSourceBlobFiller {
public:
	using Orlix::IDnnSourceBlobFiller::FillBlob;
	virtual void FillBlob( const Twk::CArray<float>& features, Orlix::CDnnBlob& blob, int objectIndex ) = 0;
};

class CImageSourceBlobFiller : public IImageSourceBlobFiller {
public:
	// sourceData: an IImage.
	void FillBlob( const void* sourceData, Orlix::CDnnBlob& blob, int objectIndex ) override;
	void FillBlob( IImage* image, Orlix::CDnnBlob& blob, int objectIndex ) override;
	void Serialize( Twk::CArchive& ) override {}
};

class CGeometryFeaturesSourceBlobFiller : public IGeometryFeaturesSourceBlobFiller {
public:
	// sourceData: a Twk::CArray<float>.
	void FillBlob( const void* sourceData, Orlix::CDnnBlob& blob, int objectIndex ) override;
	void FillBlob( const Twk::CArray<float>& features, Orlix::CDnnBlob& blob, int objectIndex ) override;
	void Serialize( Twk::CArchive& ) override {}
};

} // namespace Image
