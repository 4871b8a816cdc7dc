// "Image.ScanCrop": widens a rough crop rectangle of a scanned page. Each
// edge, in the order left, top, right, bottom, is pushed outwards in strips
// of StripSide pixels across bands of the edge image (the gradient magnitude
// of the gray page) that carry almost no edges, and stops before the first
// band denser than MaxStripDensity.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class IScanCrop : public virtual Twk::IObject {
public:
	// The widened rectangle, clipped to the image; an empty rectangle gives
	// the image rectangle without reading the image. Internal error: a null
	// image.
	virtual void FindCropRect( Twk::CRect& result, IImage* image, const Twk::CRect& rect ) = 0;
};

// No fields. The rectangles are worked in 64 bits, so that rectangles near
// the 32-bit limits are inflated and clipped without overflow.
class CScanCrop : public IScanCrop {
public:
	static constexpr int Inflation = 2;
	static constexpr int StripSide = 8;
	// 255 times the share of non-zero pixels that stops a slide (about 11.8 %).
	static constexpr float MaxStripDensity = 30.0f;

	void FindCropRect( Twk::CRect& result, IImage* image, const Twk::CRect& rect ) override;

	// 255 times the share of non-zero pixels of the gray image inside the
	// rectangle (clipped to the image; 0 when empty), counted in integers
	// and divided once. Internal errors: a null image, one that is not gray.
	static float GetStripDensity( IImage* image, const Twk::CRect& rect );
	// Moves the strip by the step while its next position lies inside the
	// image and is no denser than MaxStripDensity; the strip itself is not
	// measured.
	static void SlideStrip( IImage* image, Twk::CRect& strip, const Twk::CPoint& step );
};

} // namespace Image
