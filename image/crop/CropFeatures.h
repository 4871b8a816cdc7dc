// The crop estimator's feature set for one page and its side candidates: the
// helpers built once, the six limitations in checking order and the 89 named
// features in the order of the crop classifiers' input vector. Also the
// colour features (band means between a side's corners) and the features
// combined from two others.
#pragma once

#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/CropEstimatorWeights.h"
#include "image/crop/CropGeometryFeatures.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <array>
#include <functional>

namespace Image {

class CSidesHypotheses;
class IImage;

// The base of the colour features: the colours helper (non-null, internal
// error otherwise), the side and the channel (0 blue, 1 green, 2 red).
class CColorFeature {
protected:
	CColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel );

	// The mean of the band's samples between the side's corners; -1.0 without
	// samples there.
	double Mean( const CFeaturePointProjections& band, const int* selection ) const;

	Twk::CPtr<CCropEstimatorColorsHelper> ColorsHelper;
	const int Side;
	const int Channel;
};

class CInsideColorFeature : public ISheetHypothesisFeature, private CColorFeature {
public:
	CInsideColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel );
	double Calculate( const int* selection ) const override;
};

class COutsideColorFeature : public ISheetHypothesisFeature, private CColorFeature {
public:
	COutsideColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel );
	double Calculate( const int* selection ) const override;
};

// Two other features of the set, both non-null (internal error otherwise),
// their values used as they are, -1.0 included.
class CCombinedFeature : public ISheetHypothesisFeature {
protected:
	CCombinedFeature( ISheetHypothesisFeature* first, ISheetHypothesisFeature* second );

	Twk::CPtr<ISheetHypothesisFeature> First;
	Twk::CPtr<ISheetHypothesisFeature> Second;
};

// first - second.
class CSubFeature : public CCombinedFeature {
public:
	CSubFeature( ISheetHypothesisFeature* first, ISheetHypothesisFeature* second ) : CCombinedFeature( first, second ) {}
	double Calculate( const int* selection ) const override;
};

// first x second.
class CMultiplyFeature : public CCombinedFeature {
public:
	CMultiplyFeature( ISheetHypothesisFeature* first, ISheetHypothesisFeature* second ) : CCombinedFeature( first, second ) {}
	double Calculate( const int* selection ) const override;
};

// first / second; -1.0 when |second| is below MinDivisor.
class CDivideFeature : public CCombinedFeature {
public:
	static constexpr double MinDivisor = 0.001;

	CDivideFeature( ISheetHypothesisFeature* first, ISheetHypothesisFeature* second ) : CCombinedFeature( first, second ) {}
	double Calculate( const int* selection ) const override;
};

struct CNamedFeature {
	Twk::CPtr<ISheetHypothesisFeature> Feature;
	Twk::CUnicodeString Name;
};

class CropFeaturesCreator {
public:
	static constexpr int LimitationCount = 6;
	static constexpr int FeatureCount = 89;
	// The corner angles a quadrangle may have (65 and 125 degrees).
	static constexpr double MinCornerAngle = 1.1344640137963142;
	static constexpr double MaxCornerAngle = 2.1816615649929116;

	// Fills the vanishing-point helper from the page: by default its own
	// search on the image.
	using CVanishingLineSearch = std::function<void( CCropEstimatorVanishingPointHelper& helper, IImage* image )>;

	// Builds the helpers, the limitations and the features for the page and
	// its candidates; internal errors for a null image or sides.
	CropFeaturesCreator( IImage* image, CSidesHypotheses* sides, const CVanishingLineSearch& search = CVanishingLineSearch() );
	CropFeaturesCreator( const CropFeaturesCreator& ) = delete;
	CropFeaturesCreator& operator=( const CropFeaturesCreator& ) = delete;
	~CropFeaturesCreator();

	const Twk::CArray<Twk::CPtr<ISheetHypothesisLimitation>>& GetLimitations() const { return limitations; }
	const Twk::CArray<CNamedFeature>& GetFeatures() const { return features; }
	// The feature of exactly this name; internal error for none.
	ISheetHypothesisFeature* FindFeature( const Twk::CUnicodeString& name ) const;
	// The selection's corners rounded half away from zero; false when one
	// lies at infinity.
	bool GetCorners( const int* selection, std::array<Twk::CPoint, CropSideCount>& corners ) const;

	CCropEstimatorDefaultSidesHelper* GetDefaultSidesHelper() const { return defaultSidesHelper.Ptr(); }
	CCropEstimatorGeometryHelper* GetGeometryHelper() const { return geometryHelper.Ptr(); }
	CCropEstimatorWeightsHelper* GetWeightsHelper() const { return weightsHelper.Ptr(); }
	CCropEstimatorVanishingPointHelper* GetVanishingPointHelper() const { return vanishingPointHelper.Ptr(); }
	CCropEstimatorColorsHelper* GetColorsHelper() const { return colorsHelper.Ptr(); }

private:
	Twk::CPtr<IImage> image;
	Twk::CPtr<CCropEstimatorDefaultSidesHelper> defaultSidesHelper;
	Twk::CPtr<CCropEstimatorGeometryHelper> geometryHelper;
	Twk::CPtr<CCropEstimatorWeightsHelper> weightsHelper;
	Twk::CPtr<CCropEstimatorVanishingPointHelper> vanishingPointHelper;
	Twk::CPtr<CCropEstimatorColorsHelper> colorsHelper;
	Twk::CPtr<CSidesHypotheses> sides;
	Twk::CArray<Twk::CPtr<ISheetHypothesisLimitation>> limitations;
	Twk::CArray<CNamedFeature> features;

	void BuildHelpers( const CVanishingLineSearch& search );
	void BuildLimitations( int width, int height );
	void BuildFeatures( int width, int height );
	void Add( const Twk::CPtr<ISheetHypothesisFeature>& feature, const Twk::CUnicodeString& name );
};

} // namespace Image
