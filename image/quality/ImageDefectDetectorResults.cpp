/*
 * Checks the values set on the noise and glare results, and moves all three results to and from
 * archives. Loading goes through local copies, and the fields are assigned only at the end, so a
 * record that fails partway leaves the object unchanged. The noise and glare loaders also apply
 * their setters' range checks, but report a failure as a bad archive.
 */
#include "image/quality/ImageDefectDetectorResults.h"

#include "image/binarization/RectArrayArchive.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

namespace Image {

namespace {

// Shared by the setter and the loader so that both accept the same ratios; 0, the value of a new
// result, passes.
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

void CImageGlareDetectorResult::SetBrightnessThreshold( int32_t value )
{
	TWK_ASSERT( value >= 0 );
	brightnessThreshold = value;
}

void CImageGlareDetectorResult::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	bool flag = detected;
	CGlareEllipse spot = ellipse;
	int32_t threshold = brightnessThreshold;
	archive.Serialize( flag );
	// The order of this list is the record's order for the ellipse.
	for( double* value : { &spot.A, &spot.B, &spot.C, &spot.X0, &spot.Y0 } ) {
		archive.Serialize( *value );
	}
	archive.Serialize( threshold );
	if( archive.IsLoading() ) {
		// 0 is accepted, so a result whose threshold was never set can be stored and loaded again.
		if( threshold < 0 ) {
			archive.ThrowBadArchive();
		}
		detected = flag;
		ellipse = spot;
		brightnessThreshold = threshold;
	}
}

void CImageBlurDetectorResult::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << class4Ratio << analyzedRatio << class2Ratio << class3Ratio;
		SerializeRectArray( class2Blocks, archive );
		SerializeRectArray( class3Blocks, archive );
		return;
	}
	// The whole record is read before the object changes.
	double ratios[4] = {};
	for( double& ratio : ratios ) {
		archive >> ratio;
	}
	Twk::CArray<Twk::CRect> class2;
	Twk::CArray<Twk::CRect> class3;
	SerializeRectArray( class2, archive );
	SerializeRectArray( class3, archive );
	// The indexes follow the order of storing, class 4 first and then the analysed share, not the
	// class numbers.
	class4Ratio = ratios[0];
	analyzedRatio = ratios[1];
	class2Ratio = ratios[2];
	class3Ratio = ratios[3];
	// The former rectangles pass to the locals and go with them on return.
	class2Blocks.swap( class2 );
	class3Blocks.swap( class3 );
}

} // namespace Image
