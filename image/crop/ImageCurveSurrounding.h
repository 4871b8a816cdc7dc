// The band along one side curve of a sheet hypothesis, on the sheet's inner
// side, measured in a gray image: how many band pixels and how much gray lie
// between two positions along the side. The sheet-crop estimator builds one
// per side curve over its text-evidence image.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IImageCurve;
class ICoordinatesConverter;

// Not registered and not serializable.
class CCurveSurrounding : public virtual Twk::IObject {
public:
	// Sides 0 left, 1 top, 2 right, 3 bottom; a position along a side is a
	// pixel's x on the top and bottom sides, its y otherwise.
	static constexpr int SideCount = 4;

	bool Built = false;
	// The top or the bottom side.
	bool Horizontal = false;
	// Maps points of the curve's image into the measured image; borrowed.
	const ICoordinatesConverter* Converter = nullptr;
	// (0, 0, width, height) of the measured image.
	Twk::CRect ImageRect;
	// Positions along the side: the width for a horizontal side, else the height.
	int Extent = 0;
	// Entry i: band pixels, and their gray sum, at positions 0 to i.
	Twk::CArray<int64_t> CumulativeCounts;
	Twk::CArray<int64_t> CumulativeGraySums;

	// The band of the pixels moved inward by from to to - 1 from each curve
	// pixel (none when to <= from), those inside the gray image kept, the
	// same pixel once for each curve pixel it comes from. The curve pixels
	// are the mapped points of the curve, or for a straight curve the 4-connected
	// line between its mapped ends. Internal errors: a null argument, a
	// non-gray image, a straight curve with equal ends, a side outside 0 to 3,
	// an image without positions along the side.
	void Build( const IImageCurve* curve, IImage* image, int from, int to, int side, const ICoordinatesConverter* converter );

	// The band pixels and their gray sum between a and b (points of the
	// curve's image): positions ca + 1 to cb of the mapped, clamped positions,
	// or 0 to cb when ca is 0. Internal errors: before Build, a not before b
	// along the side, a result past 32 bits.
	int GetPointCount( const Twk::CPoint& a, const Twk::CPoint& b ) const;
	int GetGraySum( const Twk::CPoint& a, const Twk::CPoint& b ) const;

	// The unclamped position of a mapped point along the side.
	int GetPosition( const Twk::CPoint& point ) const;

private:
	int Query( const Twk::CArray<int64_t>& sums, const Twk::CPoint& a, const Twk::CPoint& b ) const;
};

} // namespace Image
