// Orthogonal regression by the closed-form principal axis of a 2 x 2 scatter.
#include "image/toolkit/OrthogonalRegression.h"

#include <cfloat>
#include <cmath>

namespace Image::OrthogonalRegression {

using namespace Drennix::Geometry;

const CFloatLine& FitLine( std::span<const CFPoint> points, CFloatLine& line, CFPoint& center )
{
	const size_t n = points.size();
	TWK_ASSERT( n >= 1 );
	if( n == 1 ) {
		center = points[0];
		line = CFloatLine( 1, 0, -center.x );
		return line;
	}
	if( n == 2 ) {
		center = CFSegment( points[0], points[1] ).GetCenter();
		line = points[0] == points[1] ? CFloatLine( 1, 0, -center.x ) : CFloatLine( points[0], points[1] );
		return line;
	}
	double sumX = 0;
	double sumY = 0;
	for( const CFPoint& p : points ) {
		sumX += p.x;
		sumY += p.y;
	}
	const double mx = sumX / static_cast<double>( n );
	const double my = sumY / static_cast<double>( n );
	// The scatter's principal axis is at half the angle of (D, S).
	double d = 0;
	double s = 0;
	for( const CFPoint& p : points ) {
		const double dx = p.x - mx;
		const double dy = p.y - my;
		// An offset at angle t adds its squared length times (cos 2t, sin 2t) to (d, s), so
		// offsets on opposite sides of the mean reinforce each other instead of cancelling.
		d += dx * dx - dy * dy;
		s += 2 * dx * dy;
	}
	// The normal of a vertical line, kept when d and s vanish: the points coincide or have no
	// preferred direction, like the corners of a square.
	double a = 1;
	double b = 0;
	if( !( std::sqrt( d * d + s * s ) < DBL_MIN ) ) {
		const double theta = std::atan2( s, d );
		// The unit normal is the axis direction turned by 90 degrees: (0, 0), (1, 1), (2, 2) give
		// d = 0, s = 4, theta / 2 = 45 degrees, a = -0.707, b = 0.707.
		a = -std::sin( theta / 2 );
		b = std::cos( theta / 2 );
	}
	center = CFPoint( mx, my );
	line = CFloatLine( a, b, -( a * mx + b * my ) );
	return line;
}

} // namespace Image::OrthogonalRegression
