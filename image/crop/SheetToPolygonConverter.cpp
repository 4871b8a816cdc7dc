/*
 * Builds a closed polygon in source-image pixels from the four side curves of a sheet hypothesis.
 * SetSides fills one point list per side, the corner fields are then assigned from outside, and
 * GetPolygon strings corners and side points together. FindCorner is static and only returns a
 * point, so its caller has to store the result before GetPolygon runs. The intersection helpers
 * write their output point only when they return true, which lets FindCorner try them one after
 * another on the same variable.
 */
#include "image/crop/SheetToPolygonConverter.h"

#include "image/crop/CropLineExtrapolator.h"
#include "image/crop/CropLineScaler.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "core/drennix/geometry/Point.h"
#include "core/drennix/geometry/Segment.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;

// The allowed rectangle grows by this share of the image's sides.
constexpr double AllowedMargin = 0.05;
constexpr double ExtrapolationTolerance = 2.0;
// The tolerance of a homogeneous crossing that is no point.
constexpr double MinCrossingWeight = 1e-8;

// Needs i + 1 within the array. The loops below test i + 1 < size() and not i < size() - 1, which
// would wrap round for an empty polyline.
CFSegment Segment( const Twk::CArray<Twk::CPoint>& points, size_t i )
{
	return CFSegment( CFPoint( points[i] ), CFPoint( points[i + 1] ) );
}

bool IsOnRay( const CPolylineRay& ray, const Twk::CPoint& point )
{
	// The projection grows in the line's direction, so this keeps one half of the line, its start
	// included.
	return ray.Line.GetProjection( CFPoint( point ) ) >= ray.Start;
}

} // namespace

bool IntersectPolylines( const Twk::CArray<Twk::CPoint>& a, const Twk::CArray<Twk::CPoint>& b, Twk::CPoint& point )
{
	for( size_t i = 0; i + 1 < a.size(); i++ ) {
		const CFSegment first = Segment( a, i );
		for( size_t j = 0; j + 1 < b.size(); j++ ) {
			const CFSegment second = Segment( b, j );
			if( Drennix::Geometry::HasIntersection( first, second ) ) {
				CFPoint crossing;
				// Both functions must agree on whether the segments meet; a yes followed by a no
				// is an internal error, not a miss.
				if( !Drennix::Geometry::GetIntersection( first, second, crossing ) ) {
					TWK_INTERNAL_ERROR( "crossing segments without a crossing point" );
				}
				point = crossing.Round();
				return true;
			}
		}
	}
	return false;
}

bool IntersectPolylineWithRay( const Twk::CArray<Twk::CPoint>& polyline, const CPolylineRay& ray, Twk::CPoint& point )
{
	for( size_t i = 0; i + 1 < polyline.size(); i++ ) {
		const CFSegment segment = Segment( polyline, i );
		if( !Drennix::Geometry::HasIntersection( segment, ray.Line ) ) {
			continue;
		}
		CFPoint crossing;
		if( !Drennix::Geometry::GetIntersection( segment, ray.Line, crossing ) ) {
			TWK_INTERNAL_ERROR( "a segment meets a line without a crossing point" );
		}
		// The rounded point is tested because it is the one returned. On a ray going right from x
		// = 10, a crossing at 9.6 becomes 10 and counts, while one at 9.4 becomes 9 and the search
		// goes on to the next segment.
		const Twk::CPoint rounded = crossing.Round();
		if( IsOnRay( ray, rounded ) ) {
			point = rounded;
			return true;
		}
	}
	return false;
}

CPolylineRay MakeEndRay( const Twk::CPoint& from, const Twk::CPoint& through )
{
	TWK_ASSERT( from != through );
	CPolylineRay ray;
	ray.Line = Drennix::Geometry::CFloatLine( CFPoint( from ), CFPoint( through ) );
	// The ray begins at from, not at through, so it covers the end segment itself as well as its
	// continuation.
	ray.Start = ray.Line.GetProjection( CFPoint( from ) );
	// Checks that the line is directed from the first point to the second; the other way round,
	// IsOnRay would accept the wrong half.
	TWK_ASSERT( ray.Line.GetProjection( CFPoint( through ) ) > ray.Start );
	return ray;
}

