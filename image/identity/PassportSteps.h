// Small helpers shared by the passport search's steps.
#pragma once

#include "image/crop/SheetHypoteses.h"

#include "framework/Errors.h"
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

struct CCorners {
	Twk::CPoint TopLeft;
	Twk::CPoint TopRight;
	Twk::CPoint BottomLeft;
	Twk::CPoint BottomRight;
};

// The corners of a page of either kind (internal error for none).
template<class TSheet>
CCorners CornersOf( const TSheet* sheet )
{
	TWK_ASSERT( sheet != nullptr );
	CCorners corners;
	sheet->GetTopLeft( corners.TopLeft );
	sheet->GetTopRight( corners.TopRight );
	sheet->GetBottomLeft( corners.BottomLeft );
	sheet->GetBottomRight( corners.BottomRight );
	return corners;
}

// A new plain page with the corners; everything else as made.
inline Twk::CPtr<ISheetHypotesis> PlainSheet( const CCorners& corners )
{
	const Twk::CPtr<ISheetHypotesis> sheet = new CSheetHypotesis;
	sheet->SetTopLeft( corners.TopLeft );
	sheet->SetTopRight( corners.TopRight );
	sheet->SetBottomLeft( corners.BottomLeft );
	sheet->SetBottomRight( corners.BottomRight );
	return sheet;
}

} // namespace Image::PassportSteps
