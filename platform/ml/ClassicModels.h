// The classic model classes: a linear model ("Orlix.LinearModel": logistic for
// two classes, softmax over one weight row per class beyond) and boosted
// regression trees ("Orlix.GradientBoostModel": one ensemble for two classes,
// one per class beyond). Both are built in code for the writers and read back
// from their records.
#pragma once

#include "platform/ml/Model.h"

namespace Orlix {

class CLinearModel : public IModel {
public:
	// weights: rows of featureCount values and a free term last; one row for
	// two classes, classCount rows beyond.
	void SetWeights( int classCount, int featureCount, const Twk::CArray<double>& weights );
	int GetFeatureCount() const { return featureCount; }

	int GetClassCount() const override { return classCount; }
	bool Classify( const CFloatVectorDesc& data, CClassificationResult& result ) const override;
	void Serialize( Twk::CArchive& archive ) override;

private:
	int classCount = 2;
	int featureCount = 0;
	Twk::CArray<double> weights{ 0.0 };
};

class CGradientBoostModel : public IGradientBoostModel {
public:
	// A node: a leaf (Feature -1) gives Value; an inner node goes to Left
	// when the feature's value is at most Threshold, else to Right. Children
	// come after their parent, so every walk ends.
	struct CNode {
		int32_t Feature = -1;
		float Threshold = 0;
		int32_t Left = 0;
		int32_t Right = 0;
		double Value = 0;
	};
	using CTree = Twk::CArray<CNode>;
	using CEnsemble = Twk::CArray<CTree>;

	// One ensemble for two classes, classCount beyond; a tree whose children
	// do not come after their parent is an internal error.
	void SetEnsembles( int classCount, double learningRate, const Twk::CArray<CEnsemble>& ensembles );

	int GetClassCount() const override { return classCount; }
	bool Classify( const CFloatVectorDesc& data, CClassificationResult& result ) const override;
	int GetTreeCount() const override;
	double GetLearningRate() const override { return learningRate; }
	// The learning rate times the sum of each ensemble's leaf values.
	void GetRawPrediction( const CFloatVectorDesc& data, Twk::CArray<double>& values ) const override;
	void Serialize( Twk::CArchive& archive ) override;

private:
	int classCount = 2;
	double learningRate = 1;
	Twk::CArray<CEnsemble> ensembles{ CEnsemble() };
};

} // namespace Orlix
