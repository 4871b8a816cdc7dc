// "Image.AdaBoostClassifier": a weighted vote of weak classifiers over
// normalized features, each a threshold on one feature or a linear test on
// two. Its model comes from a text file ("DataType=AdaBoostModel") or an
// archive record; the colority layers split and the colour-area analysis
// classify with it.
#pragma once

#include "image/models/ClassifierFeatures.h"

namespace Image {

// Votes Polarity when the normalized feature is above Threshold, else -Polarity.
struct COneFeatureWeakClassifier {
	int FeatureId = 0;
	double Threshold = 0;
	int Polarity = 1;
	double Weight = 0;
};

// Votes +1 when x1 * Coefficient1 + Bias + x2 * Coefficient2 is at least 0,
// else -1.
struct CTwoFeaturesWeakClassifier {
	int FeatureId1 = 0;
	int FeatureId2 = 0;
	double Bias = 0;
	double Coefficient1 = 0;
	double Coefficient2 = 0;
	double Weight = 0;
};

class CAdaBoostClassifier : public IBinaryClassifier {
public:
	enum TModelType { MT_Empty = 0, MT_OneFeature = 1, MT_TwoFeatures = 2 };

	// IBinaryClassifier. A text load replaces the features, the model type and
	// the weak list of that type; the other list keeps what it held.
	void LoadTextModel( const Twk::CUnicodeString& fileName ) override;
	void GetFeatureIds( Twk::CArray<int>& ids ) const override;
	int Classify( const Twk::CArray<CClassifierFeature>& features ) const override;
	double GetProbability( const Twk::CArray<CClassifierFeature>& features ) const override;

	// Twk::IObject
	void Serialize( Twk::CArchive& archive ) override;

	// The weighted vote; an empty classifier is an internal error.
	double CalculateScore( const Twk::CArray<CClassifierFeature>& features ) const;

private:
	struct CModel {
		TModelType Type = MT_Empty;
		CClassifierFeatures Features;
		Twk::CArray<CTwoFeaturesWeakClassifier> TwoFeatures;
		Twk::CArray<COneFeatureWeakClassifier> OneFeature;
		// The feature index of each weak classifier of the model type (two per
		// two-features classifier).
		Twk::CArray<int> WeakFeatureIndexes;

		// Fills WeakFeatureIndexes; false for a model without a type or with
		// a weak classifier of its type that is not sound (an undeclared
		// feature, a negative weight, a polarity other than +-1).
		bool BuildIndexes();
	};

	CModel model;
};

} // namespace Image
