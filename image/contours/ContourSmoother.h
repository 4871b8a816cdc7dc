// The black-white contour smoother: traces the contours of a run-length image,
// smooths each as two closed signals x(i), y(i) (running median, Butterworth
// low-pass, Deriche smoothing), up-samples them by an integer scale and paints
// the polygons back into runs. The transformation services' SmoothBWContours
// makes one per call.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

class CRLEImageData;

namespace Image {

class CContour;

class CBWImageContourSmoother {
public:
	// Result sides must stay below this.
	static constexpr int MaxResultSide = 32512;

	// medianRadius < 1, sigma <= 0 and a cut-off outside (0, 0.5) turn their stage
	// off. Internal error when scale < 1, when the median window 2 * medianRadius + 1
	// does not fit the kit's mask sizes, when filterOrder is not an order the
	// low-pass design takes while the low-pass is on, when the cut-off is so small
	// that the low-pass pre-roll would exceed MaxPreRoll samples, and when sigma
	// is so large that the smoothing coefficients are not finite.
	CBWImageContourSmoother( int medianRadius, double sigma, double cutoff, int filterOrder, int scale );

	// The smoothed image, scale times larger on each side, in a new block held by
	// result (which is also returned). ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG when a side
	// of the result would reach MaxResultSide.
	Twk::CPtr<::CRLEImageData>& Smooth( Twk::CPtr<::CRLEImageData>& result, const Twk::CPtr<::CRLEImageData>& source ) const;

	// The longest warm-up of the low-pass, in samples.
	static constexpr int MaxPreRoll = 1 << 16;

private:
	class CRenderer;

	int MedianRadius;
	double Sigma;
	double Cutoff;
	int Scale;
	// Deriche coefficients a0, a1, a2, a3, b1, b2, cp, cn.
	float Deriche[8] = {};
	// Low-pass taps at the cut-off and at twice the cut-off, in the IIR layout.
	Twk::CArray<float> LowPass1;
	Twk::CArray<float> LowPass2;
	// The up-sampling triangle of 2 * Scale - 1 taps.
	Twk::CArray<float> Kernel;

	bool IsLowPassOn() const { return Cutoff > 0 && Cutoff < 0.5; }
	void SmoothContour( const CContour& contour, CRenderer& renderer ) const;
};

} // namespace Image
