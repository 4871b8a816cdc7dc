// Stretching of images of every kind by a factor or to a given size:
// "Image.StretchTransformer" with its parameters "Image.StretchParams". The
// transformer decides the result's size and resolutions and hands a row
// fetcher of the chosen method to the image services, whose cached image
// computes the rows when they are read; an unchanged size only rewraps the
// source with the new info.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IImageInfo;
class ICompoundCoordinatesConverter;

// Methods of the stretch.
enum TStretchMethod : int32_t {
	SM_Interpolating = 0, // linear between pixel centres when enlarging, area means when shrinking
	SM_NearestNeighbour = 1
};

// "Image.StretchParams". Record, version 1: the target size (two 32-bit
// integers), the two resolutions (32-bit), the method (compact value, 0 or 1
// else a bad archive) and the reserved flag (one byte 0 or 1). The factor is
// not stored: a loaded object keeps its own.
class IStretchParams : public virtual Twk::IObject {
public:
	// Applied to both sides and both resolutions when no target size is set. Default 1.
	virtual double GetFactor() const = 0;
	virtual void SetFactor( double factor ) = 0;
	// Default (-1, -1) and resolutions -1: not set.
	virtual void GetTargetSize( Twk::CSize& size, int& xResolution, int& yResolution ) const = 0;
	// Stored as given; checked where used.
	virtual void SetTargetSize( const Twk::CSize& size, int xResolution, int yResolution ) = 0;
	// The size is anything but (-1, -1) and neither resolution is -1.
	virtual bool HasTargetSize() const = 0;
	// A TStretchMethod; stored as given, other values refused by the transformer.
	virtual int32_t GetMethod() const = 0;
	virtual void SetMethod( int32_t method ) = 0;
};

// Each side times the factor rounded half away from zero, at least 1. A
// factor that is not above 0 (NaN included) is the internal error; a side
// that would pass 32512 raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, both decided
// in double before any conversion.
Twk::CSize CalculateStretchedSize( const Twk::CSize& size, double factor );

// The result's info: a copy of the source's (metadata and properties shared)
// with the target size and resolutions, or the stretched size with each
// resolution scaled (0 stays 0, others at least 1). A side below 1 is the
// internal error, one above 32512 raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
Twk::CPtr<IImageInfo> CreateStretchResultInfo( const IImageInfo* sourceInfo, const IStretchParams& params );

// The source stretched to the info's size by the method (a cached image), or
// the source under the info when the size is the source's.
Twk::CPtr<IImage> CreateStretchedImage( IImage* source, IImageInfo* resultInfo, int32_t method );

// Applies "Image.StretchTransformer" with "Image.StretchParams" set to the
// factor and the method; the chain, when given, gets the scaling step.
Twk::CPtr<IImage> StretchImageByFactor( IImage* image, double factor, int32_t method, ICompoundCoordinatesConverter* chain );
// The same with the target size and resolutions set.
Twk::CPtr<IImage> StretchImageToSize( IImage* image, const Twk::CSize& size, int xResolution, int yResolution, int32_t method,
	ICompoundCoordinatesConverter* chain );

} // namespace Image
