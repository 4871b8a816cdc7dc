#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"

#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CSheetCropHypotesesEstimatorParamsNew, u"Image.SheetCropHypotesesEstimatorParamsNew" );

void CSheetCropHypotesesEstimatorParamsNew::SetAspectRatio( double value )
{
	// NaN is not at least 1.0 either.
	TWK_ASSERT( value >= 1.0 );
	aspectRatio = value;
}

} // namespace Image
