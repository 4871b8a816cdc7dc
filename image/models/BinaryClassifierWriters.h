// Writers of the two text model formats of the binary classifiers, for tests,
// tools and examples. Each writes what it is given, sound or not, and gives
// the file's text (UTF-8); numbers are written so that they read back exactly.
#pragma once

#include "image/models/AdaBoostClassifier.h"

#include <string>

namespace Image {

// "DataType=AdaBoostModel" of model type "OneFeature" or "TwoFeatures".
std::string WriteAdaBoostTextModel( const Twk::CArray<CFeatureNormalization>& features,
	const Twk::CArray<COneFeatureWeakClassifier>& weakClassifiers, int version = 1 );
std::string WriteAdaBoostTextModel( const Twk::CArray<CFeatureNormalization>& features,
	const Twk::CArray<CTwoFeaturesWeakClassifier>& weakClassifiers, int version = 1 );

// "DataType=BinarySvmModel": support vectors hold one value per feature, in
// the order of features.
std::string WriteSvmTextModel( const Twk::CArray<CFeatureNormalization>& features, double gamma, double bias,
	const Twk::CArray<Twk::CArray<double>>& supportVectors, const Twk::CArray<double>& coefficients, int version = 1 );

} // namespace Image
