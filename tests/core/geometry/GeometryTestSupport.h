// Small helpers of the geometry tests: polygons from point lists, vertex
// comparison and printing, and seeded random points.
#pragma once

#include "core/drennix/geometry/Polygon.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <ostream>
#include <random>
#include <vector>

namespace Twk {
// It stands in the namespace of the point so that argument-dependent lookup finds it when
// GoogleTest prints a failed comparison.
inline std::ostream& operator<<( std::ostream& out, const CPoint& p )
{
	return out << "(" << p.x << ", " << p.y << ")";
}
} // namespace Twk

namespace Drennix::Geometry {
inline std::ostream& operator<<( std::ostream& out, const CFPoint& p )
{
	return out << "(" << p.x << ", " << p.y << ")";
}
} // namespace Drennix::Geometry

namespace GeometryTest {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CPolygon;

inline constexpr int MinInt = INT_MIN;
inline constexpr int MaxInt = INT_MAX;

inline CPolygon Polygon( std::initializer_list<Twk::CPoint> points )
{
	return CPolygon( points.begin(), static_cast<int>( points.size() ) );
}

inline CFPolygon FPolygon( std::initializer_list<CFPoint> points )
{
	return CFPolygon( points.begin(), static_cast<int>( points.size() ) );
}

// Copies the vertices out so that polygons can be compared by value and in order with a list from
// Points. Any type with begin, end and CPointType will do, fixed polygons included.
template<class TPolygon>
auto Vertices( const TPolygon& polygon )
{
	return std::vector<typename TPolygon::CPointType>( polygon.begin(), polygon.end() );
}

// TPoint has to be named by the caller: it cannot be deduced from nested braces such as { { 0, 0
// }, { 1, 0 } }.
template<class TPoint>
std::vector<TPoint> Points( std::initializer_list<TPoint> points )
{
	return std::vector<TPoint>( points );
}

// Every vertex within tolerance of the expected one, in order.
inline ::testing::AssertionResult NearVertices( const CFPolygon& polygon, std::initializer_list<CFPoint> expected, double tolerance = 1e-9 )
{
	// Checked first so that the index below stays inside the polygon. An empty expected list
	// matches only an empty polygon.
	if( polygon.Size() != static_cast<int>( expected.size() ) ) {
		return ::testing::AssertionFailure() << "size " << polygon.Size() << " instead of " << expected.size();
	}
	int i = 0;
	for( const CFPoint& e : expected ) {
		// The tolerance holds for each coordinate separately, not for the distance between the
		// points.
		if( std::abs( polygon[i].x - e.x ) > tolerance || std::abs( polygon[i].y - e.y ) > tolerance ) {
			return ::testing::AssertionFailure() << "vertex " << i << " is " << polygon[i] << " instead of " << e;
		}
		i++;
	}
	return ::testing::AssertionSuccess();
}

// Both limits are inclusive. The generator is taken by reference, so successive calls continue one
// sequence and the same seed repeats it.
inline std::vector<Twk::CPoint> RandomPoints( std::mt19937& random, int count, int low, int high )
{
	std::uniform_int_distribution<int> coordinate( low, high );
	std::vector<Twk::CPoint> points;
	for( int i = 0; i < count; i++ ) {
		// Drawn in a statement of its own: the evaluation order of function arguments is
		// unspecified, and two draws in one call could swap x and y between compilers.
		const int x = coordinate( random );
		points.emplace_back( x, coordinate( random ) );
	}
	return points;
}

} // namespace GeometryTest
