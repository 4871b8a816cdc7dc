// Pages with text shining through from the other side of the sheet, with
// their truth, for the translucent-text classifier's tests and fitting: a
// rendered page's own text over the mirrored text of another rendered page
// at a share of its ink, blurred; clean pages may get a flat tint behind
// their text or a darker paper instead.
#pragma once

#include "pages/RenderedPages.h"

#include <opencv2/core.hpp>

namespace RenderedPages {

struct CShowThroughRequest {
	// The share of the other side's ink that shines through (0.08 to 0.25,
	// say); 0 for a clean page.
	double InkShare = 0;
	// The blur of the shining ink, in pixels.
	double BlurSigma = 2;
	// A flat tint behind the page's text (its darkness, 0 for none) over a
	// box given as shares of the page's sides.
	double Tint = 0;
	double TintLeft = 0.1;
	double TintTop = 0.3;
	double TintRight = 0.9;
	double TintBottom = 0.6;
	// Levels added to the paper's darkness.
	double PaperShift = 0;
};

struct CShowThroughPage {
	// Ink density, 0 white (the bytes of a gray image).
	cv::Mat Gray;
	// The darkness the other side adds, per pixel (CV_32F, levels).
	cv::Mat ShowThrough;
};

// The front page with the back page's ink mirrored behind it (the back of
// the front's size, best rendered without noise).
CShowThroughPage ComposeShowThrough( const CRenderedPage& front, const CRenderedPage& back, const CShowThroughRequest& request );

} // namespace RenderedPages
