// The networks of the page classifiers' models: a front of convolutions set
// by hand (darkness bands, edges in four directions and their strengths,
// dark lines, fine texture and its strengths, faint ink and weak texture
// away from edges and from ink nearby) with ReLU and mean pooling over a
// grid of cells, and a dense softmax head fitted on the front's outputs. The
// CNN module's filler feeds a 64 x 64 image's brightness (one channel,
// white 0, black -1), as the classifiers feed their tiles and boxes.
#pragma once

#include "tools/fit/SoftmaxFit.h"

#include "image/models/CnnStorage.h"

#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace PageModels {

// The front's output channels per cell.
constexpr int FrontChannels = 40;
constexpr int InputSide = 64;

// The front pooled over grid x grid cells (the grid divides 64); its
// outputs are grid x grid x FrontChannels features, cells by rows, the
// channels of a cell together.
class CFrontNetwork {
public:
	explicit CFrontNetwork( int grid );

	int Grid() const { return grid; }
	int FeatureCount() const { return grid * grid * FrontChannels; }
	// The front's outputs for a 64 x 64 image, through the CNN runner.
	std::vector<float> Features( Image::IImage* image ) const;
	// The storage file of the front with the head: "ProbsOutput" holds the
	// softmax of the fit's class scores.
	std::vector<uint8_t> ModelFile( const Fit::CSoftmaxFit& head ) const;

private:
	int grid;
	Twk::CPtr<Image::Cnn::IStorage> front;
};

} // namespace PageModels
