// The quality of a zone profile in the text skew search: how much of its
// variation stands out from its slow background (contrast), how regularly
// its autocorrelation rises and falls (rhythm), and how evenly the variation
// is spread rather than held in a few spikes (evenness). The band skew
// analyzer asks it for every trial angle.
#pragma once

#include "image/skew/Quality.h"

#include <cstdint>
#include <vector>

namespace Image {

// S(x) = (y / (y + 1))^(1/4) with y = max(0, x)^4: 0 at 0, 0.8409 at 1,
// towards 1 for large x.
double ShapingFunction( double x );

// The autocorrelation's working memory.
struct CLagSums {
	std::vector<float> Autocorrelation;
	std::vector<int> Counts;
	std::vector<float> Sums;
};

class CIntensityProfile {
public:
	// The profile is read, not owned; the mean and variance are those of its
	// zone. Internal error for an empty profile or a window below 1.
	CIntensityProfile( const float* profile, int length, double mean, double variance, int window );

	// Mode 0 contrast times rhythm (coarse and 1-degree samples), 1 contrast
	// alone (0.2-degree samples), 2 rhythm, contrast and evenness (the fitted
	// peak). A profile without energy has quality 0 in every mode; another
	// mode is the internal error.
	CQuality CalculateQuality( int mode );

	const std::vector<float>& Background() const { return background; }
	const std::vector<float>& Detail() const { return detail; }
	// The total rise and fall of the normalised autocorrelation of the
	// detail (computed by CalculateQuality in modes 0 and 2).
	double Oscillation();

private:
	const float* profile;
	int length;
	double mean;
	double variance;
	int window;
	std::vector<float> background;
	std::vector<float> detail;
	std::vector<float> even;
	CLagSums lagSums;

	void SplitBackground();
};

// The qualities of many profiles of one zone, each that of
// CalculateProfileQuality, four or eight profiles side by side at a time.
// The buffers are kept from call to call.
class CProfileQualities {
public:
	// Eight lanes where the processor has AVX2, else four; narrow keeps
	// four everywhere.
	explicit CProfileQualities( bool narrow = false ) : narrow( narrow ) {}

	void Calculate( const float* const* profiles, const int* lengths, int count, double mean, double variance, int window, int mode,
		CQuality* qualities );

private:
	// Side by side: four lanes, eight with AVX2.
	static constexpr int Lanes = 4;
	static constexpr int WideLanes = 8;
	bool narrow = false;
	std::vector<float> lanes;
	std::vector<float> details;
	std::vector<float> even;
	CLagSums lagSums;

	// At most width profiles, width lanes side by side.
	void CalculateLanes( const float* const* profiles, const int* lengths, int count, int width, double mean, double variance, int window,
		int mode, CQuality* qualities );
};

// The quality as the band skew analyzer takes it: 0 when the zone's mean or
// variance is not above 0, else the intensity profile's.
CQuality CalculateProfileQuality( const float* profile, int length, double mean, double variance, int window, int mode );

} // namespace Image
