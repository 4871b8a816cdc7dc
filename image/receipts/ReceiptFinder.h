// The receipt finder, "Image.ReceiptFinder": the outline of one receipt in a
// gray or colour photo. Find evens out the light, reduces the photo to a
// working image, prepares a vertical and a horizontal straight-line finder
// on it and sorts the host's text rectangles into typical text and weaker
// evidence; GetReceiptPolygon merges the found lines into side curves,
// drops those that are short, weak or cut through text, lets the sheet-crop
// estimator choose the best quadrangle (the image borders may serve as
// sides) and turns it into a polygon of the photo. Settings in
// "Image.ReceiptFinderParams".
#pragma once

#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/receipts/ReceiptFinderParams.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

// A text rectangle of the host: kind 0 main text, 1 text-like objects used
// when of typical height, others ignored.
struct CReceiptTextRect {
	Twk::CRect Rect;
	int32_t Kind = 0;
};

class IReceiptFinder : public virtual Twk::IObject {
public:
	// Params null: the defaults. Internal error for a null image.
	virtual void Find( IImage* image, const Twk::CArray<CReceiptTextRect>& textRects, IReceiptFinderParams* params ) = 0;
	// The receipt's outline in the photo's coordinates, clockwise from the
	// top-left corner; the whole photo when no quadrangle fits; nothing for
	// a black-white photo. Internal errors: before Find, a filled polygon.
	virtual void GetReceiptPolygon( Twk::CArray<Twk::CPoint>& polygon ) = 0;
};

class CReceiptFinder : public IReceiptFinder {
public:
	Twk::CPtr<IReceiptFinderParams> Params;
	bool Found = false;
	bool GrayOrColor = false;
	double Scale = 1;
	Twk::CPtr<IImage> SourceImage;
	Twk::CPtr<IImage> WorkingImage;
	Twk::CArray<Twk::CRect> TextRects;
	Twk::CArray<Twk::CRect> OtherRects;
	Twk::CPtr<ICoordinatesConverter> Converter;
	Twk::CPtr<ILineFinderNew> VerticalLineFinder;
	Twk::CPtr<ILineFinderNew> HorizontalLineFinder;
	// The polygon of the last search, made on the first request: the line
	// finders give their lines once.
	Twk::CArray<Twk::CPoint> Polygon;
	bool PolygonMade = false;

	CReceiptFinder();
	~CReceiptFinder() override;

	void Find( IImage* image, const Twk::CArray<CReceiptTextRect>& textRects, IReceiptFinderParams* params ) override;
	void GetReceiptPolygon( Twk::CArray<Twk::CPoint>& polygon ) override;

	// Typical text (kind 0 within half and one and a half times the median
	// height H) and the rest worth knowing (other kind 0, kind 1 within 0.8
	// and 1.2 H), in input order. Internal error for filled outputs.
	static void ClassifyTextRects( const Twk::CArray<CReceiptTextRect>& rects, Twk::CArray<Twk::CRect>& text, Twk::CArray<Twk::CRect>& other );
	// Whether a point of the polyline lies inside the rectangle or one of its
	// segments meets the rectangle's top, bottom or left edge.
	static bool PolylineMeetsRect( const Twk::CArray<Twk::CPoint>& polyline, const Twk::CRect& rect );
	// Whether the curve on side s (0 left, 1 top, 2 right, 3 bottom) cuts
	// typical text or leaves text outside, weighed by the side.
	bool IsRejectedByText( IImageCurve* curve, int side ) const;
	// Drops, from the last to the first, curves shorter than 0.2 of the
	// working height (left, right) or width (top, bottom), of mean weight
	// below 1, or rejected by the text.
	void FilterSideCurves( Twk::CArray<Twk::CPtr<IImageCurve>>& curves, int side ) const;

private:
	Twk::CCriticalSection callSection;

	void prepareWorkingImage( IImage* evened );
	void prepareLineFinders();
	void prepareTextRects( const Twk::CArray<CReceiptTextRect>& rects );
	Twk::CSize workingSize() const;
	void findSideCurves( Twk::CArray<Twk::CPtr<IImageCurve>> sides[4] ) const;
	void makePolygon( Twk::CArray<Twk::CPoint>& polygon ) const;
};

} // namespace Image
