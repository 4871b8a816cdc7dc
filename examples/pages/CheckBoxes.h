// Check boxes of forms with their truth, for the check-mark classifier's
// tests and fitting: a square frame (30 to 70 pixels, lines 2 to 4 thick) on
// a gray page, empty or marked by hand with a tick, a cross or a filling
// (strokes of varying width and slant, reaching past the frame now and
// then), with a printed label beside it and the rectangle a host would give
// (the box's, shifted and grown by a few pixels).
#pragma once

#include <opencv2/core.hpp>

namespace RenderedPages {

// The marks in the classifier's class numbers.
enum class TCheckMark { Tick = 0, Cross = 1, Filled = 2, Empty = 3 };

struct CCheckBoxRequest {
	int Side = 40;
	int Thickness = 3;
	TCheckMark Mark = TCheckMark::Empty;
	// A label printed to the right of the box.
	bool Label = true;
	double NoiseSigma = 4;
	unsigned Seed = 1;
};

struct CCheckBox {
	// Ink density (CV_8UC1).
	cv::Mat Gray;
	// The frame's outer rectangle.
	cv::Rect Box;
	// The rectangle a host gives for the box.
	cv::Rect Given;
};

CCheckBox RenderCheckBox( const CCheckBoxRequest& request );

} // namespace RenderedPages
