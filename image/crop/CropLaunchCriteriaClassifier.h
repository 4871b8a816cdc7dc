// The crop launch test, "Image.CropLaunchCriteriaClassifier": a small network
// ("CropLaunchCriteria.cnnmodel") over the whole image votes whether the
// crop engine should look for a document in it at all (three classes: the
// frame is the document already, a document on a background, no document).
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

class IImage;

extern const Twk::CUnicodeString CropLaunchCriteriaModelName;

class ICropLaunchCriteriaClassifier : public virtual Twk::IObject {
public:
	// True when the network's second class (a document on a background) has
	// more than half the probability of each other class. Internal errors: a
	// null image, a model without its output, an output of other than three
	// values or values whose sum is not 1 within 1e-6.
	virtual bool Classify( IImage* image ) = 0;
};

class CCropLaunchCriteriaClassifier : public ICropLaunchCriteriaClassifier {
public:
	bool Classify( IImage* image ) override;
};

} // namespace Image
