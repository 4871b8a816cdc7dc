// Side polylines found on a reduced working image, placed on the full-
// resolution image: every vertex is scaled up, then each segment re-fitted
// within one scale step across itself to the placement along which the
// image gradient runs most consistently across the segment. The sheet-to-
// polygon converter drives it segment by segment.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <utility>

namespace Image {

class IImage;

class CCropLineScaler {
public:
	// A placement of a segment: (start, end).
	using CCandidate = std::pair<Twk::CPoint, Twk::CPoint>;
	// A gradient sample: the horizontal and vertical components, 0 for none.
	using CGradientSample = std::pair<int32_t, int32_t>;

	// (0, 0, width, height) of the source image.
	Twk::CRect ImageRect;
	// Gray images of the source's size: the horizontal and vertical gradient
	// components, 127 meaning zero.
	Twk::CPtr<IImage> GradientX;
	Twk::CPtr<IImage> GradientY;
	// From working-image to source coordinates; above 0.
	double Scale = 1;
	// How far across a segment its ends may move: the scale.
	double SearchRadius = 1;

	// The gradients of a gray or RGB source (at least 3 x 3). Internal errors:
	// a null image, a scale not above 0.
	CCropLineScaler( IImage* source, double scale );
	~CCropLineScaler();
	CCropLineScaler( const CCropLineScaler& ) = delete;
	CCropLineScaler& operator=( const CCropLineScaler& ) = delete;

	// Every point times the scale, rounded half away from zero; a point equal
	// to the one kept before it is dropped.
	void ScalePolyline( Twk::CArray<Twk::CPoint>& points ) const;
	// Start choices (the raster path across the segment within the search
	// radius, or the start alone) times end choices, start choices outer.
	// Internal errors: equal points, a non-empty output.
	void MakeCandidates( const Twk::CPoint& start, const Twk::CPoint& end, bool moveStart, Twk::CArray<CCandidate>& candidates ) const;
	// The first candidate of the largest |sum of normal . gradient| along its
	// raster path; a candidate of equal points never wins. Internal errors:
	// no candidates, no winner.
	CCandidate SelectBestCandidate( const Twk::CArray<CCandidate>& candidates ) const;
	// The gradient components (centred on 0) of the path's pixels inside the
	// image, row by row from the top. Internal error: a non-empty output.
	void GetGradientSamples( const CCandidate& candidate, Twk::CArray<CGradientSample>& samples ) const;
};

} // namespace Image
