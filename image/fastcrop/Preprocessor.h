// The fast crop's preprocessing: the image to be cropped (gray or RGB, at
// least N x N) to its N x N working image (the resampled luma, or the colour
// channel that varies most), the edge image of a median-filtered copy of it,
// that edge image transposed, and the scales back to the source.
#pragma once

#include "image/fastcrop/BufferImage.h"
#include "image/fastcrop/Stretch.h"
#include "image/models/FastCropModel.h"

namespace Image::FastCrop {

struct CPreprocessedImage {
	Twk::CPtr<IImage> SourceImage;
	// N x N buffer images.
	Twk::CPtr<IImage> WorkingImage;
	Twk::CPtr<IImage> EdgeImage;
	// Pixel (x, y) is the edge image's (y, x).
	Twk::CPtr<IImage> TransposedEdgeImage;
	// Working coordinates (x, y) are source coordinates (x ScaleX, y ScaleY).
	double ScaleX = 0;
	double ScaleY = 0;
};

// The channel codes of the working image.
enum TWorkingChannel { WC_Green = 1, WC_Red = 2, WC_Luma = 3 };

// Internal errors: WorkingSizeLog2 outside 2 to 13, MedianPasses below 0, a
// null image, an image below N x N or neither gray nor RGB.
CPreprocessedImage Preprocess( const CPreprocessingSettings& settings, IImage* image );
// The N x N working buffer (stride N) and the channel it holds.
void CreateWorkingImage( const CPreprocessingSettings& settings, IImage* image, CImageBuffer& out, int& channel );
// S2 / S0 - S1^2 / S0^2 of the counts' moments, each quotient truncated
// to 32 bits; internal error for no counts.
int32_t CalculateHistogramVariance( const THistogram& histogram );
// The 3 x 3 median of each pixel of a row between its neighbours, the border
// column repeated; internal error for a width below 4.
void MedianFilterRow( const uint8_t* above, const uint8_t* row, const uint8_t* below, int width, uint8_t* out );
// Passes of MedianFilterRow over every row, each reading the rows of the
// pass before, the first and last rows their own neighbours.
void MedianPasses( CImageBuffer& buffer, int passes );

// The stage object of the fast crop, over the model's settings.
class CPreprocessor {
public:
	explicit CPreprocessor( const CPreprocessingSettings& settings ) : settings( settings ) {}

	CPreprocessedImage Preprocess( IImage* image ) const { return FastCrop::Preprocess( settings, image ); }
	const CPreprocessingSettings& Settings() const { return settings; }

private:
	const CPreprocessingSettings& settings;
};

} // namespace Image::FastCrop
