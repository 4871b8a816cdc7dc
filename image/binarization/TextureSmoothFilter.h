// The edge-preserving 3 x 3 smoothing of gray images shared by the texture
// smoother and the two binarizers: every pixel becomes the mean of its 3 x 3
// window weighted by each pixel's gray difference from the centre, so that
// paper grain and noise are averaged away while strokes keep their edges.
// A caller builds the filter on its stack over one image and smooths once.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class CTextureSmoothFilter {
public:
	// The weight of a pixel whose gray value differs by d (-255 to 255) from
	// the centre: 255 / (|d| / 2 + 10), 25 for d = 0.
	static int Weight( int d );

	// Internal error for a null image or one that is not gray.
	explicit CTextureSmoothFilter( IImage* image );

	// The smoothed image, computed completely: a gray memory image with the
	// source's info and rows aligned to 16 bytes, on the image heap when
	// inHeap, else made by the image-services facade. An image below 3 x 3
	// comes back itself.
	Twk::CPtr<IImage> Smooth( bool inHeap );

private:
	Twk::CPtr<IImage> image;
	int width = 0;
	int height = 0;
	// Rows wider than 32 pixels go through the vector kernels (32 pixels a
	// step with AVX2, else 16).
	bool vector = false;
};

} // namespace Image