bool IntersectRays( const CPolylineRay& first, const CPolylineRay& second, Twk::CPoint& point )
{
	if( !Drennix::Geometry::HasIntersection( first.Line, second.Line ) ) {
		return false;
	}
	const Drennix::Geometry::CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( first.Line, second.Line );
	// Parallel lines have been turned away above, so the weight must be clearly positive before
	// the division by it.
	TWK_ASSERT( crossing.W > MinCrossingWeight );
	const Twk::CPoint rounded = CFPoint( crossing.X / crossing.W, crossing.Y / crossing.W ).Round();
	if( IsOnRay( first, rounded ) && IsOnRay( second, rounded ) ) {
		point = rounded;
		return true;
	}
	return false;
}

CSheetToPolygonConverter::CSheetToPolygonConverter( IImage* source, double scale ) : SourceImage( source ), Scale( scale )
{
	TWK_ASSERT( source != nullptr );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	ImageWidth = info->GetWidth();
	ImageHeight = info->GetHeight();
	const int dx = Drennix::Geometry::RoundToInt( AllowedMargin * ImageWidth );
	const int dy = Drennix::Geometry::RoundToInt( AllowedMargin * ImageHeight );
	// For a 1000 x 800 image dx is 50 and dy is 40, which gives the rectangle from (-50, -40) to
	// (1050, 840).
	AllowedRect = Twk::CRect( -dx, -dy, ImageWidth + dx, ImageHeight + dy );
}

CSheetToPolygonConverter::~CSheetToPolygonConverter() = default;

void CSheetToPolygonConverter::SetSides( ISheetHypothesisNew* hypothesis )
{
	TWK_ASSERT( hypothesis != nullptr );
	// One scaler serves all four sides. Each point list is replaced as soon as its side is
	// converted, so an error on a later side leaves the earlier lists already new.
	const CCropLineScaler scaler( SourceImage.Ptr(), Scale );
	Twk::CPtr<IImageCurve> curve;
	hypothesis->GetLeftSide( curve );
	ConvertSide( scaler, curve.Ptr(), LeftPoints );
	hypothesis->GetRightSide( curve );
	ConvertSide( scaler, curve.Ptr(), RightPoints );
	hypothesis->GetTopSide( curve );
	ConvertSide( scaler, curve.Ptr(), TopPoints );
	hypothesis->GetBottomSide( curve );
	ConvertSide( scaler, curve.Ptr(), BottomPoints );
}

void CSheetToPolygonConverter::ConvertSide( const CCropLineScaler& scaler, IImageCurve* curve, Twk::CArray<Twk::CPoint>& points ) const
{
	TWK_ASSERT( curve != nullptr );
	Twk::CArray<Twk::CPoint> polyline = curve->GetNodes();
	const bool straight = curve->IsStraight();
	if( !polyline.empty() ) {
		scaler.ScalePolyline( polyline );
	}
	if( polyline.size() >= 2 && !straight ) {
		// Only the first segment may move its start; every later one starts
		// where the one before it was fitted to end.
		Twk::CArray<Twk::CPoint> fitted{ polyline.front() };
		bool moveStart = true;
		Twk::CArray<CCropLineScaler::CCandidate> candidates;
		for( size_t i = 1; i < polyline.size(); i++ ) {
			// Compared with the fitted end, not the original node, since fitting may have moved
			// that end onto this node. A segment of no length has no direction to fit.
			if( polyline[i] == fitted.back() ) {
				continue;
			}
			fitted.push_back( polyline[i] );
			const size_t last = fitted.size() - 1;
			candidates.clear();
			// For nodes A, B, C the first pass fits A-B and may give A', B'; the second fits B'-C
			// with B' held, so the pieces stay joined.
			scaler.MakeCandidates( fitted[last - 1], fitted[last], moveStart, candidates );
			const CCropLineScaler::CCandidate best = scaler.SelectBestCandidate( candidates );
			fitted[last - 1] = best.first;
			fitted[last] = best.second;
			moveStart = false;
		}
		polyline = std::move( fitted );
	}
	CCropLineExtrapolatorParams params;
	params.ImageRect = Twk::CRect( 0, 0, ImageWidth, ImageHeight );
	params.Tolerance = ExtrapolationTolerance;
	Twk::CArray<Twk::CPoint> extended;
	ExtrapolateCropLine( params, polyline, extended );
	points = std::move( extended );
}

