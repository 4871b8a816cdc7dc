#include "image/quality/ImageDefectDetectorResults.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

namespace Image {

namespace {

bool IsValidRatio( double value )
{
	// Written so that NaN is refused too.
	return value >= 0;
}

} // namespace

void CImageHighNoiseLevelDetectorResult::SetSignalToNoiseRatio( double value )
{
	TWK_ASSERT( IsValidRatio( value ) );
	signalToNoiseRatio = value;
}

void CImageHighNoiseLevelDetectorResult::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	bool flag = highNoiseLevel;
	double ratio = signalToNoiseRatio;
	archive.Serialize( flag );
	archive.Serialize( ratio );
	if( archive.IsLoading() ) {
		if( !IsValidRatio( ratio ) ) {
			archive.ThrowBadArchive();
		}
		highNoiseLevel = flag;
		signalToNoiseRatio = ratio;
	}
}

} // namespace Image
