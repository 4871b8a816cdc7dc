// The noise level of a gray image and the high-noise decision of the defect
// analysis. The level is the mean of local estimates in 64 x 64 cells, each
// the mean absolute response of a 3 x 3 Laplacian-difference kernel scaled
// by sqrt (pi / 2) / 6 (the fast noise-variance estimator), over the flat
// parts of the image that a mask grown from its sketch's edges keeps. The
// decision compares the mean edge amplitude of the analyzer's merged edge
// statistics, divided by the noise level, with thresholds.
#pragma once

#include "image/quality/ImageEdgePicker.h"

#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Image {

class IImage;
class ISignalStatistics;
class IImageHighNoiseLevelDetectorResult;

// One estimate of one image.
class CImageNoiseStatisticsCollectorImpl {
public:
	// The noise of the gray image: with a black-white mask (at most one pixel
	// off the image's size each way) the masked cell estimate, unless it is 0
	// and fallback is set; without a mask, or then, the unmasked one.
	// Internal error for a missing or non-gray image, a mask of another kind
	// or size, or an image below 3 x 3.
	double Collect( IImage* image, IImage* mask, bool fallback );

	int32_t GetCellRows() const { return cellRows; }
	int32_t GetCellColumns() const { return cellColumns; }
	// The cells of the last estimate, row-major; 0 where a cell had fewer
	// than 256 samples.
	const std::vector<double>& GetCells() const { return cells; }

private:
	int32_t width = 0;
	int32_t height = 0;
	int32_t cellColumns = 0;
	int32_t cellRows = 0;
	std::vector<double> cells;
	// Per cell column while an estimate runs: samples, and the sum of the
	// absolute responses (from line 1 down, never cleared between bands).
	std::vector<int32_t> samples;
	std::vector<int64_t> sums;

	double EstimateCells( IImage* image, IImage* mask );
};

// The masked noise level of gray image H with the black-white edge image S of
// its sketch (the same size): the mask is S grown by dilation 3 x 3 boxes,
// inverted; while it finds no noise the dilation falls by 2 and the mask
// loses two of its boxes again, down to 0 or less, when the unmasked estimate
// is taken and the dilation becomes 1.
double CalculateMaskedNoiseLevel( IImage* image, IImage* edges, int32_t& dilation );
// One collection (CImageNoiseStatisticsCollectorImpl::Collect).
double CollectNoiseStatistics( IImage* image, IImage* mask, bool fallback );
// "Image.ISignalStatistics" of a merged cell record, its pending parts folded
// in: the count, the mean (0 without values), the deviation sqrt (SumOfSquares
// / (Count - 1) - mean^2) from two values on (else 0), the minimum and
// maximum.
Twk::CPtr<ISignalStatistics> CreateSignalStatistics( const CIntStatistics& merged );
// High noise when the ratio of the mean edge amplitude to the noise level is
// below minRatio, the noise level above maxNoise, the ratio below 12.27 with
// a mean below 6.21, or the ratio at least 12.27 with a mean below 4.49. The
// ratio is the largest double for a noise level of 0.
Twk::CPtr<IImageHighNoiseLevelDetectorResult> DetectHighNoiseLevel( ISignalStatistics* statistics, double noiseLevel, double minRatio,
	double maxNoise );

} // namespace Image
