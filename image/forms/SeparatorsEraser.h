// Erases a found marking's lines from a black-white field image while
// keeping the characters that touch or cross them: along each line, row by
// row, what sticks out on either side decides how much of the line goes,
// the erased band narrows diagonally where a crossing begins and ends, and
// small leftovers hanging on the lines are removed last. Made by the
// line-marking processor for one erasure.
#pragma once

#include "image/forms/FieldMarkingFinder.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

// Band rows First to Last (both included) on one side of a line where black
// sticks out; Strength 0 when any row sticks out 5 pixels or more, else the
// state of its first row.
struct CProtrusionRun {
	int32_t First = 0;
	int32_t Last = 0;
	int32_t Strength = 2;
};

class CSeparatorsEraser {
public:
	// Internal error unless the image is black-white.
	CSeparatorsEraser( IImage* image, const Twk::CArray<CMarkingLinePiece>& pieces, int thickness1, int thickness2 );

	// A copy of the image with the pieces erased: the horizontal ones on one
	// transposition of it, then the vertical ones, then the leftovers.
	// Internal error, before anything is done, for a piece not inside the
	// image.
	Twk::CPtr<IImage> Erase();
	// Erases the line of a vertical rectangle of WorkImage.
	void EraseVerticalBand( const Twk::CRect& rect );

	Twk::CPtr<IImage> Image;
	Twk::CArray<CMarkingLinePiece> Pieces;
	int32_t Thickness1 = 0;
	int32_t Thickness2 = 0;
	Twk::CPtr<IImage> WorkImage;

private:
	void EraseLeftovers();
};

// The runs of the side's states (2 nothing or 1 pixel out, 1 two to four,
// 0 five or more): a run starts at a state other than 2 and ends on the
// first of two rows of state 2, or at the last row.
Twk::CArray<CProtrusionRun> FindProtrusionRuns( const Twk::CArray<int32_t>& states );

} // namespace Image
