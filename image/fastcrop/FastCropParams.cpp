/*
 * Checks and stores the settings of fast-crop calls, where a setter that changes the area, aspect
 * ratio or lens validates first, then stores, then empties the history, so that results found
 * under other settings do not steer the next choice.
 */
#include "image/fastcrop/FastCropParams.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image::FastCrop {

TWK_REGISTER_CLASS( CFastCropParams, u"Image.FastCropParams" );

void CFastCropParams::SetRect( const Twk::CRect& newRect )
{
	rect = newRect;
	ResetContext();
}

void CFastCropParams::SetAspectRatioRange( double minRatio, double maxRatio )
{
	// The pair (0, 0) and pairs such as (1, 1.5) pass; (0, 2), (0.5, 2) and a NaN are refused, the
	// last through the negated comparisons.
	if( minRatio == 0 ) {
		if( maxRatio != 0 ) {
			TWK_INTERNAL_ERROR( "an aspect-ratio range without a minimum has no maximum" );
		}
	} else if( !( minRatio >= 1.0 ) || !( maxRatio >= 1.0 ) || !( maxRatio >= minRatio ) ) {
		TWK_INTERNAL_ERROR( "an aspect-ratio range runs from at least 1 to no less than its minimum" );
	}
	minAspectRatio = minRatio;
	maxAspectRatio = maxRatio;
	ResetContext();
}

void CFastCropParams::SetFocalLength( double newFocalLength )
{
	if( !( newFocalLength > 0 || newFocalLength == 0 || newFocalLength == -1 ) ) {
		TWK_INTERNAL_ERROR( "a focal length is positive, 0 (unknown) or -1 (the default lens)" );
	}
	focalLength = newFocalLength;
	ResetContext();
}

void CFastCropParams::EnableContext( bool enable )
{
	if( !enable ) {
		context = nullptr;
	} else if( context != nullptr ) {
		// Keeps the same object, so a pointer obtained earlier from GetContext still refers to the
		// history in use.
		ResetContext();
	} else {
		context = new CFastCropContext( CFastCropContext::DefaultCapacity );
	}
}

void CFastCropParams::ResetContext()
{
	if( context != nullptr ) {
		context->Reset();
	}
}

} // namespace Image::FastCrop
