// The passport crop checker: scores page images with the first-page or the
// second-page network of "CnnPassportPagesClassifier.cnnmodel", taken from the
// model cache on the calling thread at the first check.
#pragma once

#include "image/identity/CnnPassportCropClassifier.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class CPassportCropChecker {
public:
	// Two new, empty classifiers.
	CPassportCropChecker();
	// Releases the second classifier, then the first.
	~CPassportCropChecker();
	CPassportCropChecker( const CPassportCropChecker& ) = delete;
	CPassportCropChecker& operator=( const CPassportCropChecker& ) = delete;

	// One score per image, 1 - the network's value, higher for a better page:
	// every image stretched to 80 x 80 and classified in one batch with the
	// feature arrays. Internal error for a missing image; the cache's and the
	// classifier's errors pass on.
	void Check( const Twk::CArray<Twk::CPtr<IImage>>& images, bool firstPages, const Twk::CArray<Twk::CArray<float>>& features,
		Twk::CArray<double>& scores );

	bool Loaded = false;
	Twk::CPtr<ICnnPassportCropClassifier> FirstPageClassifier;
	Twk::CPtr<ICnnPassportCropClassifier> SecondPageClassifier;
};

} // namespace Image
