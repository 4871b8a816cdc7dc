// The networks of the crop checks' models: a front of 3 x 3 filters set by
// hand on the input's darkness (the darkness itself, above two levels, and
// edges across the columns and the rows, each sign a filter of its own) with
// ReLU and mean pooling over a grid of cells, and a dense head of two
// classes fitted by logistic regression on the front's outputs. The CNN
// module's filler feeds the image's brightness (one channel, white 0, black
// -1), resampled to the input side when the network carries a target size.
#pragma once

#include "tools/fit/LinearFits.h"

#include "image/models/CnnStorage.h"

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Image {
class IImage;
}

namespace CropModels {

class CCheckNetwork {
public:
	// The front's output channels per cell.
	static constexpr int Channels = 7;

	// An input of side x side pooled over grid x grid cells (the grid
	// divides the side); with targetSize the filler resamples every image
	// to it, else the caller hands images of that size.
	CCheckNetwork( int side, int grid, bool targetSize );

	int Grid() const { return grid; }
	int FeatureCount() const { return grid * grid * Channels; }

	// The front's outputs, cells by rows, the channels of a cell together.
	std::vector<float> Features( Image::IImage* image ) const;
	// The storage file of the front with the head: the softmax of two class
	// scores in "ProbsOutput", where class positiveClass's probability is
	// above threshold exactly when the fit's log-odds of class 1 are
	// positive. The metaparameters go into the storage.
	std::vector<uint8_t> ModelFile( const Fit::CLinearFit& head, int positiveClass, float threshold,
		const std::vector<std::pair<Twk::CString, Twk::CString>>& metaparams = {} ) const;

private:
	int side;
	int grid;
	bool targetSize;
	Twk::CPtr<Image::Cnn::IStorage> front;
};

} // namespace CropModels
