#include "image/quality/TextColorInversionDetector.h"

#include "image/filters/OtsuThresholdFinder.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>

namespace Image {

int32_t CTextColorInversionDetector::Detect( IImage* image, double ratio )
{
	// Written so that a NaN ratio is refused too.
	TWK_ASSERT( image != nullptr && ratio > 0 && ratio <= 1 );
	TWK_ASSERT( image->GetColorType() != ICT_BlackWhite );
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	const Twk::CPtr<IOtsuThresholdFinder> finder = Twk::CreateObject<IOtsuThresholdFinder>( u"Image.OtsuThresholdFinder" );
	COtsuThresholdResult split;
	finder->Find( split, gray.Ptr() );
	// Levels are ink density: below the threshold lie the light pixels.
	const double light = static_cast<double>( split.PixelsBelow );
	const double dark = static_cast<double>( split.PixelsAbove );
	if( light == 0 && dark == 0 ) {
		return 0;
	}
	if( std::min( light, dark ) / std::max( light, dark ) > ratio ) {
		return 2;
	}
	return light > dark ? 1 : 0;
}

TWK_REGISTER_CLASS( CTextColorInversionDetector, u"Image.TextColorInversionDetector" );

} // namespace Image
