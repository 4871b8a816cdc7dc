// A newer sheet hypothesis, found on a reduced working image, as one closed
// polygon of the full-resolution source image: each side curve scaled up,
// re-fitted on the source's gradients and extended to the image border,
// the corners where neighbouring sides meet, the side points between them.
// The receipt polygon builds one per found receipt.
#pragma once

#include "core/drennix/geometry/Line.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IImageCurve;
class ISheetHypothesisNew;
class CCropLineScaler;

// The points of the line whose projection (b x - a y) is at least Start.
struct CPolylineRay {
	Drennix::Geometry::CFloatLine Line;
	double Start = 0;
};

// The first crossing of a segment of A with a segment of B (A's segments
// outer), rounded half away from zero.
bool IntersectPolylines( const Twk::CArray<Twk::CPoint>& a, const Twk::CArray<Twk::CPoint>& b, Twk::CPoint& point );
// The first segment's crossing with the ray's line whose rounded point lies
// on the ray.
bool IntersectPolylineWithRay( const Twk::CArray<Twk::CPoint>& polyline, const CPolylineRay& ray, Twk::CPoint& point );
// The ray from one point through the other and beyond. Internal error for
// equal points.
CPolylineRay MakeEndRay( const Twk::CPoint& from, const Twk::CPoint& through );
// The rounded crossing of the rays' lines when it lies on both rays.
bool IntersectRays( const CPolylineRay& first, const CPolylineRay& second, Twk::CPoint& point );

// Not copied: built, SetSides once, the corners set, GetPolygon once.
class CSheetToPolygonConverter {
public:
	Twk::CPtr<IImage> SourceImage;
	// From working-image to source coordinates.
	double Scale = 1;
	int ImageWidth = 0;
	int ImageHeight = 0;
	// The image inflated by 5 % of its width on the left and right and of
	// its height on the top and bottom (rounded half away from zero).
	Twk::CRect AllowedRect;
	Twk::CArray<Twk::CPoint> LeftPoints;
	Twk::CArray<Twk::CPoint> RightPoints;
	Twk::CArray<Twk::CPoint> TopPoints;
	Twk::CArray<Twk::CPoint> BottomPoints;
	Twk::CPoint TopLeft;
	Twk::CPoint TopRight;
	Twk::CPoint BottomLeft;
	Twk::CPoint BottomRight;

	// Internal error for a null image.
	CSheetToPolygonConverter( IImage* source, double scale );
	~CSheetToPolygonConverter();
	CSheetToPolygonConverter( const CSheetToPolygonConverter& ) = delete;
	CSheetToPolygonConverter& operator=( const CSheetToPolygonConverter& ) = delete;

	// The four side polylines of the hypothesis, left, right, top, bottom.
	void SetSides( ISheetHypothesisNew* hypothesis );
	// The curve's nodes scaled, re-fitted segment by segment unless the curve
	// is straight, and extended to the image border (tolerance 2.0); fewer
	// than 2 points give an empty polyline.
	void ConvertSide( const CCropLineScaler& scaler, IImageCurve* curve, Twk::CArray<Twk::CPoint>& points ) const;
	// Where the sides meet: the polylines themselves, each with the other's
	// end rays, then the end rays together; clamped into the allowed
	// rectangle, edges included. The default, unclamped, when nothing meets
	// or a side has fewer than 2 points.
	static Twk::CPoint FindCorner( const Twk::CArray<Twk::CPoint>& a, const Twk::CArray<Twk::CPoint>& b, const Twk::CRect& allowed,
		const Twk::CPoint& defaultCorner );
	// Clockwise from the top-left corner: each corner, then the side points
	// strictly between it and the next corner.
	void GetPolygon( Twk::CArray<Twk::CPoint>& polygon ) const;
};

} // namespace Image
