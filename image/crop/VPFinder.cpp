/*
 * Estimates where nearly parallel page lines meet by fitting one straight line instead of
 * intersecting many. A page line becomes a point (u, v), its positions on two opposite edges of
 * the rectangle, and lines through a common point give points on one reference line.
 * FitReferenceLine gathers and fits them, GetVanishingPoint turns the fit back into two page lines
 * and crosses them, and MakeResult classifies the outcome. ImageRect must be set before these
 * steps, as they all measure against it.
 */
#include "image/crop/VPFinder.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CVPFinder, u"Image.VPFinder" );

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

constexpr double ToleranceDegrees = 1.5;
constexpr double InlierRatio = 0.1;
constexpr double Probability = 0.99;
constexpr double InfinityTolerance = 1e-8;

double Distance( const CFPoint& a, const CFPoint& b )
{
	return std::hypot( b.x - a.x, b.y - a.y );
}

// Whether the direction from p to q runs the wanted way, strictly.
bool RunsTheWantedWay( const CFPoint& p, const CFPoint& q, bool vertical )
{
	// The strict comparison leaves a 45 degree line to neither direction. It also refuses two
	// equal points, which have dx = dy = 0 and define no line.
	const double dx = std::abs( q.x - p.x );
	const double dy = std::abs( q.y - p.y );
	return vertical ? dy > dx : dx > dy;
}

} // namespace

CVPFinderResult CVPFinder::FindVanishingPoint( CVPFinderResult& result, const Twk::CArray<CFSegment>& segments,
	const Twk::CArray<CFPolygon>& quadrangles, const Twk::CRect& rect, bool vertical )
{
	result = CVPFinderResult();
	if( segments.empty() && quadrangles.empty() ) {
		return result;
	}
	ImageRect = rect;
	// A rectangle without area has no pencil to look at.
	if( rect.IsEmpty() ) {
		return result;
	}
	CFloatLine line;
	double score = 0;
	if( FitReferenceLine( segments, quadrangles, vertical, line, score ) == FC_Nothing ) {
		return result;
	}
	result = MakeResult( line, score, vertical, !segments.empty() && !quadrangles.empty() );
	return result;
}

int CVPFinder::FitReferenceLine( const Twk::CArray<CFSegment>& segments, const Twk::CArray<CFPolygon>& quadrangles, bool vertical,
	CFloatLine& line, double& score ) const
{
	// This placeholder has B = 0, which GetVanishingPoint asserts against, so a line returned with
	// FC_Nothing must not reach MakeResult.
	line = CFloatLine( 1, 0, 0 );
	score = 0;
	// Lines of the counting quadrangle axes, then of the counting segments.
	Twk::CArray<CWeightedLine> lines;
	const int side = vertical ? 0 : 1;
	for( const CFPolygon& quadrangle : quadrangles ) {
		TWK_ASSERT( quadrangle.Size() == 4 );
		const CFPoint first = quadrangle.GetSide( side ).GetCenter();
		const CFPoint second = quadrangle.GetSide( side + 2 ).GetCenter();
		if( RunsTheWantedWay( first, second, vertical ) ) {
			const double weight = Distance( quadrangle.GetSide( 1 ).GetCenter(), quadrangle.GetSide( 3 ).GetCenter() );
			lines.push_back( CWeightedLine{ CFloatLine( first, second ), weight } );
		}
	}
	for( const CFSegment& segment : segments ) {
		if( RunsTheWantedWay( segment.Start(), segment.End(), vertical ) ) {
			lines.push_back( CWeightedLine{ CFloatLine( segment.Start(), segment.End() ), Distance( segment.Start(), segment.End() ) } );
		}
	}
	if( lines.empty() ) {
		return FC_Nothing;
	}
	Twk::CArray<CRansacPoint> points;
	BuildReferencePoints( lines, vertical, points );
	if( points.size() < 2 ) {
		return FC_Nothing;
	}

	// A fixed seed makes the fit repeatable for the same lines in the same order; reordering them
	// can change which pairs are sampled.
	uint64_t state = RandomState;
	CRansacLineApproximatorParams params;
	// A line tilted by 1.5 degrees across a 1000-pixel width shifts by 26.2 pixels at the far
	// edge. Near a reference line of slope 1 that shift is a perpendicular distance of 26.2 /
	// sqrt( 2 ), about 18.5.
	params.Tolerance = std::tan( ToleranceDegrees * std::numbers::pi / 180 ) * ( static_cast<double>( ImageRect.right ) - ImageRect.left ) / std::numbers::sqrt2;
	params.InlierRatio = InlierRatio;
	params.Probability = Probability;
	// A falling reference line would mean that page lines swap their order between the two edges,
	// that is, cross inside the page.
	params.PositiveSlopeOnly = true;
	double fitScore = 0;
	const CFloatLine fitted = ApproximateLineByRansac( state, line, points, params, fitScore );
	// Every pair refused (falling or equal points): no candidate was scored.
	if( fitScore == std::numeric_limits<double>::lowest() ) {
		line = CFloatLine( 1, 0, 0 );
		return FC_Nothing;
	}
	line = fitted;
	score = fitScore;
	return points.size() == 2 ? FC_TwoPoints : FC_Fitted;
}

