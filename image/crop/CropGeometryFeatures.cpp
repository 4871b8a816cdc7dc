/*
 * Computes the checks and measurements that depend only on the geometry of the four chosen sides.
 * Corner i is the crossing of side i with the next side, so side s runs from the corner of the
 * previous side to corner s. Some classes measure between these crossings, others use the
 * candidate's own segment, which may be shorter or longer. The limitations return false to reject
 * a selection, and the features return a number. Nothing is kept between calls: results come from
 * the selection, the constructor's values and the shared helpers.
 */
#include "image/crop/CropGeometryFeatures.h"

#include "image/toolkit/AspectRatioFinder.h"

#include "core/drennix/geometry/Line.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

// Sides and corners are numbered over the same range, so one check serves both.
void CheckIndex( int index )
{
	TWK_ASSERT( index >= 0 && index < CropSideCount );
}

// Gives the candidate's own segment from end to end, not cut or extended to the corners. The
// result is a reference into the helper, so it must not outlive it.
const CFSegment& Selected( const CCropEstimatorGeometryHelper& helper, const int* selection, int side )
{
	TWK_ASSERT( selection != nullptr );
	return helper.GetSegment( side, selection[side] );
}

double Length( const CFSegment& segment )
{
	return std::hypot( segment.End().x - segment.Start().x, segment.End().y - segment.Start().y );
}

// Twice the signed area, positive for clockwise corners on screen.
double TwiceSignedArea( const std::array<CFPoint, CropSideCount>& corners )
{
	double sum = 0;
	for( int i = 0; i < CropSideCount; i++ ) {
		const CFPoint& p = corners[static_cast<size_t>( i )];
		const CFPoint& q = corners[static_cast<size_t>( NextCropSide( i ) )];
		// Sums one term per edge. For (0,0), (10,0), (10,5), (0,5) only the bottom edge counts: (5
		// + 5) * (10 - 0) = 100, twice the area of 50. The reverse order gives -100.
		sum += ( p.y + q.y ) * ( p.x - q.x );
	}
	return sum;
}

} // namespace

CGeometryFeature::CGeometryFeature( CCropEstimatorGeometryHelper* helper ) : Helper( helper )
{
	TWK_ASSERT( helper != nullptr );
}

CQuadrangleExistence::CQuadrangleExistence( CCropEstimatorGeometryHelper* helper, double minX, double minY, double maxX, double maxY ) :
	CGeometryFeature( helper ), MinX( minX ), MinY( minY ), MaxX( maxX ), MaxY( maxY )
{
}

bool CQuadrangleExistence::Check( const int* selection ) const
{
	std::array<CHomogeneousPoint, CropSideCount> corners;
	Helper->GetCorners( selection, corners );
	for( const CHomogeneousPoint& corner : corners ) {
		// Must come before the divisions below. The negated form also refuses a NaN.
		if( !( corner.W > Drennix::Geometry::InfinityTolerance ) ) {
			return false;
		}
		const double x = corner.X / corner.W;
		const double y = corner.Y / corner.W;
		// The limits themselves are allowed.
		if( !( MinX <= x && x <= MaxX && MinY <= y && y <= MaxY ) ) {
			return false;
		}
	}
	return true;
}

CCornersMismatch::CCornersMismatch( CCropEstimatorGeometryHelper* helper ) : CGeometryFeature( helper ) {}

bool CCornersMismatch::Check( const int* selection ) const
{
	// Rounded corners are compared, so crossings less than a pixel apart can count as one: 9.8 and
	// 10.2 both become 10. Passing this check first also means that the convexity check draws its
	// diagonals through distinct points.
	std::array<Twk::CPoint, CropSideCount> corners;
	Helper->GetCornersI( selection, corners );
	for( size_t i = 0; i < corners.size(); i++ ) {
		for( size_t j = i + 1; j < corners.size(); j++ ) {
			if( corners[i] == corners[j] ) {
				return false;
			}
		}
	}
	return true;
}

CQuadrangleConvexity::CQuadrangleConvexity( CCropEstimatorGeometryHelper* helper ) : CGeometryFeature( helper ) {}

bool CQuadrangleConvexity::Check( const int* selection ) const
{
	std::array<Twk::CPoint, CropSideCount> p;
	Helper->GetCornersI( selection, p );
	// Exact 64-bit values of the diagonals at the other two corners.
	const Drennix::Geometry::CLine first( p[0], p[2] );
	const Drennix::Geometry::CLine second( p[1], p[3] );
	// Each diagonal must have the other two corners strictly on opposite sides. A zero, meaning
	// three corners in line, fails, and so does the reversed corner order, which flips all four
	// signs.
	return first.GetValue( p[1] ) < 0 && first.GetValue( p[3] ) > 0 && second.GetValue( p[0] ) > 0 && second.GetValue( p[2] ) < 0;
}

