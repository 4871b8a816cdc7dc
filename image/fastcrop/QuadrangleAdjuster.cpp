/*
 * Moves the four sides of an integer quadrangle onto the bright edge pixels near them and returns
 * floating-point corners. AdjustQuadrangle has a line fitted along each side, takes the top and
 * bottom lines back from the transposed image and hands all four to IntersectSideLines. The fit
 * treats x as a function of y, which suits steep sides, hence the transposed image for the flat
 * ones. Failure is handled at two levels: a side that cannot be fitted keeps its straight line,
 * while one unusable crossing gives back all the input corners.
 */
#include "image/fastcrop/QuadrangleAdjuster.h"

#include "image/model/ImageSize.h"

#include "core/drennix/geometry/HomogeneousPoint.h"
#include "framework/Errors.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace Image::FastCrop {

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;

constexpr double ParallelTolerance = 1e-8;
constexpr int WindowRadius = 2;

void CheckGray( IImage* image, const char* what )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( what );
	}
}

Twk::CPoint Swapped( const Twk::CPoint& p )
{
	return Twk::CPoint( p.y, p.x );
}

// The line of the transposed image taken back: a and b exchanged.
CFloatLine Transposed( const CFloatLine& line )
{
	// A x + B y + C = 0 with x and y exchanged is B x + A y + C = 0, so C keeps its place.
	return CFloatLine( line.B(), line.A(), line.C() );
}

CFloatQuadrangle FloatQuadrangle( const CIntQuadrangle& q )
{
	return CFloatQuadrangle( Drennix::Geometry::CFPolygon( q ) );
}

} // namespace

CFloatQuadrangle AdjustQuadrangle( const CIntQuadrangle& q, IImage* edgeImage, IImage* transposedEdgeImage )
{
	CheckGray( edgeImage, "the quadrangle refit needs a gray edge image" );
	CheckGray( transposedEdgeImage, "the quadrangle refit needs a gray transposed edge image" );
	// Two equal neighbours leave a side without a direction, which FitLineAlongSegment answers
	// with an internal error, so such a quadrangle is returned before any fit.
	for( int i = 0; i < 4; i++ ) {
		if( q[i] == q[( i + 1 ) % 4] ) {
			return FloatQuadrangle( q );
		}
	}
	// The order left, top, right, bottom makes lines i and i + 1 meet at vertex i;
	// IntersectSideLines depends on it.
	const std::array<CFloatLine, 4> lines = {
		FitLineAlongSegment( q[3], q[0], edgeImage ),
		Transposed( FitLineAlongSegment( Swapped( q[0] ), Swapped( q[1] ), transposedEdgeImage ) ),
		FitLineAlongSegment( q[1], q[2], edgeImage ),
		Transposed( FitLineAlongSegment( Swapped( q[2] ), Swapped( q[3] ), transposedEdgeImage ) ),
	};
	return IntersectSideLines( lines, q, ImageSizeOf( edgeImage ) );
}

CFloatQuadrangle IntersectSideLines( const std::array<CFloatLine, 4>& lines, const CIntQuadrangle& q, const Twk::CSize& size )
{
	// Every candidate lay inside (-w, -h, 2w, 2h); a refit of nearly parallel
	// lines that leaves it would overflow the corners downstream.
	const double left = -static_cast<double>( size.cx );
	const double top = -static_cast<double>( size.cy );
	const double right = 2.0 * size.cx;
	const double bottom = 2.0 * size.cy;
	CFloatQuadrangle result;
	for( int i = 0; i < 4; i++ ) {
		const Drennix::Geometry::CHomogeneousPoint crossing =
			Drennix::Geometry::GetIntersection( lines[static_cast<size_t>( i )], lines[static_cast<size_t>( ( i + 1 ) % 4 )] );
		// Tested before the division by W below, so that no corner comes from a divisor near zero.
		if( crossing.W <= ParallelTolerance ) {
			return FloatQuadrangle( q );
		}
		const CFPoint vertex( crossing.X / crossing.W, crossing.Y / crossing.W );
		// Written as a negated conjunction so that a NaN coordinate, for which each comparison is
		// false, also falls back to q.
		if( !( vertex.x > left && vertex.x < right && vertex.y > top && vertex.y < bottom ) ) {
			return FloatQuadrangle( q );
		}
		result.SetAt( i, vertex );
	}
	if( !IsConvexFloatQuadrangle( result ) ) {
		return FloatQuadrangle( q );
	}
	return result;
}

