// The fast crop's second opinion on the corners of its candidates: a square
// patch of the working image around each vertex, warped so that every
// corner is seen as a top-left corner, scored by a small convolutional
// network on the model's weights. Patches and scores are cached within one
// call, since candidates share vertices.
#pragma once

#include "image/fastcrop/QuadrangleHypothesis.h"

#include <array>
#include <cstdint>

namespace Image::FastCrop {

// The patch side: the network reads 16 x 16 pixels.
constexpr int CornerPatchSide = 16;
constexpr int CornerPatchPixels = CornerPatchSide * CornerPatchSide;

// CornerPatches of every candidate: the patch of each vertex, one warp per
// distinct patch quadrangle; a corner whose patch quadrangle no perspective
// matrix maps onto the patch (its points on a line) gets none. Internal
// error for a patch side a + 1 + b outside 1 to 32512.
void CalculateCornerPatches( int a, int b, IImage* workingImage, Twk::CArray<CQuadrangleHypothesis>& candidates );
// With P vertex i and u, v the unit vectors from it towards vertices i + 1
// and i + 3: Q0 = P - b u - b v, Q1 = P + a u - b v, Q2 = P + a u + a v,
// Q3 = P - b u + a v, rounded half away from zero.
void GetCornerPatchQuadrangle( int a, int b, CIntQuadrangle& patch, const CIntQuadrangle& quadrangle, int i );
// The n x n gray image (n = a + 1 + b) of Q0 .. Q3 mapped onto the result's
// top-left, top-right, bottom-right and bottom-left pixel centres, pixels
// outside the working image white.
void WarpCornerPatch( int a, int b, Twk::CPtr<IImage>& patch, IImage* workingImage, const CIntQuadrangle& quadrangle );
// h = 33 h + x, then 33 h + y, for each point in order, from 0 (32 bits).
uint32_t HashPatchQuadrangle( const CIntQuadrangle& quadrangle );
// CornerScores of every candidate: the network's answer on each patch, one
// run per distinct patch image; 0 for a corner without a patch.
void CalculateCornerScores( const Twk::CArray<float>& network, Twk::CArray<CQuadrangleHypothesis>& candidates );
// The patch's gray bytes as floats, row-major. Internal error unless the
// patch holds 256 pixels and is gray.
void GetPatchPixels( IImage* patch, std::array<float, CornerPatchPixels>& pixels );

// The corner network over the model's 19905 floats (W1, b1, W2, b2, W3, b3,
// W4, b4, W5, b5), all in single precision: two 3 x 3 convolutions of stride
// 2 with ReLU (16 x 16 to 32 x 7 x 7 to 32 x 3 x 3), two dense layers of 32
// with ReLU (W3 reading channel, row, column), and the logistic of the last
// sum, exactly 0 below -87.3365478515625 and 1 above 88. The weights are
// referenced, not copied; a run allocates nothing: besides the layers'
// buffers it keeps the windows of both convolutions laid out by tap.
class CCornerNetwork {
public:
	static constexpr size_t WeightCount = 19905;

	// Internal error for another count of weights.
	explicit CCornerNetwork( const Twk::CArray<float>& weights );

	float Run( const std::array<float, CornerPatchPixels>& input );

private:
	// The outputs of a tap, padded to whole vectors.
	static constexpr int InputTapStride = 52;
	static constexpr int LayerTapStride = 12;

	const float* weights;
	std::array<float, 32 * 7 * 7> layer1{};
	std::array<float, 32 * 3 * 3> layer2{};
	std::array<float, 32> layer3{};
	std::array<float, 32> layer4{};
	// Tap t's input under output p of the first convolution, and tap j's
	// (channel, row, column) of the second; the padding stays 0.
	std::array<float, 9 * InputTapStride> inputTaps{};
	std::array<float, 288 * LayerTapStride> layerTaps{};
};

} // namespace Image::FastCrop
