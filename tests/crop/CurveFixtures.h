// Image curves of the crop tests made from their points: straight runs from
// one point to another, one point per step along the major axis, with evenly
// spread nodes, and curves of given points; the corners of sheet hypotheses.
#pragma once

#include "image/lines/ImageCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace CropTests {

using Image::CCurvePoint;
using Image::IImageCurve;
using Twk::CPoint;

inline CCurvePoint MakePoint( const CPoint& point, uint8_t weight = 100 )
{
	CCurvePoint curvePoint;
	curvePoint.Point = point;
	curvePoint.Weight = weight;
	return curvePoint;
}

// A curve of the points and nodes; its length is the distance of its end nodes
// unless given.
inline Twk::CPtr<IImageCurve> MakeCurve( const Twk::CArray<CCurvePoint>& points, const Twk::CArray<CPoint>& nodes, double length = 0 )
{
	if( length <= 0 ) {
		length = std::max( 1.0, std::hypot( double( nodes.back().x ) - nodes.front().x, double( nodes.back().y ) - nodes.front().y ) );
	}
	const Twk::CPtr<Image::CImageCurve> curve = new Image::CImageCurve;
	curve->Initialize( points, nodes, length );
	return curve.Ptr();
}

// The points of the run from a to b, one per step along its major axis.
inline Twk::CArray<CCurvePoint> RunPoints( const CPoint& a, const CPoint& b )
{
	const int steps = std::max( std::abs( b.x - a.x ), std::abs( b.y - a.y ) );
	Twk::CArray<CCurvePoint> points;
	for( int i = 0; i <= steps; i++ ) {
		const double t = steps == 0 ? 0.0 : double( i ) / steps;
		points.push_back( MakePoint( CPoint( static_cast<int>( std::lround( a.x + t * ( b.x - a.x ) ) ), static_cast<int>( std::lround( a.y + t * ( b.y - a.y ) ) ) ) ) );
	}
	return points;
}

// nodeCount nodes spread evenly over the points, the first and last included.
inline Twk::CArray<CPoint> SpreadNodes( const Twk::CArray<CCurvePoint>& points, int nodeCount )
{
	Twk::CArray<CPoint> nodes;
	for( int i = 0; i < nodeCount; i++ ) {
		const size_t index = static_cast<size_t>( std::lround( double( i ) * double( points.size() - 1 ) / ( nodeCount - 1 ) ) );
		nodes.push_back( points[index].Point );
	}
	return nodes;
}

// The run from a to b as a curve with nodeCount nodes.
inline Twk::CPtr<IImageCurve> RunCurve( const CPoint& a, const CPoint& b, int nodeCount = 3 )
{
	const Twk::CArray<CCurvePoint> points = RunPoints( a, b );
	return MakeCurve( points, SpreadNodes( points, nodeCount ) );
}

// The run from a to b as a curve whose points weigh weight.
inline Twk::CPtr<IImageCurve> WeightedRun( const CPoint& a, const CPoint& b, uint8_t weight = 150 )
{
	Twk::CArray<CCurvePoint> points = RunPoints( a, b );
	for( CCurvePoint& p : points ) {
		p.Weight = weight;
	}
	return MakeCurve( points, SpreadNodes( points, 3 ) );
}

// The corners of a sheet hypothesis of either kind, row by row.
template<class THypothesis>
std::array<CPoint, 4> Corners( const THypothesis& hypothesis )
{
	std::array<CPoint, 4> corners;
	hypothesis.GetTopLeft( corners[0] );
	hypothesis.GetTopRight( corners[1] );
	hypothesis.GetBottomLeft( corners[2] );
	hypothesis.GetBottomRight( corners[3] );
	return corners;
}

inline int Along( const CPoint& point, bool horizontal )
{
	return horizontal ? point.x : point.y;
}

} // namespace CropTests
