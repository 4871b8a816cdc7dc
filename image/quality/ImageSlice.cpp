/*
 * Turns direction numbers into pixel steps and offers the header's profile walk as a plain
 * function for image slices.
 */
#include "image/quality/ImageSlice.h"

#include "framework/Errors.h"

#include <cmath>

namespace Image {

CDirectionStep DirectionStep( int direction )
{
	static constexpr CDirectionStep Steps[8] = { { 1, 0 }, { 1, -1 }, { 0, -1 }, { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };
	if( direction < 0 || direction >= 8 ) {
		TWK_INTERNAL_ERROR( "a slice direction outside 0 to 7" );
	}
	return Steps[direction];
}

// The window is held by reference, so it must outlive the slice.
CImageSlice::CImageSlice( const CSliceWindow& window, int x, int direction ) :
	window( window ),
	x( x ),
	direction( direction ),
	step( DirectionStep( direction ) )
{
}

// Instantiates the template for slices; the walk's rules live there.
CHalfProfile WalkHalfProfile( const CImageSlice& slice, bool rising, int s0, int smax )
{
	return WalkProfile( slice, rising, s0, smax );
}

} // namespace Image
