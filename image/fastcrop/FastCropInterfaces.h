// The fast crop as a host sees it: "Image.FastCrop" finds one document
// page's quadrangle in a gray or RGB image on a small square copy of it, and
// "Image.FastCropParams" carries the settings of a call or a stream of calls
// (the area searched, the expected aspect ratio, the false-positive check)
// with the optional history of the last results.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class ICropHypothesis;

class IFastCropParams : public virtual Twk::IObject {
public:
	// The area searched; all zero: the whole image. Empties the history.
	virtual void SetRect( const Twk::CRect& rect ) = 0;
	virtual Twk::CRect GetRect() const = 0;
	// (0, 0): no expectation; otherwise 1 <= min <= max (internal error
	// otherwise, nothing changed). Empties the history.
	virtual void SetAspectRatioRange( double minRatio, double maxRatio ) = 0;
	virtual double GetMinAspectRatio() const = 0;
	virtual double GetMaxAspectRatio() const = 0;
	// Millimetres of the 35 mm equivalent, 0 unknown, -1 the default lens;
	// other values below or at 0 are internal errors, nothing changed.
	// Empties the history.
	virtual void SetFocalLength( double focalLength ) = 0;
	virtual double GetFocalLength() const = 0;
	// True: an empty history of the last three results (the one there is,
	// emptied); false: none.
	virtual void EnableContext( bool enable ) = 0;
	// The history object, held by the params; null without one.
	virtual Twk::IObject* GetContext() const = 0;
	// Empties the history, if there is one.
	virtual void ResetContext() = 0;
	// Whether the false-positive classifier checks a found quadrangle.
	virtual void SetUseClassifierFP( bool use ) = 0;
	virtual bool GetUseClassifierFP() const = 0;
};

class IFastCrop : public virtual Twk::IObject {
public:
	// The page's quadrangle in the image's coordinates, or the whole image at
	// confidence 0 with every image-edge flag set. Params null: fresh
	// defaults, no history. Internal errors: a null image, one neither gray
	// nor RGB, a params rectangle not inside the image.
	virtual Twk::CPtr<ICropHypothesis> Crop( IImage* image, IFastCropParams* params ) = 0;
};

} // namespace Image