CAreaLimitation::CAreaLimitation( CCropEstimatorGeometryHelper* helper, double minArea ) : CGeometryFeature( helper ), MinArea( minArea ) {}

bool CAreaLimitation::Check( const int* selection ) const
{
	std::array<CFPoint, CropSideCount> corners;
	Helper->GetCornersF( selection, corners );
	// Both sides stay doubled, so no halving is needed. The signed area is used on purpose here:
	// with a minimum of zero or more, corners in counter-clockwise order fail.
	return TwiceSignedArea( corners ) > 2 * MinArea;
}

CSideLengthLimitation::CSideLengthLimitation( CCropEstimatorGeometryHelper* helper, double minVerticalSideLength, double minHorizontalSideLength ) :
	CGeometryFeature( helper ), MinVerticalSideLength( minVerticalSideLength ), MinHorizontalSideLength( minHorizontalSideLength )
{
}

bool CSideLengthLimitation::Check( const int* selection ) const
{
	// These are the lengths of the candidates themselves, not the distances between corners, so a
	// short curve fails even if its line spans the page. A length equal to the minimum fails too.
	return Length( Selected( *Helper, selection, CS_Left ) ) > MinVerticalSideLength && Length( Selected( *Helper, selection, CS_Right ) ) > MinVerticalSideLength &&
		Length( Selected( *Helper, selection, CS_Top ) ) > MinHorizontalSideLength &&
		Length( Selected( *Helper, selection, CS_Bottom ) ) > MinHorizontalSideLength;
}

CAngleLimitation::CAngleLimitation( CCropEstimatorGeometryHelper* helper, double minAngle, double maxAngle ) :
	CGeometryFeature( helper ), MinAngle( minAngle ), MaxAngle( maxAngle )
{
}

bool CAngleLimitation::Check( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	for( int corner = 0; corner < CropSideCount; corner++ ) {
		// The corner's number is also that of its first side; the second is the next one round.
		// Angles are in radians and both limits are allowed.
		const double angle = Helper->GetCornerAngle( corner, selection[corner], selection[NextCropSide( corner )] );
		if( !( MinAngle <= angle && angle <= MaxAngle ) ) {
			return false;
		}
	}
	return true;
}

namespace {

// Runs in the constructor's initialiser list, so a bad side or an empty page stops there and
// Calculate can divide without a test.
int SideDivisor( int side, const Twk::CSize& imageSize )
{
	CheckIndex( side );
	const int divisor = side == CS_Left || side == CS_Right ? imageSize.cy : imageSize.cx;
	TWK_ASSERT( divisor >= 1 );
	return divisor;
}

} // namespace

CSidePartFeature::CSidePartFeature( CCropEstimatorGeometryHelper* helper, int side, const Twk::CSize& imageSize ) :
	CGeometryFeature( helper ), Side( side ), Divisor( SideDivisor( side, imageSize ) )
{
}

double CSidePartFeature::Calculate( const int* selection ) const
{
	std::array<CFPoint, CropSideCount> corners;
	Helper->GetCornersF( selection, corners );
	// The left side, for example, runs from the bottom left corner to the top left one. A length
	// of 600 on a page 800 high gives 0.75; corners off the page can take the value above 1.
	const CFPoint& from = corners[static_cast<size_t>( PreviousCropSide( Side ) )];
	const CFPoint& to = corners[static_cast<size_t>( Side )];
	return std::hypot( to.x - from.x, to.y - from.y ) / Divisor;
}

CAreaPartFeature::CAreaPartFeature( CCropEstimatorGeometryHelper* helper, int imageArea ) : CGeometryFeature( helper ), ImageArea( imageArea ) {}

double CAreaPartFeature::Calculate( const int* selection ) const
{
	std::array<CFPoint, CropSideCount> corners;
	Helper->GetCornersF( selection, corners );
	// The absolute value makes the corner order irrelevant here, unlike in CAreaLimitation. The
	// factor 2.0 moves the product to double before the area is doubled.
	return std::abs( TwiceSignedArea( corners ) ) / ( 2.0 * ImageArea );
}

CAngleFeature::CAngleFeature( CCropEstimatorGeometryHelper* helper, int corner ) : CGeometryFeature( helper ), Corner( corner )
{
	CheckIndex( corner );
}

double CAngleFeature::Calculate( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	return Helper->GetCornerAngle( Corner, selection[Corner], selection[NextCropSide( Corner )] );
}

CConvergenceAngleFeature::CConvergenceAngleFeature( CCropEstimatorGeometryHelper* helper, bool horizontal ) :
	CGeometryFeature( helper ), FirstSide( horizontal ? CS_Top : CS_Left ), SecondSide( ( horizontal ? CS_Top : CS_Left ) + 2 )
{
}

