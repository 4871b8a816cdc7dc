// The host's crop road: open a photo or a scan of a document, find the page
// with the crop engine ("Image.Crop") or the fast crop ("Image.FastCrop"),
// print its corners, and write the page
// cut out and rectified and, on request, a side-by-side picture of the photo
// with the quadrangle drawn and the page.
#pragma once

#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CCropRequest {
	std::string Input;
	// Empty: beside the input, name.cropped.png.
	std::string Output;
	// Empty: no picture.
	std::string Picture;
	// Above 0: the sheets of the photo, at most this many, through the sheet
	// finder (SheetRoad.h); the first is the page.
	int Sheets = 0;
	// The page widened to the scan's margins and cut out, not rectified.
	bool ScanCrop = false;
	// The fast crop ("Image.FastCrop", default params) finds the page in
	// place of the crop engine's search.
	bool FastCrop = false;
};

// Prints "corners: X0,Y0 X1,Y1 X2,Y2 X3,Y3" (top-left, top-right,
// bottom-right, bottom-left in pixels of the image as opened) and returns 0,
// or prints "corners: none" and returns 1 when no page is found (nothing is
// written then); 1 after an error message on standard error.
int RunCropRoad( Image::IImageServices& services, const CCropRequest& request );

} // namespace ImageHost
