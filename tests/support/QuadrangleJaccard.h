// The Jaccard measure of two quadrangles, the area of their intersection over
// the area of their union, by which the crop, receipt and passport tests and
// benchmarks score a found quadrangle against the true one. Points of any
// type with x and y members (cv::Point2d, Twk::CPoint, CFPoint), in either
// winding. Two convex quadrangles are measured exactly (one clipped by the
// other); a concave or crossing one is sampled on a 1024 x 1024 grid over
// both (even-odd inside test), to about 0.2 %.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace TestSupport {

namespace JaccardDetail {

struct CPoint {
	double x = 0;
	double y = 0;
};

inline double Cross( const CPoint& o, const CPoint& a, const CPoint& b )
{
	return ( a.x - o.x ) * ( b.y - o.y ) - ( a.y - o.y ) * ( b.x - o.x );
}

inline double SignedArea( const std::vector<CPoint>& polygon )
{
	double sum = 0;
	for( size_t i = 0; i < polygon.size(); i++ ) {
		const CPoint& a = polygon[i];
		const CPoint& b = polygon[( i + 1 ) % polygon.size()];
		sum += a.x * b.y - b.x * a.y;
	}
	return sum / 2;
}

// Every turn the same way (collinear vertices allowed), with some area.
inline bool IsConvex( const std::vector<CPoint>& polygon )
{
	int positive = 0;
	int negative = 0;
	for( size_t i = 0; i < polygon.size(); i++ ) {
		const double turn = Cross( polygon[i], polygon[( i + 1 ) % polygon.size()], polygon[( i + 2 ) % polygon.size()] );
		positive += turn > 0 ? 1 : 0;
		negative += turn < 0 ? 1 : 0;
	}
	return ( positive == 0 ) != ( negative == 0 );
}

// The subject clipped by a convex polygon of positive area (Sutherland-Hodgman).
inline std::vector<CPoint> Clip( std::vector<CPoint> subject, const std::vector<CPoint>& clip )
{
	for( size_t i = 0; i < clip.size() && !subject.empty(); i++ ) {
		const CPoint& a = clip[i];
		const CPoint& b = clip[( i + 1 ) % clip.size()];
		std::vector<CPoint> kept;
		for( size_t j = 0; j < subject.size(); j++ ) {
			const CPoint& p = subject[j];
			const CPoint& q = subject[( j + 1 ) % subject.size()];
			const double sp = Cross( a, b, p );
			const double sq = Cross( a, b, q );
			if( sp >= 0 ) {
				kept.push_back( p );
			}
			if( ( sp >= 0 ) != ( sq >= 0 ) ) {
				const double t = sp / ( sp - sq );
				kept.push_back( CPoint{ p.x + ( q.x - p.x ) * t, p.y + ( q.y - p.y ) * t } );
			}
		}
		subject = std::move( kept );
	}
	return subject;
}

inline bool Contains( const std::vector<CPoint>& polygon, double x, double y )
{
	bool inside = false;
	for( size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++ ) {
		const CPoint& a = polygon[i];
		const CPoint& b = polygon[j];
		if( ( a.y > y ) != ( b.y > y ) && x < a.x + ( y - a.y ) * ( b.x - a.x ) / ( b.y - a.y ) ) {
			inside = !inside;
		}
	}
	return inside;
}

inline double Sampled( const std::vector<CPoint>& a, const std::vector<CPoint>& b )
{
	constexpr int Grid = 1024;
	double x0 = a[0].x;
	double x1 = a[0].x;
	double y0 = a[0].y;
	double y1 = a[0].y;
	for( const auto* polygon : { &a, &b } ) {
		for( const CPoint& p : *polygon ) {
			x0 = std::min( x0, p.x );
			x1 = std::max( x1, p.x );
			y0 = std::min( y0, p.y );
			y1 = std::max( y1, p.y );
		}
	}
	long both = 0;
	long either = 0;
	for( int i = 0; i < Grid; i++ ) {
		const double y = y0 + ( y1 - y0 ) * ( i + 0.5 ) / Grid;
		for( int j = 0; j < Grid; j++ ) {
			const double x = x0 + ( x1 - x0 ) * ( j + 0.5 ) / Grid;
			const bool inA = Contains( a, x, y );
			const bool inB = Contains( b, x, y );
			both += inA && inB ? 1 : 0;
			either += inA || inB ? 1 : 0;
		}
	}
	return either == 0 ? 0.0 : static_cast<double>( both ) / static_cast<double>( either );
}

} // namespace JaccardDetail

// 1 for equal quadrangles, 0 for disjoint ones or when both have no area.
template<class TPoint>
double QuadrangleJaccard( const std::array<TPoint, 4>& first, const std::array<TPoint, 4>& second )
{
	using namespace JaccardDetail;
	std::vector<CPoint> a;
	std::vector<CPoint> b;
	for( size_t i = 0; i < 4; i++ ) {
		a.push_back( CPoint{ static_cast<double>( first[i].x ), static_cast<double>( first[i].y ) } );
		b.push_back( CPoint{ static_cast<double>( second[i].x ), static_cast<double>( second[i].y ) } );
	}
	if( !IsConvex( a ) || !IsConvex( b ) ) {
		return Sampled( a, b );
	}
	if( SignedArea( a ) < 0 ) {
		std::reverse( a.begin(), a.end() );
	}
	if( SignedArea( b ) < 0 ) {
		std::reverse( b.begin(), b.end() );
	}
	const double common = std::fabs( SignedArea( Clip( a, b ) ) );
	const double united = SignedArea( a ) + SignedArea( b ) - common;
	return united <= 0 ? 0.0 : common / united;
}

} // namespace TestSupport
