/*
 * Builds an image's connected areas under an empty root, then flags the small ones by their
 * extent.
 */
#include "image/quality/ColorTypeAreas.h"

#include "framework/Errors.h"

namespace Image {

void BuildAreas( IImage* image, Twk::CArray<CConnectedAreaRun>& runs, CConnectedAreasRoot& root )
{
	TWK_ASSERT( image != nullptr && !root.HasChildren() );
	FillConnectedAreasTreeOf<CConnectedAreaForColorTypeDetector>( image, root, &runs );
	ForEachColorTypeArea( root, []( CConnectedAreaForColorTypeDetector& area ) {
		// Both extents must be below 5: 4 by 4 is small, 40 by 3 is not.
		if( area.right - area.left < 5 && area.bottom - area.top < 5 ) {
			area.Flags |= CConnectedAreaForColorTypeDetector::F_Small;
		} else {
			area.Flags &= ~uint32_t{ CConnectedAreaForColorTypeDetector::F_Small };
		}
	} );
}

} // namespace Image