double CConvergenceAngleFeature::Calculate( const int* selection ) const
{
	const Drennix::Geometry::CFVector first = Selected( *Helper, selection, FirstSide ).Direction();
	const Drennix::Geometry::CFVector second = Selected( *Helper, selection, SecondSide ).Direction();
	// The second direction is reversed because opposite sides run opposite ways round the
	// quadrangle; parallel sides then give an angle of 0.
	return Drennix::Geometry::Angle( first, Drennix::Geometry::CFVector( -second.x, -second.y ) );
}

CCoveredPartRatioFeature::CCoveredPartRatioFeature( CCropEstimatorGeometryHelper* helper, CCropEstimatorDefaultSidesHelper* defaultSides, int side ) :
	CGeometryFeature( helper ), DefaultSides( defaultSides ), Side( side )
{
	TWK_ASSERT( defaultSides != nullptr );
	CheckIndex( side );
}

double CCoveredPartRatioFeature::Calculate( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	// The default candidate has no traced curve to measure. Its -1.0 lies outside the 0 to 1 range
	// of the real ratios.
	if( selection[Side] == DefaultSides->GetIndex( Side ) ) {
		return -1.0;
	}
	const CFSegment& segment = Selected( *Helper, selection, Side );
	const CFloatLine line( segment.Start(), segment.End() );
	std::array<CFPoint, CropSideCount> corners;
	Helper->GetCornersF( selection, corners );
	const double t0 = line.GetProjection( corners[static_cast<size_t>( PreviousCropSide( Side ) )] );
	const double t1 = line.GetProjection( corners[static_cast<size_t>( Side )] );
	// Corners that coincide or come in reverse order along the line leave no stretch to cover;
	// returning here also avoids a zero divisor.
	if( t1 - t0 <= 0 ) {
		return 0.0;
	}
	// The overlap of the segment with the stretch between the corners. With corners at 0 and 100
	// and a segment from 20 to 130 it is 100 - 20 = 80, a ratio of 0.8. A segment from 110 to 130
	// gives -10, which the next line raises to 0.
	const double covered = std::min( t1, line.GetProjection( segment.End() ) ) - std::max( t0, line.GetProjection( segment.Start() ) );
	return std::max( 0.0, covered ) / ( t1 - t0 );
}

CCornerPositionFeature::CCornerPositionFeature( CCropEstimatorGeometryHelper* helper, const Twk::CRect& imageRect, int corner, bool horizontal ) :
	CGeometryFeature( helper ), ImageRect( imageRect ), Corner( corner ), Horizontal( horizontal )
{
	CheckIndex( corner );
}

double CCornerPositionFeature::Calculate( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	const CFPoint corner = Helper->GetCorner( Corner, selection[Corner], selection[NextCropSide( Corner )] ).ToPoint();
	// Only the rectangle's size is used. Values below 0 or above 1 are possible, since a corner
	// may lie off the page.
	return Horizontal ? corner.x / ( ImageRect.right - ImageRect.left ) : corner.y / ( ImageRect.bottom - ImageRect.top );
}

CAspectRatioFeature::CAspectRatioFeature( CCropEstimatorGeometryHelper* helper, const Twk::CRect& imageRect ) :
	CGeometryFeature( helper ), ImageRect( imageRect )
{
}

double CAspectRatioFeature::Calculate( const int* selection ) const
{
	std::array<Twk::CPoint, CropSideCount> corners;
	Helper->GetCornersI( selection, corners );
	CAspectRatioFinder::CParams params;
	for( int i = 0; i < CropSideCount; i++ ) {
		params.Quadrangle.SetAt( i, corners[static_cast<size_t>( i )] );
	}
	params.ImageWidth = ImageRect.right - ImageRect.left;
	params.ImageHeight = ImageRect.bottom - ImageRect.top;
	// No focal length is passed, so the finder has only the rounded corners and the page size to
	// go by.
	params.FocalLength = CAspectRatioFinder::NoFocalLength;
	CAspectRatioFinder::CResult result;
	CAspectRatioFinder::FindAspectRatio( result, params );
	return result.Ratio;
}

CSideAngleFeature::CSideAngleFeature( CCropEstimatorGeometryHelper* helper, int side ) : CGeometryFeature( helper ), Side( side )
{
	CheckIndex( side );
}

double CSideAngleFeature::Calculate( const int* selection ) const
{
	const CFSegment& segment = Selected( *Helper, selection, Side );
	// Not an angle but the size of its sine against the horizontal: 0 for a level side, 1 for an
	// upright one, and 0.8 for a segment 3 across and 4 down. The cap removes a rounding excess
	// over 1.
	return std::min( 1.0, std::abs( CFloatLine( segment.Start(), segment.End() ).A() ) );
}

} // namespace Image
