// A plain model of the sheet scores for the crop tests, written apart from
// the estimators with OpenCV types: corners as exact crossings of the side
// lines, convexity by cross products, angles by std::atan2, the area by
// cv::contourArea and the side coverage by projections on the curve's axis.
#pragma once

#include "image/lines/ImageCurve.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace CropTests {

struct CModelSettings {
	double FullAreaRatio = 0.07;
	double ZeroAreaRatio = 0.03;
	double FullSideRatio = 0.15;
	double ZeroSideRatio = 0.1;
	double MinFullAngle = 65.22;
	double MinZeroAngle = 0.0;
	double MaxFullAngle = 101.29;
	double MaxZeroAngle = 146.07;
	double OutsidePenalty = 1.5;
	double Lift = 0.56;
	double BorderScore = 0.644 * ( 0.56 * 255 );
};

inline double ModelRamp( double full, double zero, double x )
{
	if( full > zero ? x >= full : x <= full ) {
		return 1;
	}
	return 1 - ( full - x ) / ( full - zero );
}

// Corners top-left, top-right, bottom-left, bottom-right; -1 when rejected.
inline double ModelGeometryScore( const std::array<cv::Point, 4>& c, const cv::Size& size, const CModelSettings& s = {} )
{
	const int64_t w = size.width;
	const int64_t h = size.height;
	for( const cv::Point& p : c ) {
		if( p.x < -( w / 2 ) || p.x >= 3 * w / 2 || p.y < -( h / 2 ) || p.y >= 3 * h / 2 ) {
			return -1;
		}
	}
	const cv::Point &tl = c[0], &tr = c[1], &bl = c[2], &br = c[3];
	const auto cross = []( const cv::Point& o, const cv::Point& a, const cv::Point& b ) {
		return int64_t( a.x - o.x ) * ( b.y - o.y ) - int64_t( a.y - o.y ) * ( b.x - o.x );
	};
	// TL, TR, BR, BL clockwise with y down and convex.
	if( cross( tl, tr, br ) < 1 || cross( tl, br, bl ) < 1 || cross( bl, tl, tr ) < 1 || cross( bl, tr, br ) < 1 ) {
		return -1;
	}
	const auto length = []( const cv::Point& a, const cv::Point& b ) { return std::hypot( double( b.x - a.x ), double( b.y - a.y ) ); };
	const double sides[4] = { length( tl, bl ) / double( h ), length( tr, br ) / double( h ), length( tl, tr ) / double( w ), length( bl, br ) / double( w ) };
	double side = 1;
	for( const double r : sides ) {
		const double v = ModelRamp( s.FullSideRatio, s.ZeroSideRatio, r );
		if( !( v > 0 ) ) {
			return -1;
		}
		side *= v;
	}
	const std::vector<cv::Point> outline{ tl, tr, br, bl };
	const double area = ModelRamp( s.FullAreaRatio, s.ZeroAreaRatio, cv::contourArea( outline ) / ( double( w ) * double( h ) ) );
	const auto angle = []( const cv::Point& v, const cv::Point& a, const cv::Point& b ) {
		const double ax = a.x - v.x, ay = a.y - v.y, bx = b.x - v.x, by = b.y - v.y;
		return std::atan2( std::fabs( ax * by - ay * bx ), ax * bx + ay * by ) * 180 / CV_PI;
	};
	const double angles[4] = { angle( tl, tr, bl ), angle( tr, tl, br ), angle( bl, tl, br ), angle( br, tr, bl ) };
	double angleScore = 1;
	for( const double a : angles ) {
		const double small = ModelRamp( s.MinFullAngle, s.MinZeroAngle, a );
		const double large = ModelRamp( s.MaxFullAngle, s.MaxZeroAngle, a );
		if( !( small > 0 ) || !( large > 0 ) ) {
			return -1;
		}
		angleScore *= large * small;
	}
	if( !( area > 0 ) ) {
		return -1;
	}
	return area * side * angleScore;
}

// The crossing of the lines through the curves' fitted ends, rounded half
// away from zero; none for parallel lines.
inline std::optional<cv::Point> ModelCorner( Image::IImageCurve& a, Image::IImageCurve& b )
{
	Twk::CPoint p, q, r, t;
	a.GetEnds( p, q );
	b.GetEnds( r, t );
	const int64_t ux = q.x - p.x, uy = q.y - p.y, vx = t.x - r.x, vy = t.y - r.y;
	const int64_t den = ux * vy - uy * vx;
	if( den == 0 ) {
		return std::nullopt;
	}
	// p + u * num / den, exact before the one division.
	const int64_t num = int64_t( r.x - p.x ) * vy - int64_t( r.y - p.y ) * vx;
	const auto round = []( double v ) { return int( v > 0 ? std::floor( v + 0.5 ) : std::ceil( v - 0.5 ) ); };
	return cv::Point( round( double( int64_t( p.x ) * den + ux * num ) / double( den ) ), round( double( int64_t( p.y ) * den + uy * num ) / double( den ) ) );
}

// The side-weight score of the curve over the side from a to b: the border
// score for a straight curve; otherwise the overlap of the side's and the
// curve's projections on the curve's axis over the side's, times the lifted
// weights inside less the penalised ones outside, per point inside.
inline double ModelSideScore( Image::IImageCurve& curve, const cv::Point& a, const cv::Point& b, const cv::Size& size, const CModelSettings& s = {} )
{
	if( curve.IsStraight() ) {
		return s.BorderScore;
	}
	const bool horizontal = curve.IsHorizontal();
	const auto along = [horizontal]( const Twk::CPoint& p ) { return horizontal ? p.x : p.y; };
	const int from = horizontal ? a.x : a.y;
	const int to = horizontal ? b.x : b.y;
	const int start = along( curve.GetFirstPoint().Point );
	const int end = along( curve.GetLastPoint().Point );
	const int low = std::max( from, start );
	const int high = std::min( to, end );
	if( low >= high ) {
		return 0;
	}
	const double coverage = double( high - low ) / double( to - from );
	const int bins = horizontal ? size.width : size.height;
	const int i0 = std::clamp( from, 0, bins - 1 );
	const int i1 = std::clamp( to, 0, bins - 1 );
	int count = 0;
	double inside = 0;
	double total = 0;
	for( const Image::CCurvePoint& point : curve.GetPoints() ) {
		const int bin = std::clamp( along( point.Point ), 0, bins - 1 );
		const double lifted = s.Lift == 0 ? point.Weight : point.Weight * ( 1 - s.Lift ) + s.Lift * 255;
		total += lifted;
		if( bin <= i1 && ( bin > i0 || i0 == 0 ) ) {
			count++;
			inside += lifted;
		}
	}
	if( count == 0 ) {
		return 0;
	}
	return ( inside - ( total - inside ) * s.OutsidePenalty ) * coverage / count;
}

} // namespace CropTests
