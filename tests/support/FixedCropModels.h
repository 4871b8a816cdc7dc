// Fixed-answer networks of the crop models, built in code from the
// machine-learning layer's layers and written by our CNN storage writer as
// the ".cnnmodel" files the model cache reads, and their installation in a
// temporary package searched first. Image inputs go through the CNN module's
// filler with 3 channels, scale 2 / 255 and shift -1 (brightness -1 black ..
// +1 white); constant outputs are the free terms of zero-weight dense layers,
// so that the floats come out exactly as given.
#pragma once

#include "framework/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace FixedCropModels {

using CBytes = std::vector<uint8_t>;
using CMetaparams = std::vector<std::pair<Twk::CString, Twk::CString>>;
using CNamedModels = std::vector<std::pair<Twk::CUnicodeString, CBytes>>;

// The model names the crop looks up.
extern const Twk::CUnicodeString LaunchCriteriaName;
extern const Twk::CUnicodeString GenericDetectorName;
extern const Twk::CUnicodeString DetectorWithIdName;
extern const Twk::CUnicodeString ClassifierName;
extern const Twk::CUnicodeString RegressorName;
extern const Twk::CUnicodeString SimpleCropName;
extern const Twk::CUnicodeString PageCheckName;

// The filler's size for the networks of whole images (launch, classifier,
// regressor): any image is resampled to it.
constexpr int WholeImageSide = 8;

// The launch criteria network: the values as its one output ("ProbsOutput"),
// whatever the image (any count: 3 for a well-formed model).
CBytes LaunchModel( const std::vector<float>& outputs );

// The cut-out page network: the scores as its one output ("PageScores") for
// every page of any size, with the metaparameters ("Offset" by the check).
CBytes PageCheckModel( const std::vector<float>& scores, const CMetaparams& metaparams );

// The classifier's metaparameters, texts as given.
CMetaparams ClassifierMetaparams( const char* imageSize = "64,64", const char* fieldsSize = "6,6" );
// A classifier answering the score for every image (one output, "Score").
CBytes ConstantClassifier( float score, const CMetaparams& metaparams = ClassifierMetaparams() );

// The detector's metaparameters, texts as given.
CMetaparams DetectorMetaparams( const char* imageSize = "512,512", const char* cornerSize = "160,160", const char* scale = "4" );
// A detector of bright dots: the first channel mean-pooled over scale x scale
// cells (stride scale), then ReLU, one heat map a crop ("Maps"); a cell of
// dark pixels gives 0, a cell of white ones 1.
CBytes DotDetector( int scale, const CMetaparams& metaparams = DetectorMetaparams() );

// A regressor answering the values as "XyMeanOut" and the confidence as
// "ConfOut" (no "ConfOut" without withConfidence).
CBytes ConstantRegressor( const std::vector<float>& xy, float confidence, bool withConfidence = true );

// The profile network over {1, 512, 1, 4} inputs: 1 (near enough) where the
// gradient channel (channel 0) is above the threshold, 0 where below, as a
// sigmoid of a steep 1 x 1 convolution, transposed so that the 512 positions
// lie along the width.
CBytes ThresholdProfileNetwork( float threshold );

// The models, each under its name, in a new temporary folder installed as
// the package searched first (the cached models dropped); its path.
Twk::CUnicodeString Install( const CNamedModels& models );
// The shared packages alone are searched again.
void Uninstall();

} // namespace FixedCropModels
