// Screenshots of dialogs with their truth, for the dialog elements
// detector's tests and benchmark: windows on a desktop colour with a title
// bar, group boxes, rows and grids of buttons, text fields, drop-down lists,
// check boxes and labels; frames of 1 or 2 pixels in dark or coloured lines,
// interiors flat, shaded from top to bottom, or textured (a picture).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace RenderedPages {

enum class TInterior { Flat, Shaded, Textured };

struct CDialogFrame {
	// The outer rectangle of the frame's lines (right and bottom exclusive).
	cv::Rect Rect;
	int Thickness = 1;
	TInterior Interior = TInterior::Flat;
	// Whether the interior is light (every channel above 210) where flat.
	bool Light = true;
};

struct CDialogScreen {
	// BGR.
	cv::Mat Bgr;
	// Every frame drawn; group boxes and check boxes among them.
	std::vector<CDialogFrame> Frames;
};

CDialogScreen RenderDialogScreen( int width, int height, unsigned seed );

} // namespace RenderedPages
