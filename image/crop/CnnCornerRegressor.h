// The CNN corner regressor: one network over the whole image answers an
// identity document's four corners, normalised to the image (-1 the left or
// top edge, +1 the right or bottom one), and a confidence. The crop engine's
// CNN mode 3 runs it first and keeps its hypothesis when the confidence is
// above 0, else it goes on with the CNN crop.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

class ICropHypothesis;
class IImage;

namespace Cnn {
class IKeyValueMetaparams;
class IStorage;
} // namespace Cnn

namespace CnnCrop {

extern const Twk::CUnicodeString RegressorModelName;

// The state of one call, on the caller's stack.
class CRegressor {
public:
	// A null image is an internal error.
	explicit CRegressor( IImage* image );
	~CRegressor();
	CRegressor( const CRegressor& ) = delete;
	CRegressor& operator=( const CRegressor& ) = delete;

	// Loads the model (with its metaparameters when it has any) and presets
	// the hypothesis to the whole image: its four corners, every border flag,
	// confidence 0. An image neither gray nor RGB is an internal error.
	void Initialize( ICropHypothesis* hypothesis );
	// Runs the network on the image: the corners, sorted into the corner
	// order with their flags cleared, and the confidence. Internal errors: no
	// model, an output "XyMeanOut" of fewer than 8 values or "ConfOut" of
	// none. An output that is not finite leaves the whole-image preset at
	// confidence 0.
	void Run( ICropHypothesis* hypothesis );

private:
	Twk::CPtr<IImage> image;
	Twk::CPtr<Cnn::IStorage> storage;
	Twk::CPtr<Cnn::IKeyValueMetaparams> metaparams;

	void SetWholeImage( ICropHypothesis& hypothesis ) const;
};

} // namespace CnnCrop

} // namespace Image
