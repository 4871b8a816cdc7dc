/*
 * Turns a selection, one candidate index per crop side, into single numbers that describe the
 * crop. One family looks up the vanishing point record that best suits the selected sides and
 * reports a side's angle to it or its confidence. The other compares point weights on the two
 * sides of a crop side. Both read their data through helpers, and -1.0 stands for a feature that
 * does not apply.
 */
#include "image/crop/CropVanishingPointFeature.h"

#include <cmath>
#include <limits>

namespace Image {

CVanishingPointFeature::CVanishingPointFeature( CCropEstimatorVanishingPointHelper* helper ) : Helper( helper )
{
	TWK_ASSERT( helper != nullptr );
}

int CVanishingPointFeature::FindNearest( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	// Stays -1 when there are no records or no sum is a usable number; callers must test for it
	// before using the index.
	int nearest = -1;
	double best = std::numeric_limits<double>::max();
	for( int record = 0; record < Helper->GetRecordCount(); record++ ) {
		const bool horizontal = Helper->GetRecord( record ).Horizontal;
		const int first = horizontal ? CS_Top : CS_Left;
		const int second = horizontal ? CS_Bottom : CS_Right;
		// Absolute values keep opposite tilts from cancelling: angles of 2 and -3 sum to 5 and
		// lose to 1 and 1.
		const double sum =
			std::abs( Helper->GetAngle( first, record, selection[first] ) ) + std::abs( Helper->GetAngle( second, record, selection[second] ) );
		// Strict: the first of equal sums stays, NaN and infinity never win.
		if( sum < best ) {
			best = sum;
			nearest = record;
		}
	}
	return nearest;
}

CSideVanishingPointFeature::CSideVanishingPointFeature( CCropEstimatorVanishingPointHelper* helper, bool first ) :
	CVanishingPointFeature( helper ), First( first )
{
}

double CSideVanishingPointFeature::Calculate( const int* selection ) const
{
	const int nearest = FindNearest( selection );
	if( nearest < 0 ) {
		return -1.0;
	}
	const bool horizontal = Helper->GetRecord( nearest ).Horizontal;
	const int side = horizontal ? ( First ? CS_Top : CS_Bottom ) : ( First ? CS_Left : CS_Right );
	// The angle keeps its sign here, although the record was chosen by absolute values.
	return Helper->GetAngle( side, nearest, selection[side] );
}

CVanishingPointConfidenceFeature::CVanishingPointConfidenceFeature( CCropEstimatorVanishingPointHelper* helper ) :
	CVanishingPointFeature( helper )
{
}

double CVanishingPointConfidenceFeature::Calculate( const int* selection ) const
{
	const int nearest = FindNearest( selection );
	return nearest < 0 ? -1.0 : Helper->GetRecord( nearest ).Confidence;
}

CWeightsFeature::CWeightsFeature( CCropEstimatorWeightsHelper* weightsHelper, CCropEstimatorDefaultSidesHelper* defaultSides, int side ) :
	WeightsHelper( weightsHelper ), DefaultSides( defaultSides ), Side( side )
{
	TWK_ASSERT( weightsHelper != nullptr && defaultSides != nullptr );
	TWK_ASSERT( side >= 0 && side < CropSideCount );
}

bool CWeightsFeature::IsImageEdge( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	// Choosing the default candidate means the side lies on the image edge, where the weight
	// features return -1.0.
	return selection[Side] == DefaultSides->GetIndex( Side );
}

CInsidePointsAverageWeightFeature::CInsidePointsAverageWeightFeature( CCropEstimatorWeightsHelper* weightsHelper,
	CCropEstimatorDefaultSidesHelper* defaultSides, int side ) :
	CWeightsFeature( weightsHelper, defaultSides, side )
{
}

double CInsidePointsAverageWeightFeature::Calculate( const int* selection ) const
{
	if( IsImageEdge( selection ) ) {
		return -1.0;
	}
	const int count = WeightsHelper->GetInsidePointCount( selection, Side );
	// Avoids dividing by zero when no points lie inside.
	if( count == 0 ) {
		return 0.0;
	}
	// An average weight of 127 per point gives 1.0; a total of 254 over 4 points gives 0.5.
	return WeightsHelper->GetInsideWeight( selection, Side ) / ( 127.0 * count );
}

COutToInPointWeightFeature::COutToInPointWeightFeature( CCropEstimatorWeightsHelper* weightsHelper, CCropEstimatorDefaultSidesHelper* defaultSides,
	int side ) :
	CWeightsFeature( weightsHelper, defaultSides, side )
{
}

double COutToInPointWeightFeature::Calculate( const int* selection ) const
{
	if( IsImageEdge( selection ) ) {
		return -1.0;
	}
	const double inside = WeightsHelper->GetInsideWeight( selection, Side );
	const double outside = WeightsHelper->GetOutsideWeight( selection, Side );
	// The test for a positive inside weight comes first, so the division is never by zero. Inside
	// 4 and outside 2 give 0.5; a ratio above MaxRatio, or no inside weight, gives MaxRatio.
	if( inside > 0 && outside / inside <= MaxRatio ) {
		return outside / inside;
	}
	return MaxRatio;
}

} // namespace Image
