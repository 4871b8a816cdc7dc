// The host's receipt road: the receipts of a photo through the multiple
// receipts finder ("Image.MultipleReceiptsFinder", default settings), or the
// one receipt through the receipt finder ("Image.ReceiptFinder", no text
// rectangles); on request the photo with the numbered outlines drawn.
#pragma once

#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CReceiptsRequest {
	std::string Input;
	// The receipt finder's polygon in place of the multiple finder's quadrangles.
	bool Single = false;
	// Empty: no picture.
	std::string Picture;
};

// Prints "receipt N: X0,Y0 X1,Y1 X2,Y2 X3,Y3" for each quadrangle (with
// Single one line of the polygon's points, clockwise from the top-left) in
// pixels of the image as opened and returns 0; returns 1 without a line
// when there is none (no quadrangle, or a polygon that is empty or the
// whole photo), writing nothing, and after an error message on standard
// error.
int RunReceiptRoad( Image::IImageServices& services, const CReceiptsRequest& request );

} // namespace ImageHost
