/*
 * Scores how well four corners fit a photographed or scanned sheet, from their position,
 * convexity, side lengths, area, angles, and optionally aspect ratio and parallel sides. Load
 * comes first, SetAspectRatio after it because Load switches that test off, and then SetCorners,
 * which runs Compute. Compute stores the partial scores, the total and the raw measures in the
 * object, where GetScore and GetGeometryInfo read them. Position and convexity are tested first
 * and end the computation at once when they fail.
 */
#include "image/crop/SheetCropGeometryEstimator.h"

#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/regions/LinesGeometry.h"
#include "image/toolkit/AspectRatioFinder.h"

#include "core/drennix/geometry/Distance.h"
#include "core/drennix/geometry/ExactArithmetic.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace Image {

namespace {

using Drennix::Geometry::Exact::Int128;

// Row by row, the order of corners and angles. CAspectRatioFinder's quadrangle is filled in
// another order, see AspectScore.
enum TCorner { TopLeft, TopRight, BottomLeft, BottomRight };

constexpr double DegreesPerRadian = 180 / std::numbers::pi;

// Three halves of a large 32-bit size no longer fit an int, so the allowed rectangle stops at the
// int limits.
int SaturatedInt( int64_t value )
{
	return static_cast<int>( std::clamp<int64_t>( value, INT_MIN, INT_MAX ) );
}

// (b - a) x (c - a) in 128 bits, so that no corner product can overflow.
Int128 Cross( const Twk::CPoint& a, const Twk::CPoint& b, const Twk::CPoint& c )
{
	return Drennix::Geometry::Exact::Cross( Drennix::Geometry::Exact::CVector64( a, b ), Drennix::Geometry::Exact::CVector64( a, c ) );
}

Int128 Wide( int value )
{
	return Int128( value );
}

} // namespace

void CSheetCropGeometryEstimator::Load( const ISheetCropHypotesesEstimatorParamsNew& params, const Twk::CSize& size )
{
	CSheetCropGeometrySettings loaded;
	loaded.FullAreaRatio = params.GetFullScoreAreaRatio();
	loaded.ZeroAreaRatio = params.GetZeroScoreAreaRatio();
	loaded.FullSideRatio = params.GetFullScoreSideRatio();
	loaded.ZeroSideRatio = params.GetZeroScoreSideRatio();
	loaded.MinFullAngle = params.GetMinFullScoreAngle();
	loaded.MinZeroAngle = params.GetMinZeroScoreAngle();
	loaded.MaxFullAngle = params.GetMaxFullScoreAngle();
	loaded.MaxZeroAngle = params.GetMaxZeroScoreAngle();
	loaded.MaxSidesAngle = params.GetMaxSidesAngle();
	Load( loaded, size );
	// Must follow Load, which clears aspectTest.
	if( params.GetAspectRatio() != 0 ) {
		SetAspectRatio( params.GetAspectRatio(), params.GetAspectRatioOrientation() );
	}
}

void CSheetCropGeometryEstimator::Load( const CSheetCropGeometrySettings& newSettings, const Twk::CSize& size )
{
	settings = newSettings;
	imageSize = size;
	// The image grown by half its size on every side, in integer division.
	const int64_t w = size.cx;
	const int64_t h = size.cy;
	// An image of 1000 x 800 allows corners in (-500, -400, 1500, 1200).
	allowedRect = Twk::CRect( SaturatedInt( -( w / 2 ) ), SaturatedInt( -( h / 2 ) ), SaturatedInt( 3 * w / 2 ), SaturatedInt( 3 * h / 2 ) );
	aspectTest = false;
	// Corners scored under the old settings no longer count: GetScore and Compute refuse until
	// SetCorners is called again.
	cornersSet = false;
	ready = true;
}

void CSheetCropGeometryEstimator::SetAspectRatio( double ratio, int32_t newOrientation )
{
	// Nothing is recomputed here; the ratio takes effect at the next Compute.
	aspectRatio = ratio;
	orientation = newOrientation;
	aspectTest = true;
}

