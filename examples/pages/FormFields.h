// Form fields with their truth, for the host's form sample and the field-
// marking tests and benchmarks: black-white field images at 300 dpi with a
// marking of lines 2 to 4 pixels thick (frames, underlines, combs alone or
// with top and side lines, character-box series, partitioned frames),
// optionally sheared (k rows per 1024 columns, the content rising to the
// right for positive k) and written over by hand: DejaVu glyphs set by
// FreeType, sheared and emboldened (in fields of cells one a cell, fitting
// it), and seeded polylines 3 pixels thick, that cross the lines. The truth
// holds the rectangle of every line, the cell boundaries and the
// handwriting mask. Also an A4 form page of about forty
// such fields with their rectangles and printed labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RenderedPages {

// The marking's codes are the field-marking types.
enum class TFieldKind : int {
	Underline = 1,
	Frame = 2,
	CharBoxes = 11,
	Comb = 12,
	FramedComb = 13,
	PartitionedFrame = 14,
};

struct CFieldRequest {
	TFieldKind Kind = TFieldKind::Frame;
	// The field before the shear, margins around the marking included.
	int Width = 640;
	int Height = 150;
	// Of every line, 2 to 4 pixels.
	int Thickness = 3;
	// Cells of combs, boxes and partitioned frames.
	int Cells = 8;
	// Rows per 1024 columns; positive: the content rises to the right.
	int Slant = 0;
	bool Handwriting = false;
	unsigned Seed = 1;

	std::string Name() const;
};

enum class TFieldLineRole { Bottom, Top, Left, Right, Divider };

// A line's rectangle in the field image (right and bottom exclusive); for a
// sheared field, the bounds of its sheared pixels.
struct CFieldLine {
	TFieldLineRole Role = TFieldLineRole::Bottom;
	int Left = 0;
	int Top = 0;
	int Right = 0;
	int Bottom = 0;
};

struct CRenderedField {
	CFieldRequest Request;
	int Width = 0;
	int Height = 0;
	// 1 for black, row by row.
	std::vector<uint8_t> Black;
	// 1 where handwriting is (the lines may cover it too).
	std::vector<uint8_t> Handwriting;
	// The frame's sides first (bottom, top, left, right, those it has), then
	// the dividers from left to right.
	std::vector<CFieldLine> Lines;
	// Columns of the cell boundaries from left to right, the marking's two
	// ends included: the left column of each boundary's stroke, or of the
	// gap between two boxes.
	std::vector<int> CellBounds;
	// Teeth of combs, from the bottom line's top up; 0 for other kinds.
	int DividerHeight = 0;
	// Rows every column moved up by the shear (rounded half up of x * k /
	// 1024), and the rows added above so that nothing leaves the image.
	std::vector<int> Shifts;
	int ShearOffset = 0;

	uint8_t At( int x, int y ) const { return Black[static_cast<size_t>( y ) * static_cast<size_t>( Width ) + static_cast<size_t>( x )]; }
	// The lines of one role.
	std::vector<CFieldLine> LinesOf( TFieldLineRole role ) const;
};

// Raises std::runtime_error for a size or thickness out of range, or when
// no DejaVu face is found.
CRenderedField RenderField( const CFieldRequest& request );

struct CPlacedField {
	CRenderedField Field;
	// The field image's place on the page.
	int Left = 0;
	int Top = 0;
};

struct CFormPage {
	int Width = 0;
	int Height = 0;
	// 1 for black.
	std::vector<uint8_t> Black;
	std::vector<CPlacedField> Fields;
};

// A 300-dpi A4 form of about forty fields (frames and underlines most, a
// few combs, box series and partitioned frames, some written in), each with
// a printed label left of it.
CFormPage RenderFormPage( unsigned seed );
// The page of a seed, rendered once per process.
const CFormPage& CachedFormPage( unsigned seed );

} // namespace RenderedPages
