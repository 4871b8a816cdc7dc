// The frame finder: at most one bottom, top, left and right line around a
// form field, chosen by scoring every combination of a few candidates per
// side. It serves the frame types itself and is the base of the finders
// that look for cells inside a frame.
#pragma once

#include "image/forms/FieldMarkingFinder.h"
#include "image/forms/FieldMarkingTools.h"

#include <memory>

namespace Image {

// One line per side (null: missing) with its quality percentage.
struct CFrameCombination {
	const CMarkingLine* Bottom = nullptr;
	const CMarkingLine* Top = nullptr;
	const CMarkingLine* Left = nullptr;
	const CMarkingLine* Right = nullptr;
	int BottomQuality = 0;
	int TopQuality = 0;
	int LeftQuality = 0;
	int RightQuality = 0;
};

// (12 - corner and line penalties) / 12; 0 for sides that overlap. The
// frame finder keeps the first combination of the highest score.
double ScoreFrameCombination( const CFrameCombination& combination );
// The quality a missing bottom, left or right line counts; a missing top
// line counts 0.
int MissingFrameLineQuality();

class CFrameFieldMarkingFinder : public CFieldMarkingFinder {
public:
	CFrameFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params );
	~CFrameFieldMarkingFinder() override;

	// True when a frame with a line was chosen whose inside is wider than
	// Thickness2 and higher than Thickness1; the lines are kept either way.
	bool Find() override;
	// Bottom pieces (protected above and below), top pieces (below), the
	// left and right bounds and the two line rectangles added to the base's.
	Twk::CPtr<CFieldMarkingDescription> CreateDescription() const override;

	// The chosen lines, null for a side without one.
	const CMarkingLine* BottomLine() const { return bottomLine.get(); }
	const CMarkingLine* TopLine() const { return topLine.get(); }
	const CMarkingLine* LeftLine() const { return leftLine.get(); }
	const CMarkingLine* RightLine() const { return rightLine.get(); }
	int Thickness1() const { return Params.Thickness1; }
	int Thickness2() const { return Params.Thickness2; }

	// Removes the ranges starting left of the left line's right side, then
	// those ending right of the right line's left side; the rest keep their
	// order.
	void ClipRangesToFrame( CCandidateRanges& ranges ) const;

private:
	class CSearch;

	std::unique_ptr<CMarkingLine> bottomLine;
	std::unique_ptr<CMarkingLine> topLine;
	std::unique_ptr<CMarkingLine> leftLine;
	std::unique_ptr<CMarkingLine> rightLine;
};

} // namespace Image
