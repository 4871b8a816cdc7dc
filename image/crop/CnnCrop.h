// The CNN crop: one document page's quadrangle in a gray or RGB photo. A
// corner detector looks at the corner regions of a copy scaled to about the
// detector's area; a classifier scores its quadrangle, which is taken at once
// above 0.985; otherwise the classic crop engine proposes a quadrangle on the
// same copy, the classifier scores it too, and the better one (a tie the
// engine's) is taken from 0.0011 up; below, the whole image at confidence 0.
// The crop engine runs it for CNN crop modes 1 to 3, on its own stack.
#pragma once

#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/models/CnnStorage.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Object.h"

namespace Image::CnnCrop {

// The detector's score above which its quadrangle is taken at once.
constexpr double DetectorAcceptScore = 0.985;
// The lowest score of a quadrangle taken.
constexpr double MinAcceptedScore = 0.0011;

// Which answer the crop gives for the detector's and the second pass's scores.
enum TCnnCropAnswer { CCA_Detector, CCA_SecondPass, CCA_Fallback };
// Whether the detector's quadrangle is taken without a second pass.
bool IsDetectorTakenAtOnce( double detectorScore );
// The answer: the detector's above 0.985; else the better of the two (a tie
// the second pass's) unless it is below 0.0011, then the fallback.
TCnnCropAnswer ChooseCnnCropAnswer( double detectorScore, double secondPassScore );

// The state of one call.
class CCnnCrop {
public:
	// The crop of the image in its coordinates. Internal errors: a null image
	// or params, an image neither gray nor RGB, a CNN crop mode other than 1
	// to 3, bad models (their metaparameters).
	void FindCrop( Twk::CPtr<ICropHypothesis>& result, IImage* image, ICropParams* params );

	// The steps of FindCrop, in its order.
	// The detector of the params' mode and the classifier, with their metaparameters.
	void LoadModels();
	// The image scaled to about the detector's area, and the chain to it.
	void PrepareInput();
	// The detector's quadrangle in the scaled image, scored.
	void RunDetector( Twk::CPtr<ICropHypothesis>& result );
	// The classic crop engine's best quadrangle of the scaled image's gray
	// copy (CNN crop mode 0, one hypothesis), scored on the scaled image.
	void RunSecondPass( Twk::CPtr<ICropHypothesis>& result );
	// The corners from the scaled image to the image, in place.
	void MapToSourceImage( ICropHypothesis* hypothesis ) const;
	// The whole image: its corners, every border flag, confidence 0.
	void MakeFallbackHypothesis( Twk::CPtr<ICropHypothesis>& result ) const;

private:
	Twk::CPtr<IImage> image;
	Twk::CPtr<ICropParams> params;
	Twk::CPtr<IImage> scaledImage;
	Twk::CPtr<ICompoundCoordinatesConverter> stretchConverter;
	Twk::CPtr<Cnn::IStorage> detectorStorage;
	Twk::CPtr<Cnn::IKeyValueMetaparams> detectorMetaparams;
	Twk::CPtr<Cnn::IStorage> classifierStorage;
	Twk::CPtr<Cnn::IKeyValueMetaparams> classifierMetaparams;
};

} // namespace Image::CnnCrop
