// Small helpers shared by the passport search's steps.
#pragma once

#include "framework/Geometry.h"

#include <cstdint>

namespace Image::PassportSteps {

// Half away from zero: 0.5 added to a positive value, subtracted otherwise.
inline int RoundHalfAway( double value )
{
	return static_cast<int>( value > 0 ? value + 0.5 : value - 0.5 );
}

// Which side of the directed line from a to b the point lies: for a left of
// b, at most 0 on or above it; for a above b, above 0 left of it.
inline int32_t Side( const Twk::CPoint& p, const Twk::CPoint& a, const Twk::CPoint& b )
{
	return ( p.x - a.x ) * ( p.y - b.y ) - ( p.x - b.x ) * ( p.y - a.y );
}

} // namespace Image::PassportSteps
