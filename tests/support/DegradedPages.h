// Degraded text pages with their ground truth, shared by the binarizers'
// tests and benchmarks: text set at 300 dpi (TextPages), printed some levels
// darker than the paper, lit unevenly by a ramp and a shadow, blurred, with
// sensor noise and optionally paper texture; and the marks of a page
// photographed or scanned: vignettes that darken margins, a soft shadow band,
// a scanner lid's dark edge, show-through of the mirrored back page, stains,
// uneven light, on gray or on colour paper. The truth is the text mask of the
// page before degradation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TextPages {

// The sides of a page, as bits.
enum TPageSide : unsigned { PS_Left = 1, PS_Right = 2, PS_Top = 4, PS_Bottom = 8 };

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
	// Blank margins around the text; 0: a twelfth of the shorter side.
	int Margin = 0;

	// Vignette: towards each side in VignetteSides the light falls smoothly
	// from full, VignetteReach pixels from the edge, to VignetteLevel of it
	// at the edge.
	unsigned VignetteSides = 0;
	double VignetteLevel = 0.3;
	int VignetteReach = 400;
	// A soft shadow band along side BandSide, its middle BandOffset pixels
	// from the edge, BandWidth pixels across (a Gaussian's sigma), the light
	// falling to BandLevel of full at its middle.
	unsigned BandSide = 0;
	int BandOffset = 150;
	double BandWidth = 40;
	double BandLevel = 0.35;
	// A scanner lid's dark edge along side LidSide: LidWidth pixels at
	// LidLevel of the light, rising to full over about LidSoftness pixels.
	unsigned LidSide = 0;
	int LidWidth = 50;
	double LidLevel = 0.15;
	double LidSoftness = 12;
	// Show-through: the mirrored ink of another page, blurred, taking this
	// many levels from the paper.
	int ShowThroughDepth = 0;
	// Stains: soft blots taking up to StainDepth levels (brownish on colour
	// pages), 60 to 220 pixels across.
	int Stains = 0;
	int StainDepth = 50;
	// Uneven light: a smooth random field of about LightDepth levels that
	// changes over some hundred pixels.
	int LightDepth = 0;
	// A colour page: tinted paper and dark blue ink of the same depth, the
	// light slightly warm; Brightness is the luminance of the colours.
	bool Color = false;
};

struct CDegradedPage {
	int Width = 0;
	int Height = 0;
	// Brightness, row by row: 0 dark, 255 white (the gray byte of a page is
	// 255 minus it).
	std::vector<uint8_t> Brightness;
	// 1 where the text covers at least half the pixel.
	std::vector<uint8_t> Truth;
	// Colour pages only: red, green and blue of each pixel, row by row.
	std::vector<uint8_t> Rgb;

	const uint8_t* Row( int y ) const { return Brightness.data() + static_cast<size_t>( y ) * static_cast<size_t>( Width ); }
};

// Raises std::runtime_error when a font cannot be loaded.
CDegradedPage RenderDegradedPage( const CDegradation& degradation );

// The shared set: 8 to 12 pt, ink 60 to 110 levels below the paper, ramps
// and shadows, blur 0.8, noise 4 to 12, one page with paper texture.
const std::vector<CDegradation>& StandardDegradations();
// The page of a standard degradation, rendered once per process.
const CDegradedPage& StandardDegradedPage( size_t index );

// Pages of the marks of photographing and scanning, 300 dpi, a degradation
// a page and all combined, gray and colour, the text never under a mark
// that hides it.
const std::vector<CDegradation>& ShadowedDegradations();
const CDegradedPage& ShadowedDegradedPage( size_t index );

// Writes the page as stem.bmp (8-bit gray or 24-bit colour, 300 dpi) and its
// truth as stem.truth.bmp (1 bit, black ink on white); raises
// std::runtime_error when a file cannot be written.
void WriteDegradedPage( const CDegradedPage& page, const std::string& stem );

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
