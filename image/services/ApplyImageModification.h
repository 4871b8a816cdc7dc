// The facade's ApplyImageModification: an image modification turned into a
// chain of the sibling module's transformers, each applied through the
// transformer helpers and appending its converter to one compound converter.
#pragma once

#include "framework/Object.h"

namespace Image {

class IImage;
class IImageModification;
class ICompoundCoordinatesConverter;

// Flags of ApplyImageModification.
enum TApplyImageModificationFlags : int {
	// The whole image inverted before anything else.
	AIMF_InvertImage = 1,
	// Black-white images: lone black pixels removed over the whole image after the cut.
	AIMF_RemoveIsolatedPoints = 2,
	// The fill colour sampled from the image, and the band from the image's
	// left edge to the cut region painted with it and kept.
	AIMF_FillLeftBand = 4,
	// RGB images turned gray first.
	AIMF_ToGray = 8,
	// The fill colour sampled when the cut region is not a rectangle.
	AIMF_SampleFillForShapes = 16,
	// With 4 or 16: sampled only where the black-white image is white, or black.
	AIMF_SampleOnWhite = 32,
	AIMF_SampleOnBlack = 64,
};

// Applies the modification (null: only the inversion and the gray
// conversion of the flags) to the image. The black-white image of the same
// page, in the image's coordinates, guides the sampling flags and the
// replace-paint lists; it may be null where neither needs it. The chain is a
// new compound converter from the image to the result. A null image, flags
// 32 and 64 together, or either without a black-white image where a colour
// is sampled are internal errors; the transformers' errors pass through.
void ApplyImageModification( IImage* image, IImage* blackWhiteImage, const IImageModification* modification, int flags,
	Twk::CPtr<IImage>& result, Twk::CPtr<ICompoundCoordinatesConverter>& chain );

} // namespace Image
