// The recognition-line binarizer's result: three images and three arrays.
#include "image/binarization/BinarizationResult.h"

#include "image/module/Image.h"

namespace Image {

namespace {

// A copy of the array, the buffer growing when needed; nothing to do for the
// array itself.
void Assign( Twk::CArray<uint8_t>& target, const Twk::CArray<uint8_t>& source )
{
	if( &target != &source ) {
		target.assign( source.begin(), source.end() );
	}
}

} // namespace

CBinarizationResult::CBinarizationResult() = default;

CBinarizationResult::~CBinarizationResult() = default;

Twk::CPtr<IImage> CBinarizationResult::GetThinImage() const
{
	return thinImage;
}

Twk::CPtr<IImage> CBinarizationResult::GetMediumImage() const
{
	return mediumImage;
}

Twk::CPtr<IImage> CBinarizationResult::GetBoldImage() const
{
	return boldImage;
}

// The pointer's assignment takes the new reference before it drops the old
// one, so an image set again over itself stays alive.
void CBinarizationResult::SetThinImage( IImage* image )
{
	thinImage = image;
}

void CBinarizationResult::SetMediumImage( IImage* image )
{
	mediumImage = image;
}

void CBinarizationResult::SetBoldImage( IImage* image )
{
	boldImage = image;
}

void CBinarizationResult::SetThinThresholds( const Twk::CArray<uint8_t>& thresholds )
{
	Assign( thinThresholds, thresholds );
}

void CBinarizationResult::SetMediumThresholds( const Twk::CArray<uint8_t>& thresholds )
{
	Assign( mediumThresholds, thresholds );
}

void CBinarizationResult::SetBoldThresholds( const Twk::CArray<uint8_t>& thresholds )
{
	Assign( boldThresholds, thresholds );
}

} // namespace Image
