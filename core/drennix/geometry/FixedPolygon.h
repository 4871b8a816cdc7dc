// Polygons with a fixed vertex count: quadrangles of four vertices. Creation
// makes that many vertices (all zero); conversions check the count.
#pragma once

#include "core/drennix/geometry/Polygon.h"

namespace Drennix::Geometry {

template<class TPolygon, int Count>
class CFixedPolygon : public TPolygon {
public:
	CFixedPolygon() { this->SetSize( Count ); }
	// A polygon of the same kind, or one converted to it (a floating polygon
	// becomes an integer one by rounding); internal error unless it has Count vertices.
	template<class TSource>
	explicit CFixedPolygon( const TSource& source ) : TPolygon( source )
	{
		TWK_ASSERT( this->Size() == Count );
	}
	CFixedPolygon& operator=( const TPolygon& polygon )
	{
		TWK_ASSERT( polygon.Size() == Count );
		TPolygon::operator=( polygon );
		return *this;
	}
};

} // namespace Drennix::Geometry
