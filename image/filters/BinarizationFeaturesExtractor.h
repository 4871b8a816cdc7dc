// Patch features for binarization: "Image.CPatchFeaturesExtractor" cuts a
// gray image (or the gray conversion of an RGB one) into patches of 32 x 32
// pixels and describes each by the integer statistics of CPatchFeatures;
// "Image.CBinarizationPatchesFeatures" is the grid of records, storable in
// archives.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

// Gray values are ink density (0 white, 255 black).
struct CPatchFeatures {
	// Floor of the square root of the pixel variance.
	int32_t StdDev = 0;
	// Floor of the square root of the variance of the 4 x 4 block means
	// around the patch mean, capped at 16383.
	int32_t BlockStdDev = 0;
	int32_t Mean = 0;
	// Signed root of (deviations of the blocks at or above the mean - those
	// below) / blocks; positive when the darker blocks dominate.
	int32_t Asymmetry = 0;
	// Sums of | block mean - its left (upper) neighbour's |.
	int32_t HorizontalVariation = 0;
	int32_t VerticalVariation = 0;
	// Mean StdDev of the patches within 8 patches either way.
	int32_t NeighbourhoodStdDev = 0;
	bool HasContrast = false;
	bool IsDirectional = false;

	friend bool operator==( const CPatchFeatures&, const CPatchFeatures& ) = default;
};

class IBinarizationPatchesFeatures : public virtual Twk::IObject {
public:
	// Patch columns by patch rows.
	virtual Twk::CSize GetGridSize() const = 0;
	// The record of a patch inside the grid (internal error otherwise).
	virtual const CPatchFeatures* GetFeatures( int row, int column ) const = 0;
};

class IPatchFeaturesExtractor : public virtual Twk::IObject {
public:
	// minimumSide at least 1 and the image at least that wide and high; a
	// black-white image is the internal error.
	virtual void Extract( Twk::CPtr<IBinarizationPatchesFeatures>& features, IImage* image, int minimumSide ) = 0;
};

} // namespace Image
