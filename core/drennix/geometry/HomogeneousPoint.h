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

// The crossing of the lines a1*x + b1*y + c1 = 0 and a2*x + b2*y + c2 = 0 as
// (b1*c2 - c1*b2, c1*a2 - a1*c2, a1*b2 - b1*a2) with W >= 0; when all three are
// within the tolerance (one line twice) the first line's direction at infinity.
inline CHomogeneousPoint CrossLines( double a1, double b1, double c1, double a2, double b2, double c2, double tolerance )
{
	const double x = b1 * c2 - c1 * b2;
	const double y = c1 * a2 - a1 * c2;
	const double w = a1 * b2 - b1 * a2;
	if( Abs( x ) <= tolerance && Abs( y ) <= tolerance && Abs( w ) <= tolerance ) {
		return CHomogeneousPoint( -b1, a1, 0 );
	}
	return CHomogeneousPoint( x, y, w );
}

} // namespace Drennix::Geometry
