// "Image.SkewAnglesFinder": the skew of a page from the evidence its flag word
// asks for, in a fixed order of trust: black squares and separator lines
// (confident answers only), the fast deskew from the host's detected words,
// the text lines, the two-dimensional FFT, then the weaker answers of the
// first two. The first confident answer ends the search. With detected
// objects the text and FFT finders run on the page reduced and faded outside
// the objects' areas.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class ISkewAngles;
class IDetectedObjects;

using TSkewSearchFlags = uint32_t;

enum : TSkewSearchFlags {
	SSF_HorizontalBlackSquares = 0x001,
	SSF_VerticalBlackSquares = 0x002,
	SSF_HorizontalLines = 0x004,
	SSF_VerticalLines = 0x008,
	SSF_HorizontalText = 0x010,
	SSF_VerticalText = 0x020,
	// Also lets the FFT answer replace a text answer of exactly 0.
	SSF_FFT = 0x040,
	SSF_NarrowTextRange = 0x080,
	SSF_NoTextAreasPreparation = 0x100,
	SSF_FastDeskew = 0x200,
	// The text finder keeps its normal thresholds on an unprepared page.
	SSF_StrictTextThreshold = 0x400
};

class ISkewAnglesFinder : public virtual Twk::IObject {
public:
	// A new record whose attribute word is flags & 0x7F. The black-white image
	// is used when the image is not black-white itself (required then for
	// the black-square and separator evidence); detected objects and length
	// (pixels of the page scaling the text-area mask, -1 for none) are
	// optional. Internal error for a null image.
	virtual void FindSkewAngles( Twk::CPtr<ISkewAngles>& result, IImage* image, IImage* blackWhiteImage, TSkewSearchFlags flags,
		IDetectedObjects* detectedObjects, int length ) = 0;
};

class CSkewAnglesFinder : public ISkewAnglesFinder {
public:
	void FindSkewAngles( Twk::CPtr<ISkewAngles>& result, IImage* image, IImage* blackWhiteImage, TSkewSearchFlags flags,
		IDetectedObjects* detectedObjects, int length ) override;

	// The search itself: the angles (degrees) and the main angle.
	static void SearchSkewAngles( IImage* image, IImage* blackWhiteImage, TSkewSearchFlags flags, IDetectedObjects* detectedObjects,
		int length, Twk::CArray<double>& angles, double& mainAngle );
};

} // namespace Image
