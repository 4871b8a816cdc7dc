// The dominant pencil of straight lines of a page image: straight lines
// found on two small edge images (one closed along the rows, one along the
// columns) decide whether horizontal or vertical lines dominate; every
// chain of up to three segments of the dominant lines becomes the point of a
// reference plane where it crosses the two image edges it runs between (the
// left and right edges for horizontal lines, giving their y at x = left and
// x = right - 1; the top and bottom edges for vertical ones), and a line
// fitted through those points by random sampling describes the pencil. The
// crop estimator's vanishing-point helper constructs a finder and calls Find
// once per image.
#pragma once

#include "image/crop/RansacLineApproximator.h"
#include "image/lines/SegmentsLine.h"
// The segments lines hold their surroundings: the region type must be complete.
#include "image/regions/RegionImpl.h"

#include "core/drennix/geometry/Line.h"

#include "framework/Geometry.h"
#include "framework/List.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

// Kinds of the pencil found.
enum TVanishingLineKind : int32_t {
	VLK_Vertical = 0,   // vertical lines dominate
	VLK_Horizontal = 1, // horizontal lines dominate
	VLK_None = 2        // neither
};

class CVanishingLineFinder {
public:
	// (0, 0, width, height) of the input image.
	Twk::CRect ImageRect;
	// The edge images of the two passes, in working-image pixels.
	Twk::CPtr<IImage> VerticalImage;
	Twk::CPtr<IImage> HorizontalImage;
	// Maps working-image points back onto the input image.
	Twk::CPtr<ICompoundCoordinatesConverter> Converter;
	Twk::CPointerArray<CSegmentsLine> HorizontalLines;
	Twk::CPointerArray<CSegmentsLine> VerticalLines;

	// The reference-plane line of the dominant pencil of a non-null image, its
	// kind (a TVanishingLineKind) and its score: (1, 0, 0) and 0 when neither
	// direction dominates or fewer than 3 points remain.
	Drennix::Geometry::CFloatLine Find( Drennix::Geometry::CFloatLine& line, IImage* image, int& kind, double& score );

	// The steps of Find, public for tests.
	// ImageRect, Converter and the two edge images.
	void PrepareImages( IImage* image );
	// Both line-finder passes over the prepared images.
	void FindLines();
	// The kind and the fitted line from the lines found.
	void FitPencil( Drennix::Geometry::CFloatLine& line, int& kind, double& score ) const;
	// The kind for H points of horizontal and V of vertical lines.
	static int GetKind( int64_t horizontalPoints, int64_t verticalPoints );
	// One input-image line per chain of up to 3 segments, appended to an empty array.
	void GetChainLines( const Twk::CPointerArray<CSegmentsLine>& lines, Twk::CArray<CWeightedLine>& result ) const;
	// The reference-plane points of the kind's lines (horizontal or vertical),
	// appended to an empty array.
	void BuildPoints( int kind, Twk::CArray<CRansacPoint>& points ) const;

	// The finder's settings.
	static constexpr double WorkingSizeSum = 512;
	static constexpr double KindFactor = 1.2;
	static constexpr int ChainLength = 3;
	static constexpr uint64_t RandomState = 42;
};

} // namespace Image
