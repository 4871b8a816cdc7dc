// Rendered pages with their truth, for the host example's sample page and
// for the skew, text-size, area-merging and line-finding tests and
// benchmarks: running text set by FreeType in the DejaVu Sans or Serif face
// (found through fontconfig) on a 300-dpi A4 sheet, in one, two or three
// columns or as vertical text (two columns of lines running from top to
// bottom, stacked right to left), optionally with a photo-like block and a
// ruled table. The page is turned by an exact angle: every glyph is rendered
// through FreeType's transform at its turned pen position, and the block and
// the table are evaluated at each pixel's exact place, so nothing is
// resampled. Each page comes as gray (anti-aliased ink on light paper with
// light noise) and as black-white, with the angle, the box of every line and
// word, and the x-height.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace RenderedPages {

enum class TLayout { OneColumn, TwoColumns, ThreeColumns, Vertical };

const char* LayoutName( TLayout layout );

struct CPageRequest {
	TLayout Layout = TLayout::OneColumn;
	// Degrees; a positive angle turns the page clockwise on the display, so
	// that horizontal lines descend to the right.
	double Angle = 0;
	// Body text in points (8 to 24); headings are 1.6 times as large, in bold.
	double PointSize = 11;
	bool Serif = true;
	bool Photo = false;
	bool Table = false;
	unsigned Seed = 1;
	int Dpi = 300;
	int Width = 2480;
	int Height = 3508;
	// Standard deviation of the gray page's noise, in levels.
	double NoiseSigma = 4;

	// A short text that names the request, for test and benchmark names.
	std::string Name() const;
};

struct CPointF {
	double X = 0;
	double Y = 0;
};

// A box of text: its corners on the page (turned with the text; top-left,
// top-right, bottom-right, bottom-left in reading direction) and the
// page's axis-aligned rectangle around them (right and bottom exclusive).
struct CTextBox {
	std::array<CPointF, 4> Corners;
	int Left = 0;
	int Top = 0;
	int Right = 0;
	int Bottom = 0;
};

struct CTextLine {
	CTextBox Box;
	std::vector<CTextBox> Words;
	// Points of the line's face.
	double PointSize = 0;
	// A row of the ruled table.
	bool InTable = false;
};

struct CRenderedPage {
	CPageRequest Request;
	int Width = 0;
	int Height = 0;
	// Darkness, row by row: 0 white paper, 255 full black (the byte of a gray
	// image), noise included.
	std::vector<uint8_t> Gray;
	// 1 where the clean ink covers at least half the pixel (or the block is
	// darker than half), else 0.
	std::vector<uint8_t> Black;
	// Lines in reading order: the heading, the body text, then the table rows.
	std::vector<CTextLine> Lines;
	// The body face's x-height in pixels.
	int XHeight = 0;

	const uint8_t* GrayRow( int y ) const { return Gray.data() + static_cast<size_t>( y ) * static_cast<size_t>( Width ); }
	const uint8_t* BlackRow( int y ) const { return Black.data() + static_cast<size_t>( y ) * static_cast<size_t>( Width ); }
};

// Raises std::runtime_error when fontconfig finds no DejaVu face or FreeType
// cannot load it.
CRenderedPage RenderPage( const CPageRequest& request );

// The page of a request, rendered once per process.
const CRenderedPage& CachedPage( const CPageRequest& request );

// The path of the DejaVu face fontconfig finds ("DejaVu Sans" or "DejaVu
// Serif", bold or not).
std::string FindDejaVuFont( bool serif, bool bold );
// The path of the face of that family ("DejaVu Sans Mono", ...), bold or
// not; std::runtime_error when fontconfig matches another family.
std::string FindFontFile( const std::string& family, bool bold );

} // namespace RenderedPages
