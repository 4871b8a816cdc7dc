// Models of fixed answers for the tests, written by our own writers: classic
// models whose class-0 probability is fixed or that decline every vector,
// and CNN model files of one image input (the CNN module's filler, one
// channel of brightness / 255) whose output "ProbsOutput" holds fixed values
// or follows the input's mean brightness.
#pragma once

#include "platform/ml/Model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TestModels {

// Every answer the same class-0 probability.
class CFixedAnswerModel : public Orlix::IModel {
public:
	explicit CFixedAnswerModel( double class0 = 0.5 ) : class0( class0 ) {}

	int GetClassCount() const override { return 2; }
	bool Classify( const Orlix::CFloatVectorDesc& data, Orlix::CClassificationResult& result ) const override;
	void Serialize( Twk::CArchive& archive ) override;

private:
	double class0;
};

// Declines every vector (its Classify answers false).
class CDecliningModel : public Orlix::IModel {
public:
	int GetClassCount() const override { return 2; }
	bool Classify( const Orlix::CFloatVectorDesc& data, Orlix::CClassificationResult& result ) const override;
	void Serialize( Twk::CArchive& archive ) override;
};

// A network of side x side images whose output of the name holds the values:
// a dense layer of zero weights and the values as free terms, through a
// softmax when asked (the free terms are then the values' logarithms, so
// that probabilities come out as given).
std::vector<uint8_t> FixedOutputNetwork( int side, const std::vector<float>& values, bool softmax, const std::string& outputName = "ProbsOutput" );
// Two probabilities, the first the logistic of slope x (mean brightness - middle),
// the brightness from 0 (black) to 1 (white).
std::vector<uint8_t> MeanLevelNetwork( int side, float slope, float middle );

} // namespace TestModels
