#include "image/quality/TextColorInversionDetector.h"

#include "image/filters/OtsuThresholdFinder.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cstdint>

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
	if( split.Threshold == 0 ) {
		// One level: no threshold separates two classes.
		return 0;
	}
	// Levels are ink density, so the light class is the lower one; the
	// threshold is its last level, whose pixels count with it (on a page of
	// two levels they are the whole light class).
	const Twk::CPtr<IImageInfo> info = gray->GetImageInfo();
	const int64_t total = int64_t{ info->GetWidth() } * info->GetHeight();
	const double light = static_cast<double>( total - split.PixelsAbove );
	const double dark = static_cast<double>( split.PixelsAbove );
	if( std::min( light, dark ) / std::max( light, dark ) > ratio ) {
		return 2;
	}
	return light > dark ? 1 : 0;
}

TWK_REGISTER_CLASS( CTextColorInversionDetector, u"Image.TextColorInversionDetector" );

} // namespace Image
