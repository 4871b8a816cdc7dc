// The comb finder (types 12 and 13): the bottom line (with the top and side
// lines for 13), the teeth in a thin band above it, a regular grid of cell
// boundaries and one tooth line per boundary; the description reports the
// teeth's height as the divider height.
#pragma once

#include "image/forms/FrameFieldMarkingFinder.h"

namespace Image {

class CCombFieldMarkingFinder : public CFrameFieldMarkingFinder {
public:
	CCombFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params );
	~CCombFieldMarkingFinder() override;

	// True when the frame was found and the field has one cell, or the teeth
	// were.
	bool Find() override;
	// The frame's description, the tooth lines' bounds (protected left and
	// right) and, with the teeth top known, DividerHeight.
	Twk::CPtr<CFieldMarkingDescription> CreateDescription() const override;

	const Twk::CArray<CMarkingLine>& ToothLines() const { return toothLines; }
	// The top row of the teeth; -1 while unknown.
	int TeethTop() const { return teethTop; }

private:
	Twk::CArray<CMarkingLine> toothLines;
	int32_t teethTop = -1;
};

} // namespace Image
