// Aspect ratio of the rectangle behind a quadrangle.
#include "image/toolkit/AspectRatioFinder.h"

#include "core/drennix/geometry/ExactArithmetic.h"
#include "core/drennix/geometry/Line.h"

#include <cmath>
#include <cstdint>

namespace Image {

using namespace Drennix::Geometry;

namespace {

// Used when the focal length is unknown.
constexpr double DefaultFocalLength = 26;
// The larger side of the 36 x 24 mm frame.
constexpr double FrameLongSide = 36;
constexpr double DefaultFocalTolerance = 0.1;
constexpr double GivenFocalTolerance = 0.07;
// Half-width of the estimate's range for a parallelogram.
constexpr double MinimalSpread = 0.05;

double SideLength( const CSegment& side )
{
	return std::sqrt( static_cast<double>( static_cast<uint64_t>( Exact::SquaredLength( Exact::CVector64( side.first, side.second ) ) ) ) );
}

CFVector Difference( const Twk::CPoint& from, const Twk::CPoint& to )
{
	return CFVector( static_cast<double>( int64_t{ to.x } - from.x ), static_cast<double>( int64_t{ to.y } - from.y ) );
}

} // namespace

void CAspectRatioFinder::FindAspectRatio( CResult& result, const CParams& params )
{
	const double focal = params.FocalLength;
	TWK_ASSERT( focal == NoFocalLength || focal == UnknownFocalLength || focal > 0 );
	const CAspectRatioFinder finder( params );
	result = CResult();
	if( focal == NoFocalLength ) {
		const double ratio = finder.EstimatedRatio();
		const double spread = finder.EstimateSpread();
		result.Ratio = ratio;
		result.Minimum = ( 1 - spread ) * ratio;
		result.Maximum = ( 1 + spread ) * ratio;
		return;
	}
	const bool isUnknown = focal == UnknownFocalLength;
	const double ratio = finder.PerspectiveRatio( isUnknown ? DefaultFocalLength : focal );
	const double tolerance = isUnknown ? DefaultFocalTolerance : GivenFocalTolerance;
	result.Ratio = ratio;
	result.Minimum = ( 1 - tolerance ) * ratio;
	result.Maximum = ( 1 + tolerance ) * ratio;
}

// The pinhole model with the principal point at the image centre: the corners'
// depths k2 and k3 relative to corner 0 give the real sides u and w.
double CAspectRatioFinder::PerspectiveRatio( double focalLength ) const
{
	const Twk::CPoint center( params.ImageWidth / 2, params.ImageHeight / 2 );
	const CIntQuadrangle& q = params.Quadrangle;
	const CFVector m1 = Difference( center, q[0] );
	const CFVector m2 = Difference( center, q[1] );
	const CFVector m3 = Difference( center, q[3] );
	const CFVector m4 = Difference( center, q[2] );
	const double x1 = m1.x, y1 = m1.y, x2 = m2.x, y2 = m2.y, x3 = m3.x, y3 = m3.y, x4 = m4.x, y4 = m4.y;
	const double d = y4 * x1 - x4 * y1;
	const double k2 = ( ( x4 - x1 ) * y3 + ( y1 - y4 ) * x3 + d ) / ( ( y2 - y4 ) * x3 + ( x4 - x2 ) * y3 + ( y4 * x2 - x4 * y2 ) );
	const double k3 = ( ( x4 - x1 ) * y2 + ( y1 - y4 ) * x2 + d ) / ( ( y3 - y4 ) * x2 + ( x4 - x3 ) * y2 + ( y4 * x3 - x4 * y3 ) );
	const double ux = k2 * x2 - x1, uy = k2 * y2 - y1, uz = k2 - 1;
	const double wx = k3 * x3 - x1, wy = k3 * y3 - y1, wz = k3 - 1;
	const double f = Max( params.ImageWidth, params.ImageHeight ) * focalLength / FrameLongSide;
	return std::sqrt( ( ux * ux + uy * uy + uz * uz * f * f ) / ( wx * wx + wy * wy + wz * wz * f * f ) );
}

// Mean side lengths, widened by twice the shift of the diagonals' crossing
// from the corners' mean.
double CAspectRatioFinder::EstimatedRatio() const
{
	const CIntQuadrangle& q = params.Quadrangle;
	const CFPolygon floating( q );
	const CFPoint mean = floating.GetVerticesCenter();
	const double left = SideLength( GetQuadrangleSide( q, QSK_Left ) );
	const double top = SideLength( GetQuadrangleSide( q, QSK_Top ) );
	const double right = SideLength( GetQuadrangleSide( q, QSK_Right ) );
	const double bottom = SideLength( GetQuadrangleSide( q, QSK_Bottom ) );
	const CFPoint crossing = GetIntersection( CFloatLine( floating[0], floating[2] ), CFloatLine( floating[1], floating[3] ) ).ToPoint();
	const double dx = Abs( crossing.x - mean.x );
	const double dy = Abs( crossing.y - mean.y );
	return ( ( top + bottom ) * 0.5 + 2 * dx ) / ( ( left + right ) * 0.5 + 2 * dy );
}

// Relative half-width of the estimate's range: grows with the angles between
// opposite sides.
double CAspectRatioFinder::EstimateSpread() const
{
	const CIntQuadrangle& q = params.Quadrangle;
	const double a1 = Angle( Difference( q[0], q[3] ), Difference( q[1], q[2] ) );
	const double a2 = Angle( Difference( q[0], q[1] ), Difference( q[3], q[2] ) );
	return std::sqrt( a1 * a1 + a2 * a2 ) * 0.5 + MinimalSpread;
}

} // namespace Image
