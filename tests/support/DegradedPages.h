// Degraded text pages with their ground truth, shared by the binarizers'
// tests and benchmarks: text set at 300 dpi (TextPages), printed some levels
// darker than the paper, lit unevenly by a ramp and a shadow, blurred, with
// sensor noise and optionally paper texture. The truth is the text mask of
// the page before degradation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TextPages {

struct CDegradation {
	std::string Name;
	unsigned Seed = 1;
	int Width = 1200;
	int Height = 1400;
	double PointSize = 10;
	// Brightness of the paper where the light is full.
	int Paper = 230;
	// Levels of brightness the full ink takes from the paper under it.
	int InkDepth = 80;
	// The light falls linearly by this many levels from the top-left to the
	// bottom-right corner.
	int RampDepth = 0;
	// A shadow along the left side (a book's gutter): this many levels at the
	// edge, falling off with a Gaussian of the given width in pixels.
	int ShadowDepth = 0;
	double ShadowWidth = 150;
	double BlurSigma = 0.8;
	double NoiseSigma = 0;
	// Paper grain and fibres of about this many levels.
	int TextureDepth = 0;
};

struct CDegradedPage {
	int Width = 0;
	int Height = 0;
	// Brightness, row by row: 0 dark, 255 white (the gray byte of a page is
	// 255 minus it).
	std::vector<uint8_t> Brightness;
	// 1 where the text covers at least half the pixel.
	std::vector<uint8_t> Truth;

	const uint8_t* Row( int y ) const { return Brightness.data() + static_cast<size_t>( y ) * static_cast<size_t>( Width ); }
};

// Raises std::runtime_error when a font cannot be loaded.
CDegradedPage RenderDegradedPage( const CDegradation& degradation );

// The shared set: 8 to 12 pt, ink 60 to 110 levels below the paper, ramps
// and shadows, blur 0.8, noise 4 to 12, one page with paper texture.
const std::vector<CDegradation>& StandardDegradations();
// The page of a standard degradation, rendered once per process.
const CDegradedPage& StandardDegradedPage( size_t index );

// Agreement of a binarization (1 black, 0 white; same size) with the truth.
struct CBinarizationQuality {
	double Precision = 0;
	double Recall = 0;
	double FMeasure = 0;
	// 10 log10 (1 / the fraction of wrong pixels); 99 for a perfect result.
	double Psnr = 0;
};
CBinarizationQuality MeasureBinarization( const std::vector<uint8_t>& black, const std::vector<uint8_t>& truth );

} // namespace TextPages
