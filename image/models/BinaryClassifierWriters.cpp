/*
 * Builds the text of AdaBoost and SVM models in memory, line by line. Each writer puts out the
 * common head and the feature lines first, then the part of its own model type, in the order in
 * which a loader goes through the file. Counts are taken from the arrays given, and nothing is
 * validated, so unsound models can be written as well.
 */
#include "image/models/BinaryClassifierWriters.h"

namespace Image {

namespace {

// Records are numbered from 1, as ReadTextRecord expects: index 0 gives "1".
std::string Ordinal( size_t index )
{
	return std::to_string( index + 1 );
}

} // namespace

std::string WriteAdaBoostTextModel( const Twk::CArray<CFeatureNormalization>& features,
	const Twk::CArray<COneFeatureWeakClassifier>& weakClassifiers, int version )
{
	std::string text;
	WriteTextModelHead( text, "DataType=AdaBoostModel", version );
	WriteTextFeatures( text, features );
	// An empty list is written with a count of 0, which ReadWeakList refuses on loading.
	text += "ModelType = OneFeature\nWeakClassifiersCount = " + std::to_string( weakClassifiers.size() ) + "\n";
	text += "// ordinal, weight, feature id, threshold, polarity\n";
	for( size_t i = 0; i < weakClassifiers.size(); i++ ) {
		const COneFeatureWeakClassifier& weak = weakClassifiers[i];
		// The field order has to match ReadWeakLine. Weight 0.5, feature 7, threshold 1.25 and
		// polarity -1 as the first item give "1, 0.5, 7, 1.25, -1".
		text += Ordinal( i ) + ", " + FormatTextNumber( weak.Weight ) + ", " + std::to_string( weak.FeatureId ) + ", "
			+ FormatTextNumber( weak.Threshold ) + ", " + std::to_string( weak.Polarity ) + "\n";
	}
	return text;
}

std::string WriteAdaBoostTextModel( const Twk::CArray<CFeatureNormalization>& features,
	const Twk::CArray<CTwoFeaturesWeakClassifier>& weakClassifiers, int version )
{
	std::string text;
	WriteTextModelHead( text, "DataType=AdaBoostModel", version );
	WriteTextFeatures( text, features );
	text += "ModelType = TwoFeatures\nWeakClassifiersCount = " + std::to_string( weakClassifiers.size() ) + "\n";
	text += "// ordinal, weight, feature id 1, feature id 2, bias, coefficient 1, coefficient 2\n";
	for( size_t i = 0; i < weakClassifiers.size(); i++ ) {
		const CTwoFeaturesWeakClassifier& weak = weakClassifiers[i];
		// Both ids come before the bias, and the bias before the coefficients; ReadWeakLine takes
		// the seven tokens by position.
		text += Ordinal( i ) + ", " + FormatTextNumber( weak.Weight ) + ", " + std::to_string( weak.FeatureId1 ) + ", "
			+ std::to_string( weak.FeatureId2 ) + ", " + FormatTextNumber( weak.Bias ) + ", " + FormatTextNumber( weak.Coefficient1 ) + ", "
			+ FormatTextNumber( weak.Coefficient2 ) + "\n";
	}
	return text;
}

std::string WriteSvmTextModel( const Twk::CArray<CFeatureNormalization>& features, double gamma, double bias,
	const Twk::CArray<Twk::CArray<double>>& supportVectors, const Twk::CArray<double>& coefficients, int version )
{
	std::string text;
	WriteTextModelHead( text, "DataType=BinarySvmModel", version );
	WriteTextFeatures( text, features );
	text += "KernelType=RBF\nKernelGamma = " + FormatTextNumber( gamma ) + "\nBias = " + FormatTextNumber( bias ) + "\n";
	text += "NOfSV = " + std::to_string( supportVectors.size() ) + "\n// ordinal, then one value per feature\n";
	for( size_t i = 0; i < supportVectors.size(); i++ ) {
		// Values follow the ordinal with single spaces between them: the first vector with values
		// 0.5 and -1 becomes "1 0.5 -1".
		text += Ordinal( i );
		for( const double value : supportVectors[i] ) {
			text += " " + FormatTextNumber( value );
		}
		text += "\n";
	}
	text += "// ordinal, coefficient\n";
	// Coefficients are numbered from 1 again and are paired with the support vectors by ordinal
	// alone; the two array sizes are not compared.
	for( size_t i = 0; i < coefficients.size(); i++ ) {
		text += Ordinal( i ) + "\t" + FormatTextNumber( coefficients[i] ) + "\n";
	}
	return text;
}

} // namespace Image