CFloatLine FitLineAlongSegment( const Twk::CPoint& p, const Twk::CPoint& q, IImage* image )
{
	CheckGray( image, "the side refit needs a gray image" );
	if( p == q ) {
		TWK_INTERNAL_ERROR( "a side refit needs a side of two distinct ends" );
	}
	const Twk::CSize size = ImageSizeOf( image );
	const auto reader = GetTypedImageReader<CGrayColor>( image );
	Twk::CArray<CWeightedSample> samples;
	// Room for one window a row; a flat side visits more points than rows and makes the array
	// grow.
	samples.reserve( ( static_cast<size_t>( std::abs( int64_t{ p.y } - q.y ) ) + 1 ) * ( 2 * WindowRadius + 1 ) );
	// The raster walk in 64 bits: the ends may lie anywhere in (-w, -h, 2w, 2h).
	const int64_t dx = std::abs( int64_t{ q.x } - p.x );
	const int64_t dy = std::abs( int64_t{ q.y } - p.y );
	const int sx = q.x > p.x ? 1 : -1;
	const int sy = q.y > p.y ? 1 : -1;
	int64_t err = dx - dy;
	Twk::CPoint point = p;
	// Each step moves along one axis only, so the walk takes dx + dy steps and lands exactly on q.
	// From (0, 0) to (3, 1) it visits (0, 0), (1, 0), (2, 0) and (3, 0).
	while( point != q ) {
		if( point.y >= 0 && point.y < size.cy ) {
			const CGrayColor* row = reader->GetLine( point.y );
			const int lo = std::max( point.x - WindowRadius, 0 );
			const int hi = std::min( point.x + WindowRadius, size.cx - 1 );
			if( lo < hi ) {
				for( int x = lo; x <= hi; x++ ) {
					samples.push_back( CWeightedSample{ x, point.y, row[x] } );
				}
			} else {
				samples.push_back( CWeightedSample{ 0, point.y, row[0] } );
			}
			reader->ReleaseLine( point.y );
		}
		if( 2 * err > -dy ) {
			point.x += sx;
			err -= dy;
		} else {
			point.y += sy;
			err += dx;
		}
	}
	CFloatLine line;
	if( !samples.empty() && FitLineToWeightedPoints( samples, line ) ) {
		return line;
	}
	return CFloatLine( CFPoint( p.x, p.y ), CFPoint( q.x, q.y ) );
}

bool FitLineToWeightedPoints( const Twk::CArray<CWeightedSample>& samples, CFloatLine& line )
{
	if( samples.empty() ) {
		TWK_INTERNAL_ERROR( "a weighted line fit needs a sample" );
	}
	// Products in 64 bits: 255 * 4095^2 already passes 2^31.
	double sw = 0;
	double sy = 0;
	double syy = 0;
	double sx = 0;
	double sxy = 0;
	for( const CWeightedSample& sample : samples ) {
		const int64_t w = sample.weight;
		sw += static_cast<double>( w );
		sy += static_cast<double>( w * sample.y );
		syy += static_cast<double>( w * sample.y * sample.y );
		sx += static_cast<double>( w * sample.x );
		sxy += static_cast<double>( w * sample.x * sample.y );
	}
	// The determinant is zero when all the weight lies in one row or every weight is 0, since x
	// then has no slope over y. Samples (1, 0) and (3, 1) of weight 1 give det = 1, a = 2 and b =
	// 1, the line x = 2 y + 1.
	const double det = sw * syy - sy * sy;
	if( std::abs( det ) < static_cast<double>( std::numeric_limits<float>::epsilon() ) ) {
		return false;
	}
	const double a = ( sxy * sw - sx * sy ) / det;
	const double b = ( sx * syy - sxy * sy ) / det;
	line = CFloatLine( -1, a, b );
	return true;
}

} // namespace Image::FastCrop
