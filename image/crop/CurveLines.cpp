/*
 * Turns each curve's two end points into an exact integer line and solves the pair by
 * determinants, going to double only for the last division.
 */
#include "image/crop/CurveLines.h"

#include "image/lines/ImageCurve.h"

#include "core/drennix/geometry/ExactArithmetic.h"

#include <cstdint>

namespace Image {

bool IntersectCurveLines( IImageCurve& first, IImageCurve& second, double& x, double& y )
{
	using Drennix::Geometry::Exact::Int128;
	Twk::CPoint p;
	Twk::CPoint q;
	Twk::CPoint r;
	Twk::CPoint s;
	first.GetEnds( p, q );
	second.GetEnds( r, s );
	// 64-bit differences, 128-bit products.
	const Int128 dxA = int64_t{ p.x } - q.x;
	const Int128 dyA = int64_t{ p.y } - q.y;
	const Int128 dxB = int64_t{ r.x } - s.x;
	const Int128 dyB = int64_t{ r.y } - s.y;
	const Int128 den = dyB * dxA - dxB * dyA;
	// Zero also when the two ends of one curve coincide.
	if( den == 0 ) {
		return false;
	}
	const Int128 cA = Int128( q.y ) * p.x - Int128( p.y ) * q.x;
	const Int128 cB = Int128( s.y ) * r.x - Int128( r.y ) * s.x;
	// Ends (0, 0)-(10, 0) and (4, -5)-(4, 5) give den 100, cA 0 and cB 40: x is 400 / 100 = 4, y
	// is 0.
	x = static_cast<double>( cA * dxB - cB * dxA ) / static_cast<double>( den );
	y = static_cast<double>( cA * dyB - cB * dyA ) / static_cast<double>( den );
	return true;
}

} // namespace Image
