// Page networks of the CNN passport crop classifier built in code: an 80 x 80
// RGB image input through the library's image filler, mean pooling, one dense
// layer and an optional sigmoid, and variants with other inputs and outputs;
// the fixed-answer networks of the tests and the fitted model's form.
#pragma once

#include "image/identity/CnnPassportCropClassifier.h"

#include <cstdint>
#include <vector>

namespace PassportModels {

// The side of the page images the checker gives the network.
constexpr int PageSide = 80;

struct CPageNetwork {
	// The mean pooling's window and stride: 80 gives 1 x 1 x 3, 10 gives
	// 8 x 8 x 3 values (row by row, channels blue, green, red fastest).
	int PoolSide = PageSide;
	// The dense layer's weights over the pooled values (empty: zeros), for
	// each of its outputs in turn, and the free term of each output.
	std::vector<float> Weights;
	std::vector<float> Biases{ 0.f };
	bool Sigmoid = false;
	// Further sources, each with its filler: image sources beside the first
	// (unread), and geometry-features sources of GeometryFeatures channels,
	// the first of which, when there is one, feeds the dense layer instead of
	// the image.
	int ImageSources = 1;
	int GeometrySources = 0;
	int GeometryFeatures = 2;
	// A second sink on the dense layer.
	bool TwoSinks = false;
};

Twk::CPtr<Image::CCnnPassportCropClassifier> BuildPageClassifier( const CPageNetwork& description );
// Every page gives p.
Twk::CPtr<Image::CCnnPassportCropClassifier> ConstantPageClassifier( float p );
// p = scale * mean red + shift, the red bytes v as 2v / 255 - 1.
Twk::CPtr<Image::CCnnPassportCropClassifier> MeanRedPageClassifier( float scale, float shift );
// "CnnPassportPagesClassifier.cnnmodel" of the two.
std::vector<uint8_t> SavePagesModel( const Image::CCnnPassportCropClassifier& first, const Image::CCnnPassportCropClassifier& second );

} // namespace PassportModels