void CSheetCropGeometryEstimator::SetCorners( const Twk::CPoint& topLeft, const Twk::CPoint& topRight, const Twk::CPoint& bottomLeft,
	const Twk::CPoint& bottomRight )
{
	TWK_ASSERT( ready && !allowedRect.IsEmpty() );
	corners[TopLeft] = topLeft;
	corners[TopRight] = topRight;
	corners[BottomLeft] = bottomLeft;
	corners[BottomRight] = bottomRight;
	cornersSet = true;
	Compute();
}

double CSheetCropGeometryEstimator::Ramp( double full, double zero, double x )
{
	TWK_ASSERT( full != zero );
	// The order of full and zero tells which side is good. Ramp( 0.15, 0.1, 0.12 ) is 0.4, and
	// Ramp( 101.29, 146.07, 120 ) is about 0.58. Past zero the result turns negative: Ramp( 0.15,
	// 0.1, 0.05 ) is -1.
	if( full > zero ? x >= full : x <= full ) {
		return 1;
	}
	return 1 - ( full - x ) / ( full - zero );
}

void CSheetCropGeometryEstimator::Reject()
{
	// The angles, relative sides, relative area and aspectScore keep their earlier values, so look
	// at the score before using them.
	angleScore = -1;
	sideScore = -1;
	areaScore = -1;
	score = -1;
}

void CSheetCropGeometryEstimator::Compute()
{
	TWK_ASSERT( cornersSet );
	const Twk::CPoint& tl = corners[TopLeft];
	const Twk::CPoint& tr = corners[TopRight];
	const Twk::CPoint& bl = corners[BottomLeft];
	const Twk::CPoint& br = corners[BottomRight];

	// Position first, so that the products below see only corners near the image.
	for( const Twk::CPoint& corner : corners ) {
		if( !allowedRect.Contains( corner ) ) {
			Reject();
			return;
		}
	}
	// Convexity: TR and BL on opposite sides of TL-BR, TL and BR on opposite
	// sides of BL-TR, in the orientation of an upright sheet (y down).
	if( Cross( tl, tr, br ) < 1 || Cross( tl, br, bl ) < 1 || Cross( bl, tl, tr ) < 1 || Cross( bl, tr, br ) < 1 ) {
		// A product of 0 fails as well, so a quadrangle with three corners on one line or two
		// equal corners is rejected, and so is a mirrored one.
		Reject();
		return;
	}

	const double width = imageSize.cx;
	const double height = imageSize.cy;
	// Left, right, top, bottom. The left and right sides are measured against the image height,
	// the other two against its width.
	relativeSides[0] = Drennix::Geometry::Distance( tl, bl ) / height;
	relativeSides[1] = Drennix::Geometry::Distance( tr, br ) / height;
	relativeSides[2] = Drennix::Geometry::Distance( tl, tr ) / width;
	relativeSides[3] = Drennix::Geometry::Distance( bl, br ) / width;
	sideScore = 1;
	for( const double side : relativeSides ) {
		const double s = Ramp( settings.FullSideRatio, settings.ZeroSideRatio, side );
		// Stop at the first score not above 0: ramps are unclamped, and two scores of -1 would
		// multiply to a passing 1.
		if( !( s > 0 ) ) {
			sideScore = s;
			break;
		}
		sideScore *= s;
	}

	// Twice the signed area of TL, TR, BR, BL.
	const Int128 doubleArea = ( Wide( tl.y ) + tr.y ) * ( Wide( tl.x ) - tr.x ) + ( Wide( bl.x ) - tl.x ) * ( Wide( tl.y ) + bl.y ) +
		( Wide( tr.x ) - br.x ) * ( Wide( tr.y ) + br.y ) + ( Wide( br.x ) - bl.x ) * ( Wide( bl.y ) + br.y );
	// Corners (0, 0), (10, 0), (10, 10) and (0, 10) give a doubleArea of 200; in a 20 x 10 image
	// the relative area is 200 / 400 = 0.5.
	relativeArea = std::abs( static_cast<double>( doubleArea ) / ( 2 * width * height ) );
	areaScore = Ramp( settings.FullAreaRatio, settings.ZeroAreaRatio, relativeArea );

	// The first corner in each call is the vertex, the other two are its neighbours.
	angles[TopLeft] = LinesGeometry::GetAngleAtVertex( tl, tr, bl ) * DegreesPerRadian;
	angles[TopRight] = LinesGeometry::GetAngleAtVertex( tr, tl, br ) * DegreesPerRadian;
	angles[BottomLeft] = LinesGeometry::GetAngleAtVertex( bl, tl, br ) * DegreesPerRadian;
	angles[BottomRight] = LinesGeometry::GetAngleAtVertex( br, tr, bl ) * DegreesPerRadian;
	angleScore = 1;
	for( const double angle : angles ) {
		// With the default thresholds 90 degrees scores 1 on both ramps, while 120 degrees scores
		// 1 here and about 0.58 on the large-angle ramp.
		const double small = Ramp( settings.MinFullAngle, settings.MinZeroAngle, angle );
		if( !( small > 0 ) ) {
			angleScore = small;
			break;
		}
		const double large = Ramp( settings.MaxFullAngle, settings.MaxZeroAngle, angle );
		if( !( large > 0 ) ) {
			angleScore = large;
			break;
		}
		angleScore *= large * small;
	}

	aspectScore = aspectTest ? AspectScore() : 1;

	double parallelism = 1;
	// The guard also keeps Ramp from being called with full and zero both 0, which it refuses.
	if( settings.MaxSidesAngle > 0 ) {
		parallelism = Ramp( 0, settings.MaxSidesAngle, LinesGeometry::GetAngleBetweenSegments( tl, bl, tr, br ) );
	}

	// Each factor is tested by itself, since two negative ones would give a positive product.
	if( sideScore > 0 && areaScore > 0 && angleScore > 0 && aspectScore > 0 && parallelism > 0 ) {
		score = areaScore * sideScore * angleScore * aspectScore * parallelism;
	} else {
		score = -1;
	}
}

