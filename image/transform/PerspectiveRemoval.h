// The interfaces of the sibling module's perspective removal, which the crop
// engine, the passport pages and the cropped-page check rectify a page's
// quadrangle with: "Image.RemovePerspectiveDistortion", and the single-page
// crop ("Image.SinglePageCropParams", "Image.SinglePageCropTransform"), which
// rectifies a quadrangle widened by a margin.
//
// A quadrangle's corners are positions (pixel (x, y) covers [x, x + 1) x
// [y, y + 1)), so the corners (0, 0), (W, 0), (W, H), (0, H) of a W x H image
// rectify it unchanged.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>

namespace Image {

class IImage;
class ICoordinatesConverter;
class ICompoundCoordinatesConverter;

// The rectified page is as wide as the longer of the top and bottom sides and
// as high as the longer of the left and right sides (rounded, 1 to 32512); an
// aspect ratio (long side over short side) sets the shorter side from the
// longer one and keeps the orientation. Pixels that fall outside the source
// are white; black-white sources are rectified in gray and thresholded again.
class IRemovePerspectiveDistortion : public virtual Twk::IObject {
public:
	virtual void SetTopLeft( const Twk::CPoint& point ) = 0;
	virtual void SetTopRight( const Twk::CPoint& point ) = 0;
	virtual void SetBottomLeft( const Twk::CPoint& point ) = 0;
	virtual void SetBottomRight( const Twk::CPoint& point ) = 0;
	virtual Twk::CPoint GetTopLeft() const = 0;
	virtual Twk::CPoint GetTopRight() const = 0;
	virtual Twk::CPoint GetBottomLeft() const = 0;
	virtual Twk::CPoint GetBottomRight() const = 0;
	// Four distinct corners of a strictly convex quadrangle, clockwise on the
	// image (y down) from the top-left, whose rectified page fits the size limit.
	virtual bool IsValid() const = 0;
	// At least 1 (internal error otherwise, nothing stored); 0.0, the default,
	// keeps the sides' own lengths.
	virtual void SetAspectRatio( double ratio ) = 0;
	virtual double GetAspectRatio() const = 0;
	// The rectified page's size (internal error for an invalid quadrangle).
	virtual Twk::CSize GetResultSize() const = 0;
	// The step from a source of the size to the rectified page: Forward maps
	// source points onto the page, Backward page points into the source.
	virtual Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( const Twk::CSize& sourceSize ) const = 0;
	// The rectified page; with a chain its step is appended. Internal errors:
	// a null source, an invalid quadrangle.
	virtual Twk::CPtr<IImage> Transform( IImage* source, ICompoundCoordinatesConverter* chain ) const = 0;
};

// The single-page crop's settings: the page's corners in corner order
// (top-left, top-right, bottom-right, bottom-left), the margin as a share of
// the rectified page's (width + height) / 2 added on every side, and the
// colour of what falls outside the source.
class ISinglePageCropParams : public virtual Twk::IObject {
public:
	virtual void SetCorners( const std::array<Twk::CPoint, 4>& corners ) = 0;
	virtual std::array<Twk::CPoint, 4> GetCorners() const = 0;
	// Index 0 to 3 (internal error otherwise).
	virtual void SetCorner( int index, const Twk::CPoint& corner ) = 0;
	virtual Twk::CPoint GetCorner( int index ) const = 0;
	// A finite share (internal error otherwise); 0 by default.
	virtual void SetOffset( double offset ) = 0;
	virtual double GetOffset() const = 0;
	// White by default.
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
};

// "Image.SinglePageCropTransform": the page's quadrangle rectified as the
// perspective removal does it, d = round (offset * (width + height) / 2)
// more on every side (the page is (width + 2d) x (height + 2d)), the outside
// in the fill colour. Transform, the step converter and the result size are
// the transformer's; CanTransform tells whether a source of the size can be
// cropped so: a strictly convex clockwise quadrangle and a page of at most
// 32512 pixels a side. Transform raises the internal error where it cannot.
class ISinglePageCropTransformer : public IImageTransformer {
public:
	virtual bool CanTransform( const Twk::CSize& sourceSize, Twk::IObject* params ) = 0;
};

} // namespace Image
