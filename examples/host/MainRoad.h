// The road of a page to recognition: open a file, take one of its pages,
// on request find its text size (TextSize.h), binarize it with
// "Image.MainBinarizer", find its skew with the image services'
// FindSkewAngles, turn it back by the angle found, write the result and, on
// request, a side-by-side picture of the page and the result. Or, for the
// colours, binarize the page, tell its colour type and find the colours of
// its background and of its text.
#pragma once

#include <cstdint>
#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CRoadRequest {
	// The letter height, line spacing and text lines of the page as opened
	// are printed; without Binarize and Deskew nothing more is done.
	bool TextSize = false;
	// The result is the black-white page.
	bool Binarize = false;
	// The result is turned back by the skew found (the page is binarized for
	// the skew search whether or not Binarize is set).
	bool Deskew = false;
	// Instead of a result: the page's colour type, the background and the
	// text colour of the whole page.
	bool Colours = false;
	// 1 for the first page.
	int Page = 1;
	// The skew finders to run: horizontal and vertical text lines.
	uint32_t SkewFlags = 0x30;
	std::string Input;
	// Empty: beside the input, name.binarized.tif or name.deskewed.tif.
	std::string Output;
	// Empty: no picture.
	std::string Picture;
};

// Prints each step's outcome and time on standard output and, for a file of
// several pages, a progress line before each step on standard error. Returns
// 0, or 1 after an error message on standard error (a file that cannot be
// opened, a page out of range, a step that fails).
int RunMainRoad( Image::IImageServices& services, const CRoadRequest& request );

} // namespace ImageHost
