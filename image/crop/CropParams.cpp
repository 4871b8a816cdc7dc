#include "image/crop/CropParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CCropParams, u"Image.CropParams" );

namespace {

constexpr int CropParamsVersion = 5;

// A compact field holds the value's 32-bit pattern, so that negative values,
// which the setters take, come back as they were.
void WriteCompactInt( Twk::CArchive& archive, int32_t value )
{
	archive.WriteCompact( static_cast<uint32_t>( value ) );
}

int32_t ReadCompactInt( Twk::CArchive& archive )
{
	return static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
}

} // namespace

void CCropParams::Serialize( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CropParamsVersion );
	if( archive.IsStoring() ) {
		archive << maxHypothesesCount;
		archive.WriteObject( coordinatesConverter.Ptr() );
		archive << filterByContrastDirection << filterByContrast;
		WriteCompactInt( archive, rectangleMode );
		WriteCompactInt( archive, cropMode );
		archive << aspectRatio;
		WriteCompactInt( archive, imageSource );
		archive << useLaunchCriteria << cnnCropMode;
		return;
	}
	// Read whole into a copy, then taken: a failed load leaves this as it was.
	CCropParams loaded;
	archive >> loaded.maxHypothesesCount;
	loaded.coordinatesConverter = archive.ReadObjectAs<ICoordinatesConverter>();
	archive >> loaded.filterByContrastDirection >> loaded.filterByContrast;
	if( version == 0 ) {
		uint8_t rectangles = 0;
		archive >> rectangles;
		loaded.rectangleMode = rectangles != 0 ? 2 : 0;
	} else {
		loaded.rectangleMode = ReadCompactInt( archive );
	}
	loaded.cropMode = ReadCompactInt( archive );
	archive >> loaded.aspectRatio;
	loaded.imageSource = ReadCompactInt( archive );
	if( version == 2 || version == 3 ) {
		bool obsolete = false;
		archive >> obsolete;
	}
	loaded.useLaunchCriteria = false;
	if( version >= 3 ) {
		archive >> loaded.useLaunchCriteria;
	}
	loaded.cnnCropMode = 1;
	if( version >= 5 ) {
		archive >> loaded.cnnCropMode;
	}

	*this = loaded;
}

} // namespace Image
