// The median gray level of regions of one gray image: every row of the image
// is taken once and held, so that many small regions (the bands around the
// crop's sheet hypotheses) are measured without fetching rows again. A work
// object of one caller.
#pragma once

#include "image/module/Image.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IRegion;

class CRegionColorCalculator {
public:
	CRegionColorCalculator() = default;
	// Gives every held row back.
	~CRegionColorCalculator();
	CRegionColorCalculator( const CRegionColorCalculator& ) = delete;
	CRegionColorCalculator& operator=( const CRegionColorCalculator& ) = delete;

	// Takes every row of the gray image, once per calculator. Internal error
	// for a second call, a null or non-gray image; a failure gives back the
	// rows already taken and leaves the calculator not set.
	void SetImage( IImage* image );
	// The median level (0 white to 255 black) of the region's pixels inside
	// the image, the upper of the two middle levels for an even count; -1
	// when none lies inside. Internal error for a null region or a calculator
	// not set.
	int GetRegionColor( const IRegion* region ) const;

	bool IsSet() const { return isSet; }

private:
	Twk::CPtr<IImage> image;
	Twk::CPtr<IGrayImageReader> reader;
	Twk::CArray<const CGrayColor*> rows;
	Twk::CRect imageRect;
	bool isSet = false;

	void releaseRows() noexcept;
};

} // namespace Image
