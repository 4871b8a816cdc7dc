/*
 * Registers the settings class under its factory name and moves its values to and from an archive
 * in one function that serves both directions.
 */
#include "image/receipts/ReceiptFinderParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CReceiptFinderParams, u"Image.ReceiptFinderParams" );

namespace {

constexpr int ReceiptFinderParamsVersion = 0;

} // namespace

void CReceiptFinderParams::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( ReceiptFinderParamsVersion );
	if( archive.IsStoring() ) {
		// Values go out without names, so the reading chain below must keep exactly this order and
		// these types.
		archive << morphologySize << workingImageSize << minEdgeStrength << minSegmentLength << minLinkDistance << linkDistanceFactor
				<< levelCount << gradientDeadZone << minDominantDirectionPercent << lineRegionWidth << directionBinCount << suppressionWindow
				<< maxSidesAngle;
		return;
	}
	// Reading fills a temporary, and the assignment after the last field replaces everything at
	// once, so an exception midway cannot leave old and new values mixed.
	CReceiptFinderParams loaded;
	archive >> loaded.morphologySize >> loaded.workingImageSize >> loaded.minEdgeStrength >> loaded.minSegmentLength >> loaded.minLinkDistance >>
		loaded.linkDistanceFactor >> loaded.levelCount >> loaded.gradientDeadZone >> loaded.minDominantDirectionPercent >> loaded.lineRegionWidth >>
		loaded.directionBinCount >> loaded.suppressionWindow >> loaded.maxSidesAngle;
	*this = loaded;
}

} // namespace Image
