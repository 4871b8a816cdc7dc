// The fast crop's false-positive check: the first four moments of the
// working image's brightness inside and outside the found quadrangle, and the
// model's classifier, which takes the quadrangle only above its threshold.
#pragma once

#include "image/models/FastCropModel.h"
#include "image/module/Image.h"
#include "image/toolkit/Quadrangle.h"

#include <array>
#include <cstdint>

namespace Image::FastCrop {

struct CBrightnessMoments {
	float Mean = 0;
	float StandardDeviation = 0;
	float Variance = 0;
	float Skewness = 0;
	// Plain kurtosis: 3 for a normal distribution.
	float Kurtosis = 0;
};

// Power sums of v = byte / 255.
struct CBrightnessSums {
	double S1 = 0;
	double S2 = 0;
	double S3 = 0;
	double S4 = 0;
	int32_t Count = 0;

	void Add( double v );
};

// The moments of the pixels inside the quadrangle (shifted with the pixels
// off negative coordinates) and of those outside; an empty set's moments are
// zeros. Internal error for an image that is not gray.
void CalculateFalsePositiveFeatures( IImage* workingImage, const CIntQuadrangle& quadrangle, CBrightnessMoments& inside,
	CBrightnessMoments& outside );
// Zeros past the mean when the variance is not positive. Internal error for
// no pixel.
void CalculateBrightnessMoments( const CBrightnessSums& sums, CBrightnessMoments& moments );

// The stage object over the model's false-positive record.
class CClassifierFP {
public:
	static constexpr int FeatureCount = 10;
	using CFeatures = std::array<float, FeatureCount>;

	explicit CClassifierFP( const CFalsePositiveRecord& record ) : record( record ) {}

	// The classifier's features of the quadrangle (in working pixels): the
	// mean, standard deviation, variance, skewness and kurtosis inside, then
	// outside. The errors of CalculateFalsePositiveFeatures.
	static CFeatures Features( IImage* workingImage, const CIntQuadrangle& quadrangle );

	// Whether the classifier's probability of class 1 for the quadrangle (in
	// working pixels) is above the threshold. Internal errors: no classifier,
	// a failed classification.
	bool IsAccepted( IImage* workingImage, const CIntQuadrangle& quadrangle ) const;
	const CFalsePositiveRecord& Record() const { return record; }

private:
	const CFalsePositiveRecord& record;
};

} // namespace Image::FastCrop
