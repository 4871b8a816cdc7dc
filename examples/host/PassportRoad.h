// The host's passport road: the pages of an open passport in a photo through
// the passport finder ("Image.PassportFinder") with its default parameters,
// and on request a picture of the photo with both pages, the fold side and a
// dot at each page's top-left corner drawn.
#pragma once

#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CPassportRequest {
	std::string Input;
	// Empty: no picture.
	std::string Picture;
};

// Prints "passport 1: fold horizontal|vertical, orientation K, confidence C",
// then "page 1: X0,Y0 X1,Y1 X2,Y2 X3,Y3" and "page 2: ..." (top-left,
// top-right, bottom-right, bottom-left in pixels of the photo as opened) and
// returns 0; prints "passport: none" and returns 1 when none is found; 1
// after an error message on standard error.
int RunPassportRoad( Image::IImageServices& services, const CPassportRequest& request );

} // namespace ImageHost
