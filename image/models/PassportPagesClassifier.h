// The model object of "CnnPassportPagesClassifier.cnnmodel": two CNN passport
// crop classifiers, for first and for second pages, stored back to back in
// their own record format with no header of this container. The classifier
// class belongs to the identity-documents area, which registers it as
// "Image.CCnnPassportCropClassifier"; the container makes both by that name.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

// The registered name of the CNN passport crop classifier.
extern const Twk::CUnicodeString CnnPassportCropClassifierClassName;

class CPassportPagesClassifier : public Twk::IObject {
public:
	const Twk::CPtr<Twk::IObject>& GetFirstClassifier() const { return first; }
	const Twk::CPtr<Twk::IObject>& GetSecondClassifier() const { return second; }

	// Reads two new classifiers, the first then the second; a storing
	// archive is an internal error.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CPtr<Twk::IObject> first;
	Twk::CPtr<Twk::IObject> second;
};

} // namespace Image
