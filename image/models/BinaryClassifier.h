// The binary classifier interface over sparse feature vectors, implemented by
// the AdaBoost and the RBF SVM classifiers; classifiers are stored inside
// other objects' archives by class name and read back through
// CastToBinaryClassifier.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

// One entry of a feature vector: a positive feature id agreed between the
// code that computes the feature and the model, and its value.
struct CClassifierFeature {
	int Id = 0;
	double Value = 0;
};

// A model's normalization of one feature: (value - Shift) / Scale.
struct CFeatureNormalization {
	int Id = 0;
	double Shift = 0;
	double Scale = 1;
};

class IBinaryClassifier : public virtual Twk::IObject {
public:
	// Replaces the model by the one of a text model file: ERR_BAD_ARCHIVE for a
	// damaged file, ERR_BAD_ARCHIVE_VERSION for a newer one (both with the
	// file name); a failed load keeps the model held before.
	virtual void LoadTextModel( const Twk::CUnicodeString& fileName ) = 0;
	// The ids of the model's features, each once.
	virtual void GetFeatureIds( Twk::CArray<int>& ids ) const = 0;
	// +1 or -1. Every feature of the model must be in the vector, once; ids the
	// model does not know are traced and skipped.
	virtual int Classify( const Twk::CArray<CClassifierFeature>& features ) const = 0;
	// The probability of +1, from 0 to 1.
	virtual double GetProbability( const Twk::CArray<CClassifierFeature>& features ) const = 0;
};

// The checked cast of an object read from an archive: null stays null, an
// object that is not a binary classifier is an internal error.
Twk::CPtr<IBinaryClassifier> CastToBinaryClassifier( const Twk::CPtr<Twk::IObject>& object );

} // namespace Image