Twk::CPoint CSheetToPolygonConverter::FindCorner( const Twk::CArray<Twk::CPoint>& a, const Twk::CArray<Twk::CPoint>& b, const Twk::CRect& allowed,
	const Twk::CPoint& defaultCorner )
{
	// The rays need two points of each side.
	if( a.size() < 2 || b.size() < 2 ) {
		return defaultCorner;
	}
	// Each ray points outwards, from the second point from an end through the end point, so those
	// two must differ. With just two points, the two rays of a side cover the same segment in
	// opposite directions.
	const CPolylineRay aStart = MakeEndRay( a[1], a[0] );
	const CPolylineRay aEnd = MakeEndRay( a[a.size() - 2], a[a.size() - 1] );
	const CPolylineRay bStart = MakeEndRay( b[1], b[0] );
	const CPolylineRay bEnd = MakeEndRay( b[b.size() - 2], b[b.size() - 1] );
	Twk::CPoint corner;
	// The order is the preference: the first hit wins, even if a later pair would also meet.
	// Crossings of the drawn sides come before those that need one side prolonged, and prolonging
	// both comes last.
	const bool found = IntersectPolylines( a, b, corner ) || IntersectPolylineWithRay( b, aStart, corner ) ||
		IntersectPolylineWithRay( b, aEnd, corner ) || IntersectPolylineWithRay( a, bStart, corner ) || IntersectPolylineWithRay( a, bEnd, corner ) ||
		IntersectRays( aStart, bStart, corner ) || IntersectRays( aStart, bEnd, corner ) || IntersectRays( aEnd, bStart, corner ) ||
		IntersectRays( aEnd, bEnd, corner );
	if( !found ) {
		return defaultCorner;
	}
	// With allowed x from -50 to 1050, a corner at 1200 moves to 1050 and one at -70 to -50; x and
	// y are clamped separately.
	return Twk::CPoint( std::max( allowed.left, std::min( allowed.right, corner.x ) ), std::max( allowed.top, std::min( allowed.bottom, corner.y ) ) );
}

void CSheetToPolygonConverter::GetPolygon( Twk::CArray<Twk::CPoint>& polygon ) const
{
	TWK_ASSERT( polygon.empty() );
	// Strict on both ends, so a point level with a corner is not added beside it, and the parts of
	// a side extended past its corners drop out. With ends 10 and 200, 11 passes but 10 and 200 do
	// not; equal ends let nothing through.
	const auto between = []( int value, int a, int b ) { return value > std::min( a, b ) && value < std::max( a, b ); };
	polygon.push_back( TopLeft );
	for( const Twk::CPoint& p : TopPoints ) {
		if( between( p.x, TopLeft.x, TopRight.x ) ) {
			polygon.push_back( p );
		}
	}
	polygon.push_back( TopRight );
	for( const Twk::CPoint& p : RightPoints ) {
		if( between( p.y, TopRight.y, BottomRight.y ) ) {
			polygon.push_back( p );
		}
	}
	polygon.push_back( BottomRight );
	// Bottom points are expected from left to right, but the way round now leads left, hence the
	// reverse walk. The left side, stored downwards, is reversed below for the same reason.
	for( auto p = BottomPoints.rbegin(); p != BottomPoints.rend(); ++p ) {
		if( between( p->x, BottomLeft.x, BottomRight.x ) ) {
			polygon.push_back( *p );
		}
	}
	polygon.push_back( BottomLeft );
	for( auto p = LeftPoints.rbegin(); p != LeftPoints.rend(); ++p ) {
		if( between( p->y, TopLeft.y, BottomLeft.y ) ) {
			polygon.push_back( *p );
		}
	}
}

} // namespace Image
