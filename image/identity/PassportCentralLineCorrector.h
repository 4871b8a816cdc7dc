// The fold-line corrector of the passport search: when a fold candidate of
// the hypothesis's direction runs almost parallel to the first page's fold
// side, a few pixels away on the expected side, both pages' fold corners are
// moved onto it. A plain value object made for each use.
#pragma once

#include "image/identity/PassportHypoteses.h"
#include "image/lines/ImageCurve.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class CPassportCentralLineCorrector {
public:
	// Largest and smallest distance in pixels of a candidate's ends from the
	// edge line, and the largest angle in degrees between them.
	double MaxDistance = 20.0;
	double MinDistance = 1.0;
	double MaxAngle = 5.0;

	// The hypothesis itself, or a corrected copy when a candidate of its
	// direction qualifies (the first in their order); fewer than two
	// candidates of its direction leave it as it is. The image is only required.
	Twk::CPtr<IPassportHypotesis> Correct( const IImage* image, IPassportHypotesis* hypothesis,
		const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates ) const;
	bool IsFoldLineCandidate( const IPassportHypotesis* hypothesis, IImageCurve* curve ) const;
	// The pages with their fold corners on the curve's line; Layout,
	// Orientation and Confidence kept.
	Twk::CPtr<IPassportHypotesis> CorrectWithLine( const IPassportHypotesis* hypothesis, IImageCurve* curve ) const;
	// New plain pages with the four corners of the hypothesis's pages.
	static void CopyPages( const IPassportHypotesis* hypothesis, Twk::CPtr<ISheetHypotesis>& first, Twk::CPtr<ISheetHypotesis>& second );
};

} // namespace Image
