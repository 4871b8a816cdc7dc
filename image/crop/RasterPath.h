// The 4-connected raster path between two pixels: one coordinate changes per
// step, so the path from p to q has |qx - px| + |qy - py| + 1 points. The curve
// surroundings list the pixels of straight sides with it and the crop line
// scaler its candidate ends and the pixels it samples.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <cstdint>

namespace Image {

class CRasterPath {
public:
	// The differences and the error term are 64-bit, so any two int32 points work.
	CRasterPath( const Twk::CPoint& from, const Twk::CPoint& to ) :
		current( from ), target( to ), dx( Abs( int64_t{ to.x } - from.x ) ), dy( Abs( int64_t{ to.y } - from.y ) ),
		sx( to.x > from.x ? 1 : -1 ), sy( to.y > from.y ? 1 : -1 ), err( dx - dy )
	{
	}

	const Twk::CPoint& Current() const { return current; }
	bool IsLast() const { return current == target; }
	// dx + dy + 1.
	int64_t PointCount() const { return dx + dy + 1; }
	// Steps to the next point; false (and no step) at the last one.
	bool Next()
	{
		if( IsLast() ) {
			return false;
		}
		if( 2 * err > -dy ) {
			current.x += sx;
			err -= dy;
		} else {
			current.y += sy;
			err += dx;
		}
		return true;
	}

	// Appends every point of the path from one pixel to the other, both included.
	static void Append( const Twk::CPoint& from, const Twk::CPoint& to, Twk::CArray<Twk::CPoint>& points )
	{
		CRasterPath path( from, to );
		points.reserve( points.size() + static_cast<size_t>( path.PointCount() ) );
		do {
			points.push_back( path.Current() );
		} while( path.Next() );
	}

private:
	Twk::CPoint current;
	const Twk::CPoint target;
	const int64_t dx;
	const int64_t dy;
	const int sx;
	const int sy;
	int64_t err;

	static constexpr int64_t Abs( int64_t value ) { return value < 0 ? -value : value; }
};

} // namespace Image
