// Blocks printed with a halftone screen and blocks that are not, with their
// truth, for the typographic raster classifier's tests, benchmark and
// fitting: screens of round or elliptical dots at a ruling (lines per inch
// at the page's resolution) and an angle over a photo-like source or a flat
// tone, seen by a scanner (each pixel's coverage by 3 x 3 samples, a little
// blur and noise); continuous-tone photo blocks and flat tints; and an A4
// page of running text with such blocks pasted over it.
#pragma once

#include "pages/RenderedPages.h"

#include <opencv2/core.hpp>

#include <vector>

namespace RenderedPages {

enum class TBlockKind { Screened, Photo, Tint, Text };
enum class TDotShape { Round, Elliptical };

struct CBlockRequest {
	TBlockKind Kind = TBlockKind::Screened;
	int Width = 200;
	int Height = 150;
	// Screens: ruling, angle and dot; a flat tone instead of a photo-like source.
	double Lpi = 100;
	double AngleDegrees = 45;
	TDotShape Dot = TDotShape::Round;
	bool Flat = false;
	// The tone of flat screens and tints, 0 (white) to 1 (full ink).
	double Tone = 0.3;
	int Dpi = 300;
	double BlurSigma = 0.6;
	double NoiseSigma = 3;
	unsigned Seed = 1;
};

// Ink density (CV_8UC1) of a screened, photo or tint block; a text block is
// no block of its own (raises std::runtime_error).
cv::Mat RenderBlock( const CBlockRequest& request );

struct CPlacedBlock {
	cv::Rect Rect;
	TBlockKind Kind = TBlockKind::Text;
};

struct CScreenedPage {
	// Ink density of the page.
	cv::Mat Gray;
	// The pasted blocks, then rectangles of the running text.
	std::vector<CPlacedBlock> Blocks;
};

// A 300-dpi A4 page of two columns of text with about 30 blocks of every
// kind but text pasted over it, and 10 rectangles of its text.
CScreenedPage RenderScreenedPage( unsigned seed );

} // namespace RenderedPages
