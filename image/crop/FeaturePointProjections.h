// Weighted feature points of one candidate side line, projected onto it and
// bounded by the line's corners with every candidate of the previous and of
// the next side: after one sort and one running sum, the number and weight
// of the points between any previous and next corner are two array reads.
// The crop estimator's weights and colours helpers build one per candidate
// line and query it for every side selection.
#pragma once

#include "core/drennix/geometry/HomogeneousPoint.h"
#include "core/drennix/geometry/Line.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

struct CFeaturePoint {
	int32_t X = 0;
	int32_t Y = 0;
	double Weight = 0;
};

// The points met before a corner along the line: their count and weight.
struct CCornerProjection {
	int32_t Count = 0;
	double Weight = 0;
};

class CFeaturePointProjections : public virtual Twk::IObject {
public:
	// Empty and not built (an image-edge candidate): every query is an
	// internal error.
	CFeaturePointProjections() = default;
	// The points and corners along the normalised line. A corner at infinity
	// (w not above 1e-8) or with a position that is not finite lies before
	// every point; a point whose position is not finite is left out. A point
	// at the same position as a corner lies after a previous corner and
	// before a next one, so it counts as inside.
	CFeaturePointProjections( const Drennix::Geometry::CFloatLine& line, const Twk::CArray<CFeaturePoint>& points,
		const Twk::CArray<Drennix::Geometry::CHomogeneousPoint>& previousCorners,
		const Twk::CArray<Drennix::Geometry::CHomogeneousPoint>& nextCorners );

	bool IsInitialized() const { return initialized; }
	// The points between previous corner i and next corner j: at least 0.
	// Internal errors for indexes outside the corner arrays.
	int GetInsideCount( int previous, int next ) const;
	double GetInsideWeight( int previous, int next ) const;
	// All points kept, their number and weight.
	int32_t TotalCount() const;
	double TotalWeight() const;

	const Twk::CArray<CCornerProjection>& PreviousCorners() const;
	const Twk::CArray<CCornerProjection>& NextCorners() const;

private:
	bool initialized = false;
	Twk::CArray<CCornerProjection> previousCorners;
	Twk::CArray<CCornerProjection> nextCorners;
	int32_t totalCount = 0;
	double totalWeight = 0;

	void CheckInitialized() const;
};

} // namespace Image
