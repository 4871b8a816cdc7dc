// The defects of a page as "Image.ImageDefectAnalyzer" judges them: its blur
// classes, its noise, a glare spot and a low signal-to-noise ratio, one line
// each, and the analyzer's state word.
#pragma once

#include <string>

namespace Image {
class IImageServices;
}

namespace ImageHost {

struct CQualityRequest {
	std::string Input;
	// 1 for the first page.
	int Page = 1;
};

// Opens the page (a colour or black-white page converted to gray), analyses
// it with the default parameters, asks the blur, high-noise and glare
// results in that order and prints five lines:
//   blur: analysed A, class 2 R2, class 3 R3, class 4 R4, blocks N2 of class 2 and N3 of class 3
//   noise: signal-to-noise S, high noise yes|no
//   glare: none | glare: threshold T, centre X,Y, semi-axes P and Q, angle D degrees
//   low signal-to-noise: yes|no
//   flags: 0xHHH
// The glare figures are in pixels of the glare detector's reduced image.
// Returns 0, or 1 after an error message on standard error (a file that
// cannot be opened, a page out of range, a page the analysis refuses).
int RunQuality( Image::IImageServices& services, const CQualityRequest& request );

} // namespace ImageHost
