// "Image.SvmClassifier": a support-vector machine with a radial-basis-function
// kernel over normalized features. Its model comes from a text file
// ("DataType=BinarySvmModel") or an archive record.
#pragma once

#include "image/models/ClassifierFeatures.h"

namespace Image {

class CSvmBinaryClassifier : public IBinaryClassifier {
public:
	// IBinaryClassifier. The probability is 1 for the class +1 and 0 for -1.
	void LoadTextModel( const Twk::CUnicodeString& fileName ) override;
	void GetFeatureIds( Twk::CArray<int>& ids ) const override;
	int Classify( const Twk::CArray<CClassifierFeature>& features ) const override;
	double GetProbability( const Twk::CArray<CClassifierFeature>& features ) const override;

	// Twk::IObject
	void Serialize( Twk::CArchive& archive ) override;

	// The kernel sum minus the bias, whose sign gives the class (0 is -1).
	double CalculateDecision( const Twk::CArray<CClassifierFeature>& features ) const;

private:
	struct CModel {
		// In the order of the text model's feature lines, which the support
		// vectors follow.
		CClassifierFeatures Features;
		Twk::CArray<Twk::CArray<double>> SupportVectors;
		Twk::CArray<double> Coefficients;
		double Bias = 0;
		double Gamma = 0;
	};

	CModel model;
};

} // namespace Image
