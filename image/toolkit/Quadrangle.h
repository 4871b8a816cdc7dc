// Quadrangles in the corner convention: corner 0 top-left, 1 top-right,
// 2 bottom-right, 3 bottom-left, clockwise on the image; side i runs from
// corner i to corner (i + 1) mod 4. Crop, fast crop, CNN crop and deskew build,
// order and test their quadrangles with these functions.
#pragma once

#include "core/drennix/geometry/FixedPolygon.h"

namespace Image {

using CIntQuadrangle = Drennix::Geometry::CFixedPolygon<Drennix::Geometry::CPolygon, 4>;
using CFloatQuadrangle = Drennix::Geometry::CFixedPolygon<Drennix::Geometry::CFPolygon, 4>;

// Side kinds of GetQuadrangleSide.
enum TQuadrangleSideKind {
	QSK_Left = 0,   // corner 3 to corner 0
	QSK_Top = 1,    // corner 0 to corner 1
	QSK_Right = 2,  // corner 1 to corner 2
	QSK_Bottom = 3  // corner 2 to corner 3
};

// Area of an integer polygon (absolute value of the shoelace sum); 0 below 3 vertices.
double GetPolygonArea( const Drennix::Geometry::CPolygon& polygon );
// (left, top), (right, top), (right, bottom), (left, bottom).
CIntQuadrangle QuadrangleFromRect( const Twk::CRect& rect );
// The quadrangle whose corner i is the source's corner i; internal error for a
// null source. A source has GetCorner( Twk::CPoint& point, int index ) or
// Twk::CPoint GetCorner( int index ).
template<class TCornerSource>
CIntQuadrangle QuadrangleFromCorners( const TCornerSource* source );
// Internal error for a kind outside 0 to 3.
Drennix::Geometry::CSegment GetQuadrangleSide( const Drennix::Geometry::CPolygon& quadrangle, int kind );

// Puts the four corners into the corner convention and answers whether the
// result is convex. A corner at the centre of the four leaves the quadrangle
// unchanged and gives false. Internal error unless there are 4 vertices.
bool SortQuadrangleCorners( Drennix::Geometry::CPolygon& quadrangle );
bool SortFloatQuadrangleCorners( Drennix::Geometry::CFPolygon& quadrangle );
// Convex with the corners in the convention's order (exact).
bool IsConvexQuadrangle( const Drennix::Geometry::CPolygon& quadrangle );
// The same within the side tolerance: a corner near a diagonal fails.
bool IsConvexFloatQuadrangle( const Drennix::Geometry::CFPolygon& quadrangle );

template<class TCornerSource>
CIntQuadrangle QuadrangleFromCorners( const TCornerSource* source )
{
	TWK_ASSERT( source != nullptr );
	CIntQuadrangle quadrangle;
	for( int i = 0; i < 4; i++ ) {
		Twk::CPoint corner;
		if constexpr( requires { source->GetCorner( corner, i ); } ) {
			source->GetCorner( corner, i );
		} else {
			corner = source->GetCorner( i );
		}
		quadrangle.SetAt( i, corner );
	}
	return quadrangle;
}

} // namespace Image
