// "Image.BinaryClassifierPattern": a serializable holder that gives a binary
// classifier a name and an integer attribute, so that a trained classifier is
// stored in an archive and found again by name. Offered to other modules and
// hosts through the registry.
#pragma once

#include "image/models/BinaryClassifier.h"

namespace Image {

class IBinaryClassifierPattern : public virtual Twk::IObject {
public:
	// A new reference; null while none is set.
	virtual Twk::CPtr<IBinaryClassifier> GetClassifier() const = 0;
	// The classifier must not be null.
	virtual void SetClassifier( IBinaryClassifier* classifier ) = 0;
	virtual int GetAttribute() const = 0;
	virtual void SetAttribute( int attribute ) = 0;
	virtual Twk::CUnicodeString GetName() const = 0;
	virtual void SetName( const Twk::CUnicodeString& name ) = 0;
};

class CBinaryClassifierPattern : public IBinaryClassifierPattern {
public:
	Twk::CPtr<IBinaryClassifier> GetClassifier() const override { return classifier; }
	void SetClassifier( IBinaryClassifier* classifier ) override;
	int GetAttribute() const override { return attribute; }
	void SetAttribute( int newAttribute ) override { attribute = newAttribute; }
	Twk::CUnicodeString GetName() const override { return name; }
	void SetName( const Twk::CUnicodeString& newName ) override { name = newName; }

	// Twk::IObject. Storing a pattern without a classifier is an internal
	// error; a record whose classifier is missing or of a class that is not a
	// binary classifier is a bad archive.
	void Serialize( Twk::CArchive& archive ) override;

private:
	int attribute = 0;
	Twk::CPtr<IBinaryClassifier> classifier;
	Twk::CUnicodeString name;
};

} // namespace Image
