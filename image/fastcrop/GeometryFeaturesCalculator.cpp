/*
 * Turns quadrangle candidates made of four lines into integer quadrangles, measures their shape
 * and drops those that are invalid or outside the limits. Calculate crosses neighbouring lines and
 * fills the shape features through CalculateFeatures; the limits are then tested, and only
 * survivors get their line scores and edge features. The sides are taken cyclically throughout,
 * side i running from vertex i to vertex i + 1 mod 4. Nothing is kept between calls: all results
 * go into the candidate.
 */
#include "image/fastcrop/GeometryFeaturesCalculator.h"

#include "image/fastcrop/WeightFeaturesCalculator.h"
#include "image/model/ImageInfo.h"
#include "image/toolkit/AspectRatioFinder.h"

#include "core/drennix/geometry/Line.h"

#include "framework/Errors.h"

#include <cmath>

namespace Image::FastCrop {

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFVector;
using Drennix::Geometry::CHomogeneousPoint;

// Tested before each division by W, so lines that are parallel or nearly so never lead to a
// division by zero.
constexpr double InfinityLimit = 1e-8;

// Half away from zero, kept in doubles.
double RoundHalfAway( double value )
{
	// 2.5 becomes trunc( 3.0 ) = 3 and -2.5 becomes trunc( -3.0 ) = -3.
	return std::trunc( value > 0 ? value + 0.5 : value - 0.5 );
}

// A NaN on any of the three places makes the result false, so a candidate with an undefined
// feature is dropped.
bool InRange( double value, double minimum, double maximum )
{
	return minimum <= value && value <= maximum;
}

bool AllInRange( const std::array<double, 4>& values, double minimum, double maximum )
{
	return InRange( values[0], minimum, maximum ) && InRange( values[1], minimum, maximum ) && InRange( values[2], minimum, maximum )
		&& InRange( values[3], minimum, maximum );
}

// The indices fix the layout of the limits array; both opposite-side ratios share l[8] and l[9],
// both midline angles l[10] and l[11].
bool WithinLimits( const std::array<double, 12>& l, const CQuadrangleHypothesis& c )
{
	return InRange( c.Area, l[0], l[1] ) && AllInRange( c.SideLengths, l[2], l[3] ) && AllInRange( c.CornerAngles, l[4], l[5] )
		&& InRange( c.AspectRatio, l[6], l[7] ) && InRange( c.OppositeSidesRatio13, l[8], l[9] ) && InRange( c.OppositeSidesRatio02, l[8], l[9] )
		&& InRange( c.MidlineAngle02, l[10], l[11] ) && InRange( c.MidlineAngle13, l[10], l[11] );
}

Twk::CSize SizeOf( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

// |angle (d (a), d (m)) + angle (d (b), -d (m))| with m from c to the
// crossing of a and b, 0 when they are parallel.
double MidlineAngle( const CFloatLine& a, const CFloatLine& b, const CFPoint& c )
{
	const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( a, b );
	if( crossing.W <= InfinityLimit ) {
		return 0;
	}
	// c is the diagonals' crossing, so m is the line through the quadrangle's middle towards the
	// vanishing point of the two sides.
	const CFloatLine m( c, CFPoint( crossing.X / crossing.W, crossing.Y / crossing.W ) );
	return std::fabs( Drennix::Geometry::Angle( a.GetDirection(), m.GetDirection() ) + Drennix::Geometry::Angle( b.GetDirection(), -m.GetDirection() ) );
}

} // namespace

// Each candidate is worked on as a copy and the survivors replace the array at the end. Lines
// holds plain pointers, so the line hypotheses must still be alive and in place during the call.
void CalculateGeometryFeaturesAndLimits( const std::array<double, 12>& limits, IImage* edgeImage, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	const Twk::CSize size = SizeOf( edgeImage );
	const Twk::CRect rect( 0, 0, size.cx, size.cy );
	Twk::CArray<CQuadrangleHypothesis> kept;
	for( const CQuadrangleHypothesis& original : candidates ) {
		CQuadrangleHypothesis candidate = original;
		// The order matters: WithinLimits reads the features that Calculate fills, and must not
		// run when Calculate has refused the candidate.
		if( !CGeometryFeaturesCalculator::Calculate( edgeImage, candidate ) || !WithinLimits( limits, candidate ) ) {
			continue;
		}
		for( int i = 0; i < 4; i++ ) {
			candidate.LineScores[i] = candidate.Lines[i]->Score;
		}
		CWeightFeaturesCalculator::Calculate( candidate, rect );
		kept.push_back( std::move( candidate ) );
	}
	candidates = std::move( kept );
}

bool CGeometryFeaturesCalculator::Calculate( IImage* image, CQuadrangleHypothesis& candidate )
{
	const Twk::CSize size = SizeOf( image );
	for( const CLineHypothesis* line : candidate.Lines ) {
		TWK_ASSERT( line != nullptr );
	}
	// Kept as doubles so that the bounds below are compared without conversion to integers.
	const double w = size.cx;
	const double h = size.cy;
	std::array<Twk::CPoint, 4> vertices;
	for( int i = 0; i < 4; i++ ) {
		const CFloatLine first( candidate.Lines[i]->Line );
		const CFloatLine second( candidate.Lines[( i + 1 ) % 4]->Line );
		const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( first, second );
		if( crossing.W <= InfinityLimit ) {
			return false;
		}
		// Tested in doubles: a crossing of nearly parallel lines may lie far
		// beyond the integers.
		const double x = RoundHalfAway( crossing.X / crossing.W );
		const double y = RoundHalfAway( crossing.Y / crossing.W );
		// For a width of 256, x = -256 passes and x = 512 fails. The negated form also refuses a
		// NaN, and whatever passes fits the cast to int below.
		if( !( -w <= x && x < 2 * w && -h <= y && y < 2 * h ) ) {
			return false;
		}
		vertices[i] = Twk::CPoint( static_cast<int>( x ), static_cast<int>( y ) );
	}
	CIntQuadrangle quadrangle;
	for( int i = 0; i < 4; i++ ) {
		quadrangle.SetAt( i, vertices[i] );
	}
	if( !IsConvexQuadrangle( quadrangle ) ) {
		return false;
	}
	// The first write to the candidate; the refusals above all come earlier.
	candidate.Quadrangle = quadrangle;
	CalculateFeatures( Twk::CRect( 0, 0, size.cx, size.cy ), candidate );
	return true;
}

void CGeometryFeaturesCalculator::CalculateFeatures( const Twk::CRect& rect, CQuadrangleHypothesis& candidate )
{
	const CIntQuadrangle& q = candidate.Quadrangle;
	TWK_ASSERT( q.Size() == 4 );
	std::array<Drennix::Geometry::CVector, 4> sides;
	for( int i = 0; i < 4; i++ ) {
		const Twk::CPoint& from = q[i];
		const Twk::CPoint& to = q[( i + 1 ) % 4];
		sides[i] = Drennix::Geometry::CVector( to.x - from.x, to.y - from.y );
	}
	for( int i = 0; i < 4; i++ ) {
		// The angle between side i and the next one, so entry i belongs to vertex i + 1 mod 4,
		// where the two meet.
		candidate.CornerAngles[i] = Drennix::Geometry::Angle( sides[i], sides[( i + 1 ) % 4] );
		// Widened before squaring: a difference of 50000 squares to 2.5 billion, more than a
		// 32-bit int holds.
		const int64_t dx = sides[i].X;
		const int64_t dy = sides[i].Y;
		candidate.SideLengths[i] = std::sqrt( static_cast<double>( dx * dx + dy * dy ) );
	}
	candidate.Area = GetPolygonArea( q );
	// Not folded to one side of 1: lengths 100 and 200 give 0.5, and 2 the other way round, so the
	// limits must cover both cases.
	candidate.OppositeSidesRatio02 = candidate.SideLengths[0] / candidate.SideLengths[2];
	candidate.OppositeSidesRatio13 = candidate.SideLengths[1] / candidate.SideLengths[3];
	CAspectRatioFinder::CParams params;
	params.Quadrangle = q;
	params.ImageWidth = rect.Width();
	params.ImageHeight = rect.Height();
	// The ratio used for the limits is found without a lens; a focal length set in the params does
	// not reach this step.
	params.FocalLength = CAspectRatioFinder::NoFocalLength;
	CAspectRatioFinder::CResult ratio;
	CAspectRatioFinder::FindAspectRatio( ratio, params );
	candidate.AspectRatio = ratio.Ratio;
	CalculateMidlineAngles( q, candidate.MidlineAngle02, candidate.MidlineAngle13 );
}

void CalculateMidlineAngles( const CIntQuadrangle& quadrangle, double& angle02, double& angle13 )
{
	TWK_ASSERT( quadrangle.Size() == 4 );
	std::array<CFPoint, 4> p;
	for( int i = 0; i < 4; i++ ) {
		p[i] = CFPoint( quadrangle[i] );
	}
	// The diagonals of a convex quadrangle cross inside it, so the error below means that the
	// caller passed a degenerate or non-convex one.
	const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( CFloatLine( p[1], p[3] ), CFloatLine( p[0], p[2] ) );
	if( crossing.W <= InfinityLimit ) {
		TWK_INTERNAL_ERROR( "the diagonals of the quadrangle are parallel" );
	}
	const CFPoint c( crossing.X / crossing.W, crossing.Y / crossing.W );
	// Opposite sides are passed in the same direction of travel round the quadrangle; MidlineAngle
	// reverses m for the second one to match. A rectangle gives 0 for both angles.
	angle02 = MidlineAngle( CFloatLine( p[0], p[1] ), CFloatLine( p[2], p[3] ), c );
	angle13 = MidlineAngle( CFloatLine( p[1], p[2] ), CFloatLine( p[3], p[0] ), c );
}

} // namespace Image::FastCrop