void CVPFinder::BuildReferencePoints( const Twk::CArray<CWeightedLine>& lines, bool vertical, Twk::CArray<CRansacPoint>& points ) const
{
	TWK_ASSERT( points.empty() );
	AppendReferencePoints( ImageRect, vertical, lines, points );
}

bool CVPFinder::GetVanishingPoint( const CFloatLine& line, bool vertical, CFPoint& point ) const
{
	TWK_ASSERT( line.B() != 0 );
	point = CFPoint();
	const double slope = -line.A() / line.B();
	// The slope is the ratio of the gaps between two page lines at the two edges. At 1.03 or 0.97
	// they would meet about 1 / 0.03 = 33 page lengths away, which counts as parallel.
	if( slope >= MinParallelSlope && slope <= MaxParallelSlope ) {
		return false;
	}
	// Two members of the pencil, drawn to the full bottom and right edges.
	const auto v = [&line]( double u ) { return -( line.A() * u + line.C() ) / line.B(); };
	const double left = ImageRect.left;
	const double top = ImageRect.top;
	const double right = ImageRect.right;
	const double bottom = ImageRect.bottom;
	// Example for vertical lines on a 1000 x 1000 page at (0, 0) with v = 1.1 u - 50: the members
	// run from (0, 0) to (-50, 1000) and from (1000, 0) to (1050, 1000), and meet at (500,
	// -10000).
	const CFloatLine first = vertical ? CFloatLine( CFPoint( left, top ), CFPoint( v( left ), bottom ) )
									  : CFloatLine( CFPoint( left, top ), CFPoint( right, v( top ) ) );
	const CFloatLine second = vertical ? CFloatLine( CFPoint( right, top ), CFPoint( v( right ), bottom ) )
									   : CFloatLine( CFPoint( left, bottom ), CFPoint( right, v( bottom ) ) );
	const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( first, second );
	// The negated form also refuses a NaN W, before the division.
	if( !( crossing.W > InfinityTolerance ) ) {
		return false;
	}
	point = CFPoint( crossing.X / crossing.W, crossing.Y / crossing.W );
	return true;
}

CVPFinderResult CVPFinder::MakeResult( const CFloatLine& line, double score, bool vertical, bool bothInputs ) const
{
	CVPFinderResult result;
	CFPoint point;
	if( !GetVanishingPoint( line, vertical, point ) ) {
		// Parallel members: tilted when the parallel through the bottom-left
		// corner leaves the bottom edge.
		const double slope = -line.A() / line.B();
		const double shift = line.C() / line.B();
		// This is v( bottom ) of the reference line, rounded down. With bottom = 1000 and v = u +
		// 20.6 it is 1020, so a near-horizontal pencil is reported as tilted.
		const double y = std::floor( ImageRect.bottom * slope - shift );
		result.Score = score;
		if( !vertical && y != ImageRect.bottom ) {
			result.Kind = VPK_ParallelTilted;
			result.X = ImageRect.right;
			result.Y = y;
		} else {
			result.Kind = VPK_Parallel;
		}
		return result;
	}
	// The last pixel is right - 1 and bottom - 1. A point inside returns the untouched result:
	// VPK_None with a score of 0.
	if( point.x >= ImageRect.left && point.x <= ImageRect.right - 1.0 && point.y >= ImageRect.top && point.y <= ImageRect.bottom - 1.0 ) {
		return result;
	}
	result.Kind = bothInputs ? VPK_Both : VPK_OneInput;
	result.X = point.x;
	result.Y = point.y;
	result.Score = score;
	return result;
}

} // namespace Image
