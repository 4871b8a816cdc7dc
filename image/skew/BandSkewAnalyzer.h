// Band skew analysis: the angle of the text lines inside one zone (a band of
// rows across the whole width) of an image whose lines run from top to
// bottom. The zone is projected along lines slanted by a trial angle into a
// profile, built from the stripe profiles of the nearest search angles, and
// the profile's quality is sampled on a coarse grid, around the best coarse
// angle by 1 degree, then by 0.2 degrees, and a parabola fitted to the last
// samples gives the angle. The text skew finder makes one analyzer per
// analysed image and asks it for the angle of every zone.
#pragma once

#include "image/skew/HorzStripesProfiles.h"
#include "image/skew/IntensityProfile.h"
#include "image/skew/Quality.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Image {

struct CSkewSample {
	double Angle = 0.0;
	CQuality Quality;
};

// Rows (first, end exclusive) of a zone.
using CRowRange = std::pair<int16_t, int16_t>;
// Stripe indices (first, end exclusive).
using CStripeRange = std::pair<uint16_t, uint16_t>;

// The least-squares parabola a x^2 + b x + c through values at the abscissae
// (i - (count - 1) / 2) * step. Internal error for fewer than 3 values or a
// step not above 0.
void FitParabola( const double* values, int count, double step, double& a, double& b, double& c );

class CBandSkewAnalyzer {
public:
	static constexpr uint32_t NarrowRange = 1;
	static constexpr uint32_t RelaxedThresholds = 2;

	// The profiles are read, not owned, and must outlive the analyzer.
	// Internal error without profiles, for decreasing angles, profiles of
	// different stripes or another width, or a set that does not reach past
	// +-22.5 degrees (+-10 with the narrow range).
	CBandSkewAnalyzer( const CHorzStripesProfileSet& profiles, int width, int height, double darkness, int bandHeight, uint32_t flags );

	// The angle (degrees) and quality of the zone of the row ranges; false
	// when the zone has none.
	bool FindZoneAngle( const std::vector<CRowRange>& rows, double& angle, CQuality& quality );

	// The stripe ranges that meet the row ranges, touching ones merged.
	std::vector<CStripeRange> ToStripeRanges( const std::vector<CRowRange>& rows ) const;
	// The zone profile at the angle: entry x holds the zone's mean darkness
	// along the line x + y tan(angle) = constant, over the positions that
	// every stripe of the zone covers.
	void CalculateProfile( const std::vector<CStripeRange>& ranges, double angle );
	const std::vector<float>& GetProfile() const { return profile; }
	// Sets the zone mean and variance from the profile of the smallest angle.
	void CalculateZoneStatistics( const std::vector<CStripeRange>& ranges );
	double GetZoneMean() const { return zoneMean; }
	double GetZoneVariance() const { return zoneVariance; }
	CQuality CalculateProfileQuality( const std::vector<CStripeRange>& ranges, double angle, int mode );
	// 11 samples by 1 degree around the angle; moves it to the best one.
	bool SearchAroundAngle( const std::vector<CStripeRange>& ranges, double& angle );
	// The peak of samples 0.2 degrees apart.
	bool FitPeak( const std::vector<CSkewSample>& samples, const std::vector<CStripeRange>& ranges, double& angle, CQuality& quality );

	// The best sample when it is an interior peak without a strong rival and
	// both ends stay at most ratio times its quality; else -1.
	static int FindBestSample( const std::vector<CSkewSample>& samples, double ratio );

	int GetZeroIndex() const { return zeroIndex; }

private:
	const CHorzStripesProfileSet& profiles;
	int stripeCount = 0;
	int firstRow = 0;
	int zeroIndex = 0;
	int width = 0;
	int height = 0;
	uint32_t flags = 0;
	double darkness = 0;
	double zoneMean = 0;
	double zoneVariance = 0;
	int bandHeight = 0;
	std::vector<float> profile;
	std::vector<float> lower;
	std::vector<float> upper;
	// The samples' profiles and their lengths, measured together.
	std::vector<std::vector<float>> sampleProfiles;
	std::vector<const float*> samplePointers;
	std::vector<int> sampleLengths;
	std::vector<CQuality> sampleQualities;
	CProfileQualities qualities;

	double Threshold() const;
	void SampleQualities( std::vector<CSkewSample>& samples, const std::vector<CStripeRange>& ranges, int mode );
	// The zone's sums from the stripes of profile k at the trial angle's
	// tangent, not yet divided; answers the factor that makes them means.
	float SumsFrom( const CHorzStripesProfiles& stripes, const std::vector<CStripeRange>& ranges, double tangent, std::vector<float>& out ) const;
	// The zone profile from profile k alone.
	void ProfileFrom( const CHorzStripesProfiles& stripes, const std::vector<CStripeRange>& ranges, double tangent );
};

} // namespace Image