double CSheetCropGeometryEstimator::GetScore() const
{
	TWK_ASSERT( cornersSet );
	return score;
}

double CSheetCropGeometryEstimator::AspectScore() const
{
	TWK_ASSERT( cornersSet && aspectTest );
	CAspectRatioFinder::CParams params;
	// The corners go round the quadrangle here, so bottom right comes before bottom left.
	params.Quadrangle.SetAt( 0, corners[TopLeft] );
	params.Quadrangle.SetAt( 1, corners[TopRight] );
	params.Quadrangle.SetAt( 2, corners[BottomRight] );
	params.Quadrangle.SetAt( 3, corners[BottomLeft] );
	params.ImageWidth = imageSize.cx;
	params.ImageHeight = imageSize.cy;
	params.FocalLength = CAspectRatioFinder::NoFocalLength;
	CAspectRatioFinder::CResult range;
	CAspectRatioFinder::FindAspectRatio( range, params );
	const double r = aspectRatio;
	bool passes = false;
	// With a ratio of 0.7 and a range of 0.65 to 0.75, orientation 1 passes; orientation 0 tests 1
	// / 0.7, about 1.43, and fails.
	if( orientation == 1 ) {
		passes = range.Minimum <= r && r <= range.Maximum;
	} else if( orientation == 0 ) {
		passes = range.Minimum <= 1 / r && 1 / r <= range.Maximum;
	} else {
		// Either way round: the ratio or its inverse within the range.
		passes = ( range.Minimum <= r && r <= range.Maximum ) || ( range.Minimum <= 1 / r && 1 / r <= range.Maximum );
	}
	// A 0 makes Compute set the total score to -1.
	return passes ? 1 : 0;
}

void CSheetCropGeometryEstimator::GetGeometryInfo( CSheetGeometryInfo& info ) const
{
	for( int i = 0; i < 4; i++ ) {
		info.CornerAngles[i] = angles[i];
		info.SideRatios[i] = relativeSides[i];
	}
	info.AreaRatio = relativeArea;
	info.Reserved = 0;
}

} // namespace Image
