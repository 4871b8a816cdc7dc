// The records of the facade's text and background colour operations and the
// page object that hosts hand them: a region with its ink threshold and
// flags, a region with its background flags, a text colour with its
// reliability, and the page's images by level. The text and background
// colour finders take the same records.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IRegion;

enum TTextRegionFlags : uint32_t {
	// Light ink on a dark ground: the white pixels (or the levels below the
	// threshold) are the ink.
	TRF_Inverted = 1,
	// Ink pixels with few ink neighbours weigh a little instead of nothing.
	TRF_UseEdgePixels = 2
};

// One region of a text colour request.
struct CTextColorRegion {
	Twk::CPtr<IRegion> Region;
	// -1: the ink is the black-white page's black; otherwise every gray level
	// at or above it (levels are ink density, 0 white).
	int32_t Threshold = -1;
	// TTextRegionFlags; other bits are ignored.
	uint32_t Flags = 0;
};
using CTextRegion = CTextColorRegion;

// The colour of a region's ink and whether the evidence was ample.
struct CTextColorResult {
	CBlankImageColor Color;
	uint8_t IsReliable = 0;
};
using CTextColor = CTextColorResult;

enum TBackgroundRegionFlags : uint32_t {
	// The region's ink is white: its background is its black pixels.
	BRF_Inverted = 1,
	// Inverted is decided from the black-white page (more than half black).
	BRF_DetectInversion = 2
};

// One region of a background colour request.
struct CBackgroundColorRegion {
	Twk::CPtr<IRegion> Region;
	// TBackgroundRegionFlags; other bits are ignored.
	uint32_t Flags = 0;
};
using CBackgroundRegion = CBackgroundColorRegion;

// A page's images, implemented by hosts for the facade's page forms.
class IPageImages : public virtual Twk::IObject {
public:
	// 0 black-white, 1 gray, 2 colour: the richest image of the page.
	virtual int GetColorType() = 0;
	// Level 0 the black-white image, 1 the gray one, 2 the colour one (null
	// where the page has none).
	virtual void GetImage( Twk::CPtr<IImage>& image, int level ) = 0;
	// Operations the colour slots do not use; they keep GetPageRect in its place.
	virtual void Reserved2() {}
	virtual void Reserved3() {}
	virtual void Reserved4() {}
	virtual void Reserved5() {}
	virtual void Reserved6() {}
	virtual void Reserved7() {}
	// The page rectangle in the images' pixels.
	virtual void GetPageRect( Twk::CRect& rect ) = 0;
};

} // namespace Image
