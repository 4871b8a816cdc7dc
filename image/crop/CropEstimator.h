// The crop estimator: turns the crop engine's four lists of side candidates
// into a short ranked list of page quadrangles. Combinations of one candidate
// per side come best first (by the sum of the candidates' weights), at most
// 1000 of them; each passes the feature set's limitations or is dropped, and
// the rest are scored by a gradient-boosting classifier on the 89 features.
// One estimator serves one crop: Initialize once, then Estimate once.
#pragma once

#include "image/crop/CropFeatures.h"

#include "platform/ml/SimpleGenerator.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Orlix {
class IGradientBoostModel;
}

namespace Image {

class CSidesHypotheses;
class IImage;
class IImageCurve;

class CCropEstimator {
public:
	// One variant of a side: a candidate index and its value.
	struct CGeneratorElement {
		int32_t Index = 0;
		double Value = 0;
	};

	struct CEstimatedHypothesis {
		std::array<int32_t, CropSideCount> Sides{};
		std::array<Twk::CPoint, CropSideCount> Corners;
		// The classifier's probability of class 1, 0 to 1.
		double Score = 0;
	};

	CCropEstimator();
	CCropEstimator( const CCropEstimator& ) = delete;
	CCropEstimator& operator=( const CCropEstimator& ) = delete;
	virtual ~CCropEstimator();

	// Builds the feature set and the variant sets. Internal errors: a null
	// image or sides, a null candidate, two image-edge candidates in a side.
	void Initialize( IImage* image, CSidesHypotheses* sides );
	// Fills the empty result, best first, with at most maxResults
	// hypotheses (a negative count as 0). Internal errors: a null model, a
	// result that is not empty, no Initialize, a second run after one that
	// took a combination.
	void Estimate( const Orlix::IGradientBoostModel* model, int maxResults, Twk::CArray<CEstimatedHypothesis>& result );

	const CropFeaturesCreator* GetFeatures() const { return features.get(); }

	// The variants of one side, appended to an empty list: every detected
	// candidate with its total weight, largest first, then the image-edge
	// candidate with the value at position borderRank (or the last, or 1.0).
	static void BuildSideVariants( const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates, int borderRank, Twk::CArray<CGeneratorElement>& variants );
	// floor(maxCombinations ^ 0.25).
	static int GetBorderRank( int maxCombinations );

	static constexpr int32_t MaxVariantsPerSide = 20;
	static constexpr int32_t MaxCombinations = 1000;

protected:
	// The feature set of the page (tests give the vanishing lines their own way).
	virtual std::unique_ptr<CropFeaturesCreator> CreateFeatures( IImage* image, CSidesHypotheses* sides );

private:
	bool initialized = false;
	int32_t maxVariantsPerSide = MaxVariantsPerSide;
	int32_t maxCombinations = MaxCombinations;
	Twk::CPtr<IImage> image;
	Twk::CPtr<CSidesHypotheses> sides;
	Orlix::CSimpleGenerator<CGeneratorElement, 64> generator;
	bool hasEmptySet = false;
	bool isFresh = false;
	std::unique_ptr<CropFeaturesCreator> features;

	void SetVariants( const std::array<Twk::CArray<CGeneratorElement>, CropSideCount>& variants );
	// Class 1's probability, or -1.0 for a combination a limitation rejects
	// or the model refuses.
	double Score( const Orlix::IGradientBoostModel& model, const int* combination ) const;
};

} // namespace Image
