// The blur detector of the defect analysis: for every edge pixel of a
// black-white edge image, the widths of the edge in a gray band-pass response
// (128 no response) along the response's gradient, quantised to eight
// directions: the distances from the edge to the positive and to the
// negative peak and the peaks' heights, gathered per 256 x 256 block and
// direction for the blur statistics analyzer.
#pragma once

#include "image/quality/ImageBlurDetectorStatisticsStructures.h"
#include "image/quality/MatrixContainer.h"
#include "image/module/Image.h"

#include "framework/Object.h"

#include <cstdint>

namespace Image {

using CBlurBlockGrid = CMatrixContainer<CBlurBlockStatistics>;

constexpr int BlurBlockSide = 256;

class CImageBlurDetector {
public:
	// Keeps both images and the noise parameter t; the contrast threshold is
	// min (255, max (0, floor (1.5 t))). Internal errors for a missing or
	// non-gray response, a missing or non-black-white edge image, or images of
	// different sizes.
	CImageBlurDetector( IImage* response, IImage* edges, double t );

	// Fills the block grid from the edge pixels of rows 1 to H - 2. Pixels
	// within 10 columns of the left or right border are passed over.
	void CollectStatistics();
	// In every block with at least 102 samples in directions of at least 38,
	// makes the second half the one with the larger mean peak height in most
	// of those directions (a tie keeps the rising half second).
	static void OrderHalves( CBlurBlockGrid& blocks );

	CBlurBlockGrid& GetBlocks() { return blocks; }
	double GetNoiseParameter() const { return t; }
	int32_t GetContrastThreshold() const { return threshold; }

private:
	Twk::CPtr<IImage> response;
	Twk::CPtr<IImage> edges;
	double t;
	CBlurBlockGrid blocks;
	int32_t threshold;
	int32_t width;
	int32_t height;
	int32_t blockColumns;
	int32_t blockRows;
};

} // namespace Image
