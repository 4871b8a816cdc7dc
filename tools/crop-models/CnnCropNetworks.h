// The networks of the CNN crop's models: fronts of convolutions set by hand
// (brightness bands, colour, edges in four directions and their strengths,
// pooled or laid out around each position) whose outputs the fits turn
// into heads, and the model files of a front with its fitted head. Image
// inputs go through the CNN module's filler with 3 channels, scale 2 / 255
// and shift -1 (brightness -1 black .. +1 white), gray and RGB alike.
#pragma once

#include "image/models/CnnStorage.h"
#include "image/module/Image.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orlix {
class CDnnBlob;
}

namespace CropModels {

using CBytes = std::vector<uint8_t>;
using CMetaparams = std::vector<std::pair<Twk::CString, Twk::CString>>;

// A dense head: rows of inputs + 1 weights, the free term last.
struct CDenseHead {
	int Outputs = 0;
	int Inputs = 0;
	std::vector<double> Weights;
};

// The kinds of fronts.
enum class TFront {
	// 64 x 64 whole images (the filler resamples), 4 x 4 cells of 18 features.
	Launch,
	// 128 x 128 whole images, 4 x 4 cells of 18 features.
	Regressor,
	// Corner crops at a quarter of their size, each cell's 5 x 5 neighbourhood
	// (every second cell) of 8 features.
	Detector,
	// 64 x 64 warped quadrangles: edge and brightness profiles across the
	// four sides of the inner rectangle, and the inside's means.
	Classifier,
	// {1, 512, 1, 4} profiles: each position's channels at 9 offsets and
	// window means on either side.
	Profile
};

// The front's features per output position (cell or profile position).
int FrontFeatureCount( TFront front );

class CFrontNetwork {
public:
	explicit CFrontNetwork( TFront front );

	TFront Kind() const { return kind; }
	int FeatureCount() const { return FrontFeatureCount( kind ); }
	// The front's outputs for the images as one batch: batch x height x width
	// x features.
	Twk::CPtr<Orlix::CDnnBlob> Run( const Twk::CArray<Twk::CPtr<Image::IImage>>& images ) const;
	// The profile front's outputs for one {1, 512, 1, 4} input.
	Twk::CPtr<Orlix::CDnnBlob> RunProfile( const Twk::CArray<float>& input ) const;

private:
	TFront kind;
	Twk::CPtr<Image::Cnn::IStorage> storage;
};

// The model files.
// Softmax over the head's classes ("ProbsOutput").
CBytes LaunchModelFile( const CDenseHead& head );
// tanh of the corner head ("XyMeanOut", 8) and the confidence head's
// logistic stretched to the positive half, max( 0, 2 * sigmoid - 1 ), so
// that a negative answer is 0 ("ConfOut", 1).
CBytes RegressorModelFile( const CDenseHead& corners, const CDenseHead& confidence );
// The sigmoid of a 1 x 1 head on each cell ("Maps").
CBytes DetectorModelFile( const CDenseHead& head, const CMetaparams& metaparams );
// The sigmoid of the head ("Score").
CBytes ClassifierModelFile( const CDenseHead& head, const CMetaparams& metaparams );
// The sigmoid of a head on each position, transposed so that the positions
// lie along the width ("Extent").
CBytes ProfileModelFile( const CDenseHead& head );

// The filler of the fronts and models: no target size for the detector's
// and classifier's inputs, the front's side for whole images.
Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> FrontFiller( TFront front );

} // namespace CropModels
