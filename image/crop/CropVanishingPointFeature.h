// The crop estimator's features that read its vanishing-point and weights
// helpers: how far the selected sides turn from the slopes the page's
// vanishing line predicts for them (through the record nearest to the
// selection), that record's confidence, and how the weight of a side's curve
// lies between its two corners. The feature set makes them.
#pragma once

#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/CropEstimatorWeights.h"
#include "image/crop/CropGeometryFeatures.h"

#include "framework/Object.h"

namespace Image {

// The base of the vanishing-point features: the helper, non-null (internal
// error otherwise).
class CVanishingPointFeature {
protected:
	explicit CVanishingPointFeature( CCropEstimatorVanishingPointHelper* helper );

	// The record whose two sides of the selection turn least from it, the
	// first of equal sums; -1 for none. A sum that is not a finite number is
	// never nearest.
	int FindNearest( const int* selection ) const;

	Twk::CPtr<CCropEstimatorVanishingPointHelper> Helper;
};

// The nearest record's angle at Top (a record of the horizontal sides) or
// Left with First set, at Bottom or Right otherwise; -1.0 without a record.
class CSideVanishingPointFeature : public ISheetHypothesisFeature, private CVanishingPointFeature {
public:
	CSideVanishingPointFeature( CCropEstimatorVanishingPointHelper* helper, bool first );
	double Calculate( const int* selection ) const override;

	const bool First;
};

// The nearest record's confidence; -1.0 without one.
class CVanishingPointConfidenceFeature : public ISheetHypothesisFeature, private CVanishingPointFeature {
public:
	explicit CVanishingPointConfidenceFeature( CCropEstimatorVanishingPointHelper* helper );
	double Calculate( const int* selection ) const override;
};

// The base of the weight features: both helpers non-null (internal error
// otherwise) and the side.
class CWeightsFeature {
protected:
	CWeightsFeature( CCropEstimatorWeightsHelper* weightsHelper, CCropEstimatorDefaultSidesHelper* defaultSides, int side );

	// The side's selected candidate is its image edge.
	bool IsImageEdge( const int* selection ) const;

	Twk::CPtr<CCropEstimatorWeightsHelper> WeightsHelper;
	Twk::CPtr<CCropEstimatorDefaultSidesHelper> DefaultSides;
	const int Side;
};

// The mean weight of the side's points between its corners over 127: 0.0
// without such points, -1.0 on the image edge.
class CInsidePointsAverageWeightFeature : public ISheetHypothesisFeature, private CWeightsFeature {
public:
	CInsidePointsAverageWeightFeature( CCropEstimatorWeightsHelper* weightsHelper, CCropEstimatorDefaultSidesHelper* defaultSides, int side );
	double Calculate( const int* selection ) const override;
};

// The weight outside the corners over the weight between them, at most
// 10.0 (also without weight between them); -1.0 on the image edge.
class COutToInPointWeightFeature : public ISheetHypothesisFeature, private CWeightsFeature {
public:
	static constexpr double MaxRatio = 10.0;

	COutToInPointWeightFeature( CCropEstimatorWeightsHelper* weightsHelper, CCropEstimatorDefaultSidesHelper* defaultSides, int side );
	double Calculate( const int* selection ) const override;
};

} // namespace Image
