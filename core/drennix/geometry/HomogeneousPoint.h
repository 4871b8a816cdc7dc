// Homogeneous plane point (X/W, Y/W) with W kept non-negative; W = 0 is a point
// at infinity in the direction (X, Y). Line intersections answer with it.
#pragma once

#include "core/drennix/geometry/Point.h"

namespace Drennix::Geometry {

class CHomogeneousPoint {
public:
	constexpr CHomogeneousPoint() = default;
	// A negative w negates all three values.
	constexpr CHomogeneousPoint( double x, double y, double w ) :
		X( w < 0 ? -x : x ), Y( w < 0 ? -y : y ), W( w < 0 ? -w : w ) {}

	double X = 0;
	double Y = 0;
	double W = 0;

	constexpr bool IsInfinite() const { return W <= InfinityTolerance; }
	// Internal error for a point at infinity.
	CFPoint ToPoint() const
	{
		TWK_ASSERT( W > InfinityTolerance );
		return CFPoint( X / W, Y / W );
	}
};

} // namespace Drennix::Geometry
