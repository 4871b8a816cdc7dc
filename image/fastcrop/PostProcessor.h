// The fast crop's post-processing: the context analysis chooses the result,
// which, unless it is the default, is refitted on the edge images, scaled to
// the source image and marked when its aspect ratio misses the range the
// caller expects.
#pragma once

#include "image/fastcrop/ContextAnalysis.h"
#include "image/fastcrop/FastCropInterfaces.h"

namespace Image::FastCrop {

// Internal errors: null params, a context that is not a fast-crop context.
CFastCropHypothesis PostProcess( const CPreprocessedImage& images, const Twk::CArray<CFastCropHypothesis>& hypotheses,
	IFastCropParams* params );
// IsAspectRatioMismatch of the result in source coordinates: false for the
// range (0, 0) without measuring; internal error for a minimum 0 with a
// maximum that is not.
void CheckAspectRatio( const CPreprocessedImage& images, IFastCropParams* params, CFastCropHypothesis& result );
// Whether the measured [lo, hi] overlaps the expected [minRatio, maxRatio] or
// its reciprocal [1 / maxRatio, 1 / minRatio].
bool IsAspectRatioInRange( double lo, double hi, double minRatio, double maxRatio );

} // namespace Image::FastCrop
