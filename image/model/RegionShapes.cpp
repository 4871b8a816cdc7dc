// Shape operations of the region object: polygon fills, convex hull,
// minimum-area rectangle, connected components and holes. Not built yet:
// each raises the internal error until the shape algorithms are in place.
#include "image/model/RegionImpl.h"

namespace Image {

void CRegionImpl::AssignConvexPolygon( const Twk::CPoint*, int )
{
	TWK_INTERNAL_ERROR( "convex polygon fill is not available" );
}

void CRegionImpl::AssignPolygon( const Twk::CPoint*, int )
{
	TWK_INTERNAL_ERROR( "polygon fill is not available" );
}

void CRegionImpl::GetConvexHull( Twk::CArray<Twk::CPoint>& ) const
{
	TWK_INTERNAL_ERROR( "convex hull is not available" );
}

CMinAreaRect CRegionImpl::GetMinAreaRect() const
{
	TWK_INTERNAL_ERROR( "minimum-area rectangle is not available" );
}

void CRegionImpl::SplitIntoConnectedRegions( Twk::CArray<Twk::CPtr<IRegion>>&, int ) const
{
	TWK_INTERNAL_ERROR( "connected components are not available" );
}

void CRegionImpl::GetHoles( Twk::CArray<Twk::CPtr<IRegion>>&, int ) const
{
	TWK_INTERNAL_ERROR( "holes are not available" );
}

void CRegionImpl::FillHoles()
{
	TWK_INTERNAL_ERROR( "holes are not available" );
}

} // namespace Image
