// The form marks of a page: the page binarized as the main road does, each
// field cut out of it, and one "Image.LineMarkingProcessor" that finds the
// marking of every field (frame, underline, comb, character boxes or
// partitioned frame) and prints it with its rectangle in page pixels; for a
// single field it can write the field straightened, its marking's lines
// erased.
#pragma once

#include "framework/Geometry.h"

#include <string>
#include <vector>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CFormMarksRequest {
	// 1 for the first page.
	int Page = 1;
	// The marking types tried, in this order.
	std::vector<int> Types = { 1, 2, 11, 12, 13, 14 };
	// -1 when not given.
	int Cells = -1;
	int DividerHeight = -1;
	// Page pixels, right and bottom exclusive; none: the whole page.
	std::vector<Twk::CRect> Fields;
	std::string Input;
	// Empty: nothing written; else the field's erased image as a G4 TIFF
	// (one field at most).
	std::string Output;
};

// Prints one line a field on standard output: "KIND LEFT,TOP,RIGHT,BOTTOM"
// or "none". Returns 0, or 1 after an error message on standard error (a
// page that cannot be opened or is out of range, a field not inside the
// page, a failed step, an output that cannot be written).
int RunFormMarks( Image::IImageServices& services, const CFormMarksRequest& request );

// The name printed for a marking type: underline, frame, char-boxes, comb,
// framed-comb, partitioned-frame, type-N for another code.
std::string MarkingKindName( int type );

} // namespace ImageHost
