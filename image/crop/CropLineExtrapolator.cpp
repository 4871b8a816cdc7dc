#include "image/crop/CropLineExtrapolator.h"

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Image {

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFVector;

// The tolerance of a homogeneous crossing that is no point.
constexpr double MinCrossingWeight = 1e-8;

// The first point of (s, e) farthest from the line, when farther than the
// tolerance; 0 otherwise. Four interleaved lanes, each keeping its first
// farthest point without a branch, keep long ranges cheap; of equal maxima
// the lowest index wins, as in one pass.
size_t FindSplit( const Twk::CArray<CFPoint>& points, size_t s, size_t e, const CFloatLine& line, double tolerance )
{
	const double a = line.A();
	const double b = line.B();
	const double c = line.C();
	struct CLane {
		double Farthest;
		size_t Split;
	};
	CLane lanes[4] = { { tolerance, 0 }, { tolerance, 0 }, { tolerance, 0 }, { tolerance, 0 } };
	const auto visit = [&]( CLane& lane, size_t i ) {
		const double d = std::fabs( a * points[i].x + b * points[i].y + c );
		const bool farther = d > lane.Farthest;
		lane.Farthest = farther ? d : lane.Farthest;
		lane.Split = farther ? i : lane.Split;
	};
	size_t i = s + 1;
	for( ; i + 4 <= e; i += 4 ) {
		visit( lanes[0], i );
		visit( lanes[1], i + 1 );
		visit( lanes[2], i + 2 );
		visit( lanes[3], i + 3 );
	}
	for( ; i < e; i++ ) {
		visit( lanes[0], i );
	}
	CLane best = lanes[0];
	for( const CLane& lane : lanes ) {
		if( lane.Farthest > best.Farthest || ( lane.Farthest == best.Farthest && lane.Split < best.Split ) ) {
			best = lane;
		}
	}
	return best.Farthest > tolerance ? best.Split : 0;
}

// Douglas-Peucker over [0, last]: a range is split at its first farthest
// point beyond the tolerance, its left part done first. The explicit stack
// keeps the order of the recursive form without its depth.
void Simplify( const Twk::CArray<Twk::CPoint>& points, double tolerance, Twk::CArray<Twk::CPoint>& result )
{
	const size_t last = points.size() - 1;
	TWK_ASSERT( last > 0 );
	Twk::CArray<CFPoint> positions( points.size() );
	for( size_t i = 0; i < points.size(); i++ ) {
		positions[i] = CFPoint( points[i] );
	}
	Twk::CArray<std::pair<size_t, size_t>> ranges;
	ranges.emplace_back( 0, last );
	while( !ranges.empty() ) {
		const auto [s, e] = ranges.back();
		ranges.pop_back();
		TWK_ASSERT( s < e );
		const size_t split = FindSplit( positions, s, e, CFloatLine{ positions[s], positions[e] }, tolerance );
		if( split == 0 ) {
			result.push_back( points[s] );
		} else {
			ranges.emplace_back( split, e );
			ranges.emplace_back( s, split );
		}
	}
	result.push_back( points[last] );
}

// The line through p whose normal is the weighted sum of the segments'
// integer normals; weight( k ) for segment k.
template<class TWeight>
CFloatLine FitEndLine( const Twk::CArray<Twk::CPoint>& points, const Twk::CPoint& p, TWeight weight )
{
	double nx = 0;
	double ny = 0;
	for( size_t k = 0; k + 1 < points.size(); k++ ) {
		const double ax = static_cast<double>( int64_t{ points[k].y } - points[k + 1].y );
		const double ay = static_cast<double>( int64_t{ points[k + 1].x } - points[k].x );
		const double length = std::sqrt( ax * ax + ay * ay );
		TWK_ASSERT( length > 0 );
		const double w = weight( k ) * length;
		nx += w * ax;
		ny += w * ay;
	}
	return CFloatLine( nx, ny, -( nx * p.x + ny * p.y ) );
}

// Where the end line meets the edge, rounded half away from zero (saturated).
Twk::CPoint CrossEdge( const CFloatLine& endLine, const Twk::CPoint& edgeFrom, const Twk::CPoint& edgeTo )
{
	const CFloatLine edge{ CFPoint( edgeFrom ), CFPoint( edgeTo ) };
	const Drennix::Geometry::CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( endLine, edge );
	TWK_ASSERT( crossing.W > MinCrossingWeight );
	return CFPoint( crossing.X / crossing.W, crossing.Y / crossing.W ).Round();
}

// Whether the extension lies within the tolerance of the line of the end segment.
bool IsOnEndSegment( const Twk::CPoint& extension, const Twk::CPoint& end, const Twk::CPoint& next, double tolerance )
{
	const CFloatLine line{ CFPoint( end ), CFPoint( next ) };
	const double distance = line.GetSignedDistance( CFPoint( extension ) );
	return tolerance * tolerance > distance * distance;
}

} // namespace

void ExtrapolateCropLine( const CCropLineExtrapolatorParams& params, const Twk::CArray<Twk::CPoint>& points, Twk::CArray<Twk::CPoint>& result )
{
	TWK_ASSERT( result.empty() );
	if( points.size() < 2 ) {
		return;
	}
	Twk::CArray<Twk::CPoint> line;
	Simplify( points, params.Tolerance, line );

	// Downwards when mostly vertical, to the right otherwise.
	const int64_t dx = int64_t{ line.back().x } - line.front().x;
	const int64_t dy = int64_t{ line.back().y } - line.front().y;
	const bool vertical = std::abs( dx ) <= std::abs( dy );
	if( vertical ? dy <= 0 : dx <= 0 ) {
		std::reverse( line.begin(), line.end() );
	}

	// End lines: segments near an end weigh most for it.
	const size_t n = line.size();
	const CFloatLine startLine = FitEndLine( line, line.front(), [n]( size_t k ) { return static_cast<double>( n - 1 - k ); } );
	const CFloatLine endLine = FitEndLine( line, line.back(), []( size_t k ) { return static_cast<double>( k + 1 ); } );

	const Twk::CRect& rect = params.ImageRect;
	const double tolerance = params.Tolerance;
	if( rect.Contains( line.front() ) ) {
		const Twk::CPoint extension = vertical ? CrossEdge( startLine, Twk::CPoint( rect.left, rect.top ), Twk::CPoint( rect.right, rect.top ) )
											   : CrossEdge( startLine, Twk::CPoint( rect.left, rect.top ), Twk::CPoint( rect.left, rect.bottom ) );
		if( IsOnEndSegment( extension, line[0], line[1], tolerance ) ) {
			line.front() = extension;
		} else {
			line.insert( line.begin(), extension );
		}
	}
	if( rect.Contains( line.back() ) ) {
		const Twk::CPoint extension = vertical
			? CrossEdge( endLine, Twk::CPoint( rect.left, rect.bottom ), Twk::CPoint( rect.right, rect.bottom ) )
			: CrossEdge( endLine, Twk::CPoint( rect.right, rect.top ), Twk::CPoint( rect.right, rect.bottom ) );
		if( IsOnEndSegment( extension, line[line.size() - 1], line[line.size() - 2], tolerance ) ) {
			line.back() = extension;
		} else {
			line.push_back( extension );
		}
	}
	TWK_ASSERT( line.size() >= 2 );
	result = std::move( line );
}

} // namespace Image
