/*
 * Relays each band and its bitmap unchanged to the target, after checking that one is set.
 */
#include "image/bitmaps/BitmapConstructionCallback.h"

#include "framework/Errors.h"

namespace Image {

void CBitmapConstructionCallbackWrapper::OnBandReady( const Twk::CRect& band, Win::HBITMAP bitmap )
{
	TWK_ASSERT( target != nullptr );
	target->OnBandReady( band, bitmap );
}

} // namespace Image
