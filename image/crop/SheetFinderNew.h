// The newer sheet finder, "Image.SheetFinderNew": the sheet finder's search
// (same parameters, same crop engine) answered as sheet hypotheses that carry
// their four sides as straight image curves.
#pragma once

#include "image/crop/SheetHypoteses.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class ICropHypothesis;
class ISheetFinderParams;

class ISheetFinderNew : public virtual Twk::IObject {
public:
	// Appends one hypothesis per crop engine answer, best first, to the
	// empty result. Internal errors: null params, a non-empty result, a bad
	// crop mode; the crop engine's errors pass through. The result changes
	// only when the search succeeds.
	virtual void Find( IImage* image, ISheetFinderParams* params, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result ) = 0;
	// Does nothing.
	virtual void Reserved() = 0;
};

// Keeps no state between calls.
class CSheetFinderNew : public ISheetFinderNew {
public:
	void Find( IImage* image, ISheetFinderParams* params, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result ) override;
	void Reserved() override {}
};

// Corners as the sheet finder takes them, the confidence, and the sides
// left 0 -> 3, right 1 -> 2, top 0 -> 1, bottom 3 -> 2 as straight curves; a
// side whose ends coincide stays empty.
Twk::CPtr<ISheetHypothesisNew> SheetNewFromCropHypothesis( const ICropHypothesis& hypothesis );

} // namespace Image
