// The fast-crop model ("FastCrop.imodel"): the trained settings blocks of the
// fast crop's stages and its classic classifiers, one fixed record read and
// written by its archive operation. The fast crop gives the fields their
// meaning; the model only keeps them.
#pragma once

#include "platform/ml/Model.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image::FastCrop {

struct CPreprocessingSettings {
	int32_t ChannelDeviationPercent = 0;
	int32_t WorkingSizeLog2 = 0;
	int32_t MedianPasses = 0;
	int32_t EdgeMagnitudeThreshold = 0;
	int32_t EdgeSupportThreshold = 0;
	int32_t EdgeOutputOffset = 0;
};

struct CLineFinderSettings {
	int32_t MaximaPerSide = 0;
	int32_t PatchRadius = 0;
	double SideFraction = 0;
	Twk::CPtr<Orlix::IModel> LineClassifier;
	double SimilarLineDistance = 0;
};

struct CQuadrangleFinderSettings {
	// The floats of the corner patch network.
	static constexpr size_t CornerNetworkSize = 19905;

	int32_t MaxQuadrangles = 0;
	double MinSeparationFactor = 0;
	// Six (minimum, maximum) pairs; every range open until the file says.
	std::array<double, 12> GeometryLimits;
	Twk::CPtr<Orlix::IModel> FirstLevelClassifier;
	double FirstLevelThreshold = 0;
	double FirstSuppressionDistance = 0;
	int32_t FirstSuppressionCount = 0;
	int32_t PatchInnerExtent = 0;
	int32_t PatchOuterExtent = 0;
	// W1, b1, W2, b2, W3, b3, W4, b4, W5, b5.
	Twk::CArray<float> CornerNetwork = Twk::CArray<float>( CornerNetworkSize, 0.f );
	Twk::CPtr<Orlix::IModel> SecondLevelClassifier;
	double SecondLevelThreshold = 0;
	double SecondSuppressionDistance = 0;

	CQuadrangleFinderSettings();
};

struct CFalsePositiveRecord {
	Twk::CPtr<Orlix::IModel> Classifier;
	float Threshold = 0;
	// Stored after the classifier; the fast crop does not use them.
	Twk::CPtr<Orlix::IModel> SecondClassifier;
	float SecondThreshold = 0;
};

class CFastCropModel : public Twk::IObject {
public:
	CPreprocessingSettings Preprocessing;
	CLineFinderSettings Lines;
	CQuadrangleFinderSettings Quadrangles;
	CFalsePositiveRecord FalsePositive;

	// Both ways: versions (0; a larger one is the bad-archive-version
	// error), the line settings, the preprocessing settings, the quadrangle
	// settings and the false-positive record, with the classic models as
	// model records.
	void Serialize( Twk::CArchive& archive ) override;
};

} // namespace Image::FastCrop
