// Pages of real text for tests and benchmarks: running text set in a
// TrueType font by FreeType at 300 dpi on an A4 sheet (a heading, paragraphs
// of words with ragged right margins, a page number), as anti-aliased ink.
// A seed picks the words, so two seeds give two different pages of the same
// look.
#pragma once

#include "examples/pages/TextMaker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TextPages {

constexpr int A4Width = 2480;
constexpr int A4Height = 3508;

struct CTextPageStyle {
	int Width = A4Width;
	int Height = A4Height;
	int Dpi = 300;
	// Body text size in points; the heading is twice as large, in bold.
	double PointSize = 11;
	// Empty: the serif face of the DejaVu family.
	std::string FontFile;
	std::string BoldFontFile;
	int Margin = 300;
};

// Ink coverage, one byte a pixel, row by row: 0 white paper, 255 full ink.
struct CTextPage {
	int Width = 0;
	int Height = 0;
	std::vector<uint8_t> Ink;

	const uint8_t* Row( int y ) const { return Ink.data() + static_cast<size_t>( y ) * static_cast<size_t>( Width ); }
	// Rows of 0 and 1 bytes, 1 where the ink covers at least half the pixel.
	std::vector<std::vector<uint8_t>> Binarized() const;
};

// Raises std::runtime_error when a font cannot be loaded.
CTextPage RenderTextPage( unsigned seed, const CTextPageStyle& style = {} );

// The same page for each seed and style, rendered once per process.
const CTextPage& CachedTextPage( unsigned seed );

} // namespace TextPages
