/*
 * A field is drawn upright on two masks, one for the marking and one for the handwriting, while
 * its lines and cell bounds are recorded. RenderField then moves both masks column by column by
 * the slant, merges them and adjusts the recorded rows to match, so the truth must be complete
 * before the shear. The form page is made of such fields, copied black pixel by black pixel onto
 * one large mask with a printed label beside each. Random values come from the seeds in the
 * requests, and finished pages are kept for each seed.
 */
#include "pages/FormFields.h"

#include "pages/FreeTypeLibrary.h"
#include "pages/RenderedPages.h"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace RenderedPages {

namespace {

constexpr int Dpi = 300;
// Glyphs of the handwriting: digits and letters, some with descenders that
// cross a line below them.
constexpr char HandCharacters[] = "0123456789AEHKMNRSTXaegjkpqy";
// The order of the characters matters: the first 22, up to "e", stay on the baseline, and those
// that reach below it must come after them.
constexpr size_t CharactersWithoutDescenders = 22;

// A black-white canvas, 1 for black.
struct CMask {
	int Width = 0;
	int Height = 0;
	std::vector<uint8_t> Pixels;

	CMask( int width, int height ) : Width( width ), Height( height ), Pixels( static_cast<size_t>( width ) * static_cast<size_t>( height ), 0 ) {}
	void Set( int x, int y )
	{
		// Pixels outside are dropped, so strokes and glyphs may run over the edge without a check
		// by the caller.
		if( x >= 0 && x < Width && y >= 0 && y < Height ) {
			Pixels[static_cast<size_t>( y ) * static_cast<size_t>( Width ) + static_cast<size_t>( x )] = 1;
		}
	}
	// The right and bottom ends are exclusive, as in the recorded lines.
	void Fill( int left, int top, int right, int bottom )
	{
		for( int y = top; y < bottom; y++ ) {
			for( int x = left; x < right; x++ ) {
				Set( x, y );
			}
		}
	}
};

// A DejaVu face at a pixel size, slanted by the shear and emboldened by the
// strength (both may be 0).
class CGlyphPen {
public:
	CGlyphPen( FT_Library library, bool bold, double pixels, double shear, double embolden ) : embolden( embolden )
	{
		if( FT_New_Face( library, FindDejaVuFont( false, bold ).c_str(), 0, &face ) != 0 ) {
			throw std::runtime_error( "FreeType cannot load the DejaVu face" );
		}
		// A width of 0 means the same as the height; sizes are rounded to whole pixels and not
		// below 4.
		FT_Set_Pixel_Sizes( face, 0, static_cast<FT_UInt>( std::max( 4.0, std::round( pixels ) ) ) );
		// The matrix is in 16.16 fixed point: a shear of 0.2 is 13107. It adds shear * y to x, so
		// the glyph leans to the right and its baseline stays in place.
		FT_Matrix matrix{ 0x10000, static_cast<FT_Fixed>( std::lround( shear * 0x10000 ) ), 0, 0x10000 };
		FT_Set_Transform( face, &matrix, nullptr );
	}
	// The pen owns its face, and the library must still be alive here, so a library has to be
	// declared before its pens.
	~CGlyphPen() { FT_Done_Face( face ); }
	CGlyphPen( const CGlyphPen& ) = delete;
	CGlyphPen& operator=( const CGlyphPen& ) = delete;

	// Draws the character with its origin at (x, baseline) and answers its
	// advance in pixels.
	int Draw( CMask& mask, char code, int x, int baseline )
	{
		// Loading applies the slant. The emboldening has to stand between loading and rendering,
		// since it changes the outline that the rendering reads.
		if( FT_Load_Char( face, static_cast<unsigned char>( code ), FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING ) != 0 ) {
			return 0;
		}
		FT_GlyphSlot slot = face->glyph;
		if( embolden > 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE ) {
			// Outline units are 1/64 pixel, so a strength of 1 is 64. The slot's advance is not
			// widened by this.
			FT_Outline_Embolden( &slot->outline, static_cast<FT_Pos>( std::lround( embolden * 64 ) ) );
		}
		if( FT_Render_Glyph( slot, FT_RENDER_MODE_NORMAL ) != 0 ) {
			return 0;
		}
		const int left = x + slot->bitmap_left;
		// FreeType measures the bitmap's top upwards from the baseline, while the mask's rows
		// count downwards.
		const int top = baseline - slot->bitmap_top;
		for( int gy = 0; gy < static_cast<int>( slot->bitmap.rows ); gy++ ) {
			const unsigned char* row = slot->bitmap.buffer + static_cast<ptrdiff_t>( gy ) * slot->bitmap.pitch;
			for( int gx = 0; gx < static_cast<int>( slot->bitmap.width ); gx++ ) {
				// A pixel at least about half covered turns black, which drops the soft edge.
				if( row[gx] >= 128 ) {
					mask.Set( left + gx, top + gy );
				}
			}
		}
		// The advance is in 1/64 pixel and is rounded to the nearest: 680 gives 712 >> 6 = 11.
		return static_cast<int>( ( slot->advance.x + 32 ) >> 6 );
	}

private:
	FT_Face face = nullptr;
	double embolden = 0;
};

// A polyline of the given thickness: every pixel whose centre lies within
// half of it from a segment.
void DrawPolyline( CMask& mask, const std::vector<std::pair<double, double>>& points, double thickness )
{
	const double radius = thickness / 2;
	for( size_t i = 1; i < points.size(); i++ ) {
		const auto [x0, y0] = points[i - 1];
		const auto [x1, y1] = points[i];
		const double dx = x1 - x0;
		const double dy = y1 - y0;
		// The lower bound keeps a segment between two equal points from dividing by zero; it
		// becomes a round dot.
		const double length2 = std::max( dx * dx + dy * dy, 1e-9 );
		const int left = static_cast<int>( std::floor( std::min( x0, x1 ) - radius ) );
		const int right = static_cast<int>( std::ceil( std::max( x0, x1 ) + radius ) );
		const int top = static_cast<int>( std::floor( std::min( y0, y1 ) - radius ) );
		const int bottom = static_cast<int>( std::ceil( std::max( y0, y1 ) + radius ) );
		for( int y = top; y <= bottom; y++ ) {
			for( int x = left; x <= right; x++ ) {
				const double px = x + 0.5;
				const double py = y + 0.5;
				// The nearest point of the segment, held between its ends, which makes the ends
				// round. For a segment from (0, 0) to (10, 0) and thickness 3, pixel (4, 1) has
				// its centre exactly 1.5 away and is set, pixel (4, 2) is not.
				const double t = std::clamp( ( ( px - x0 ) * dx + ( py - y0 ) * dy ) / length2, 0.0, 1.0 );
				const double ex = px - ( x0 + t * dx );
				const double ey = py - ( y0 + t * dy );
				if( ex * ex + ey * ey <= radius * radius ) {
					mask.Set( x, y );
				}
			}
		}
	}
}

// The marking's lines drawn and recorded, unsheared.
class CMarkingBuilder {
public:
	CMarkingBuilder( CMask& mask, CRenderedField& field ) : mask( mask ), field( field ) {}

	// Drawing and recording in one call keeps the truth equal to the pixels.
	void Line( TFieldLineRole role, int left, int top, int right, int bottom )
	{
		mask.Fill( left, top, right, bottom );
		field.Lines.push_back( CFieldLine{ role, left, top, right, bottom } );
	}

private:
	CMask& mask;
	CRenderedField& field;
};

// The frame's box inside the field's margins.
struct CBox {
	int Left = 0;
	int Top = 0;
	int Right = 0;
	int Bottom = 0;
};

CBox MarkingBox( const CFieldRequest& request )
{
	// A field of 520 x 140 gets margins of 13 and 25, so its box is 13..507 by 25..115. The
	// margins leave room for the strokes that cross the top and bottom lines.
	const int marginX = std::max( 12, request.Width / 40 );
	const int marginY = std::max( 10, request.Height * 18 / 100 );
	return CBox{ marginX, marginY, request.Width - marginX, request.Height - marginY };
}

void DrawMarking( const CFieldRequest& request, const CBox& box, CMask& mask, CRenderedField& field )
{
	CMarkingBuilder lines( mask, field );
	const int t = request.Thickness;
	// The count divides below, so it must not be 0. For a box 13..507, thickness 3 and 6 cells,
	// boundary 1 is 13 + 491 / 6 = 94 and boundary 6 is 504, the first column of the right line.
	const int cells = std::max( 1, request.Cells );
	// Cell boundaries at whole pixels: the left column of each stroke.
	const auto boundary = [&]( int i ) { return box.Left + ( box.Right - t - box.Left ) * i / cells; };
	switch( request.Kind ) {
		case TFieldKind::Underline:
			lines.Line( TFieldLineRole::Bottom, box.Left, box.Bottom - t, box.Right, box.Bottom );
			break;
		case TFieldKind::Frame:
		case TFieldKind::PartitionedFrame:
		case TFieldKind::FramedComb:
			lines.Line( TFieldLineRole::Bottom, box.Left, box.Bottom - t, box.Right, box.Bottom );
			lines.Line( TFieldLineRole::Top, box.Left, box.Top, box.Right, box.Top + t );
			lines.Line( TFieldLineRole::Left, box.Left, box.Top, box.Left + t, box.Bottom );
			lines.Line( TFieldLineRole::Right, box.Right - t, box.Top, box.Right, box.Bottom );
			if( request.Kind == TFieldKind::Frame ) {
				break;
			}
			// The bounds hold one value more than there are cells: the left line, the dividers and
			// the first column of the right line. A plain frame or an underline leaves them empty.
			field.CellBounds.push_back( box.Left );
			for( int i = 1; i < cells; i++ ) {
				const int x = boundary( i );
				if( request.Kind == TFieldKind::PartitionedFrame ) {
					lines.Line( TFieldLineRole::Divider, x, box.Top, x + t, box.Bottom );
				} else {
					// The height counts from the top of the bottom line: a box 90 high gives 31,
					// and the stroke drawn is 31 + t rows because it runs on through that line.
					field.DividerHeight = ( box.Bottom - box.Top ) * 35 / 100;
					lines.Line( TFieldLineRole::Divider, x, box.Bottom - t - field.DividerHeight, x + t, box.Bottom );
				}
				field.CellBounds.push_back( x );
			}
			field.CellBounds.push_back( box.Right - t );
			break;
		case TFieldKind::Comb:
			field.DividerHeight = ( box.Bottom - box.Top ) * 35 / 100;
			lines.Line( TFieldLineRole::Bottom, box.Left, box.Bottom - t, box.Right, box.Bottom );
			// The comb has no side lines, so its outer teeth are dividers too, cells + 1 in all.
			for( int i = 0; i <= cells; i++ ) {
				const int x = boundary( i );
				lines.Line( TFieldLineRole::Divider, x, box.Bottom - t - field.DividerHeight, x + t, box.Bottom );
				field.CellBounds.push_back( x );
			}
			break;
		case TFieldKind::CharBoxes: {
			// Boxes side by side with a gap between them; the top and bottom
			// lines are broken in the gaps.
			const int gap = std::max( 2 * t, 6 );
			// The division drops a remainder, so the last box may end before the frame's box does:
			// 494 columns, 6 cells and a gap of 6 give boxes of 77 and a right end of 505 instead
			// of 507.
			const int boxWidth = ( box.Right - box.Left - ( cells - 1 ) * gap ) / cells;
			const int right = box.Left + cells * boxWidth + ( cells - 1 ) * gap;
			for( int i = 0; i < cells; i++ ) {
				const int x = box.Left + i * ( boxWidth + gap );
				mask.Fill( x, box.Bottom - t, x + boxWidth, box.Bottom );
				mask.Fill( x, box.Top, x + boxWidth, box.Top + t );
			}
			// The pieces drawn above are recorded as one line across the gaps, which is why they
			// do not go through the builder.
			field.Lines.push_back( CFieldLine{ TFieldLineRole::Bottom, box.Left, box.Bottom - t, right, box.Bottom } );
			field.Lines.push_back( CFieldLine{ TFieldLineRole::Top, box.Left, box.Top, right, box.Top + t } );
			lines.Line( TFieldLineRole::Left, box.Left, box.Top, box.Left + t, box.Bottom );
			lines.Line( TFieldLineRole::Right, right - t, box.Top, right, box.Bottom );
			field.CellBounds.push_back( box.Left );
			for( int i = 1; i < cells; i++ ) {
				const int gapLeft = box.Left + i * ( boxWidth + gap ) - gap;
				// A gap gives two dividers, the right side of one box and the left side of the
				// next, but a single cell bound at its first column.
				lines.Line( TFieldLineRole::Divider, gapLeft - t, box.Top, gapLeft, box.Bottom );
				lines.Line( TFieldLineRole::Divider, gapLeft + gap, box.Top, gapLeft + gap + t, box.Bottom );
				field.CellBounds.push_back( gapLeft );
			}
			field.CellBounds.push_back( right - t );
			break;
		}
	}
}

// Glyphs along the field, their baseline a little above the bottom line so
// that descenders and the lowest strokes cross it, and a polyline or two
// crossing the top and bottom lines; nothing crosses the side lines. The
// crossings keep to the left two thirds of the field: a line's pieces are
// placed at the fitted position of their first column, and a crossing in
// the last third tilts the fit inwards there.
void DrawHandwriting( FT_Library library, const CFieldRequest& request, const CBox& box, CMask& mask, std::mt19937& random )
{
	const int t = request.Thickness;
	const int inner = box.Bottom - box.Top;
	const int left = box.Left + 3 * t + 8;
	const int right = box.Right - 3 * t - 8;
	// A field with less room along the line than its box is high stays without handwriting.
	if( right - left < inner ) {
		return;
	}
	std::uniform_real_distribution<double> unit( 0.0, 1.0 );
	// Zero cells stands for free writing along the whole field.
	const int cells = request.Kind == TFieldKind::Frame || request.Kind == TFieldKind::Underline ? 0 : std::max( 1, request.Cells );
	// In cells a character fits its cell, as on a filled-in form.
	const double height = inner * ( 0.45 + 0.15 * unit( random ) );
	const double pixels = cells > 0 ? std::min( height, 0.8 * ( box.Right - box.Left ) / cells ) : height;
	CGlyphPen pen( library, unit( random ) < 0.5, pixels, 0.15 + 0.2 * unit( random ), 0.6 + 0.8 * unit( random ) );
	// For an inner height of 90 the baseline lies 11 pixels above the bottom line, and each
	// character moves from it by -2 to 1.
	const int baseline = box.Bottom - t - std::max( 2, inner / 8 );
	// The 2 takes off the closing zero and turns the count into the last index, 27 for 28
	// characters.
	std::uniform_int_distribution<size_t> pick( 0, sizeof( HandCharacters ) - 2 );
	const int crossingTo = left + ( right - left ) * 2 / 3;
	const auto character = [&]( int x ) {
		const size_t index = pick( random );
		// Past the crossing limit a descender is folded back into the first part: "p" has index 25
		// and becomes index 3, the digit "3".
		return HandCharacters[x + pixels > crossingTo ? index % CharactersWithoutDescenders : index];
	};
	if( cells > 0 ) {
		// One character a cell, about its middle.
		const int pitch = ( box.Right - box.Left ) / cells;
		for( int i = 0; i < cells; i++ ) {
			// About one cell in four stays empty.
			if( unit( random ) < 0.25 ) {
				continue;
			}
			const int x = box.Left + i * pitch + pitch / 4 + static_cast<int>( pitch / 8 * unit( random ) );
			// Characters that would come too near the side lines are left out, which in narrow
			// cells can empty the first or the last one.
			if( x > left && x + pitch / 2 < right ) {
				pen.Draw( mask, character( x ), x, baseline + static_cast<int>( 4 * unit( random ) ) - 2 );
			}
		}
	} else {
		int x = left + static_cast<int>( 30 * unit( random ) );
		while( x < right - static_cast<int>( pixels ) ) {
			// The 2 pixels added also keep the loop moving when a glyph fails and its advance is
			// 0.
			x += pen.Draw( mask, character( x ), x, baseline + static_cast<int>( 4 * unit( random ) ) - 2 ) + 2;
		}
	}
	// A stroke down through the bottom line and one up through the top line
	// (where there is one to cross), each a few seeded points.
	std::vector<std::pair<double, double>> down;
	// The stroke ends at most 70 pixels right of its start, so taking off 80 keeps it before the
	// crossing limit, given that the left two thirds are wider than 80.
	const double x0 = left + ( crossingTo - 80 - left ) * unit( random );
	down.emplace_back( x0, box.Bottom - inner * 0.5 );
	// The lowest point is at most 8 pixels below the box and the pen adds 1.5, which stays within
	// the smallest margin of 10.
	down.emplace_back( x0 + 10 + 20 * unit( random ), box.Bottom + 4 + 4 * unit( random ) );
	down.emplace_back( x0 + 40 + 30 * unit( random ), box.Bottom - inner * ( 0.2 + 0.2 * unit( random ) ) );
	DrawPolyline( mask, down, 3 );
	// An underline and a comb have no top line to cross.
	if( request.Kind != TFieldKind::Underline && request.Kind != TFieldKind::Comb ) {
		std::vector<std::pair<double, double>> up;
		const double x1 = left + ( crossingTo - 80 - left ) * unit( random );
		up.emplace_back( x1, box.Top + inner * 0.4 );
		up.emplace_back( x1 + 15 + 15 * unit( random ), box.Top - 4 - 3 * unit( random ) );
		up.emplace_back( x1 + 35 + 20 * unit( random ), box.Top + inner * ( 0.3 + 0.2 * unit( random ) ) );
		DrawPolyline( mask, up, 3 );
	}
}

// Rows every column rises: x * k / 1024 rounded half up.
int ShearShift( int x, int slant )
{
	// Half is added before a division that must round down: x 100 and slant 51 give 11224 / 2048,
	// so 5. Integer division rounds towards zero, so a negative inexact quotient is lowered by
	// one: x 10 and slant -205 give -3076 / 2048, first -1, then -2.
	const int64_t numerator = 2 * int64_t{ x } * slant + 1024;
	int64_t quotient = numerator / 2048;
	if( numerator % 2048 != 0 && numerator < 0 ) {
		quotient--;
	}
	return static_cast<int>( quotient );
}

// The page labels, in turn.
const char* const Labels[] = { "Name", "Surname", "Date of birth", "Place", "Street", "Number", "City", "Postcode", "Phone", "Account",
	"Signature", "Date", "Amount", "Reference", "Country", "Code" };

} // namespace

std::string CFieldRequest::Name() const
{
	// The kind goes in as its enum number, so reordering the enum changes the names.
	std::ostringstream name;
	name << "kind" << static_cast<int>( Kind ) << "_" << Width << "x" << Height << "_t" << Thickness << "_c" << Cells << "_k" << Slant
		 << ( Handwriting ? "_hand" : "" ) << "_s" << Seed;
	return name.str();
}

// The copies keep the order of recording; a role the field does not have gives an empty list.
std::vector<CFieldLine> CRenderedField::LinesOf( TFieldLineRole role ) const
{
	std::vector<CFieldLine> result;
	for( const CFieldLine& line : Lines ) {
		if( line.Role == role ) {
			result.push_back( line );
		}
	}
	return result;
}

CRenderedField RenderField( const CFieldRequest& request )
{
	// The steepest slant, 256, is one row in four columns.
	if( request.Width < 64 || request.Height < 40 || request.Width > 8000 || request.Height > 4000 || request.Thickness < 1 ||
		request.Thickness > 8 || request.Cells < 1 || std::abs( request.Slant ) > 256 ) {
		throw std::runtime_error( "a form field needs a size, a line thickness, cells and a slant in range" );
	}
	CRenderedField field;
	field.Request = request;
	CMask lines( request.Width, request.Height );
	// The handwriting has its own mask so that it can be returned apart from the lines it crosses.
	CMask hand( request.Width, request.Height );
	const CBox box = MarkingBox( request );
	DrawMarking( request, box, lines, field );
	if( request.Handwriting ) {
		TextPages::CFreeTypeLibrary library;
		std::mt19937 random( request.Seed * 7919u + static_cast<unsigned>( request.Kind ) );
		DrawHandwriting( library.Library, request, box, hand, random );
	}

	// The shear moves column x up by its shift, the whole field down by the
	// largest shift so that nothing leaves it.
	field.Shifts.resize( static_cast<size_t>( request.Width ) );
	// Both start at 0, the shift of column 0. A width of 520 with slant 128 ends at a shift of 65,
	// so the field grows by 65 rows; with slant -128 the least is -65, the growth is the same and
	// the offset is 0.
	int largest = 0;
	int least = 0;
	for( int x = 0; x < request.Width; x++ ) {
		field.Shifts[static_cast<size_t>( x )] = ShearShift( x, request.Slant );
		largest = std::max( largest, field.Shifts[static_cast<size_t>( x )] );
		least = std::min( least, field.Shifts[static_cast<size_t>( x )] );
	}
	field.ShearOffset = largest;
	field.Width = request.Width;
	field.Height = request.Height + largest - least;
	const size_t size = static_cast<size_t>( field.Width ) * static_cast<size_t>( field.Height );
	field.Black.assign( size, 0 );
	field.Handwriting.assign( size, 0 );
	for( int y = 0; y < request.Height; y++ ) {
		for( int x = 0; x < request.Width; x++ ) {
			const size_t from = static_cast<size_t>( y ) * static_cast<size_t>( request.Width ) + static_cast<size_t>( x );
			// Subtracting a shift between least and largest keeps the row within the new height,
			// and since a column moves as a whole no two pixels meet.
			const size_t to = static_cast<size_t>( y + largest - field.Shifts[static_cast<size_t>( x )] ) * static_cast<size_t>( field.Width ) +
							  static_cast<size_t>( x );
			field.Black[to] = lines.Pixels[from] | hand.Pixels[from];
			field.Handwriting[to] = hand.Pixels[from];
		}
	}
	// The recorded rows become the span over all columns of the line, so under a slant Bottom -
	// Top is more than the thickness. The columns, and with them the cell bounds, do not change.
	for( CFieldLine& line : field.Lines ) {
		int top = line.Top + largest - field.Shifts[static_cast<size_t>( line.Left )];
		int bottom = line.Bottom + largest - field.Shifts[static_cast<size_t>( line.Left )];
		for( int x = line.Left; x < line.Right; x++ ) {
			top = std::min( top, line.Top + largest - field.Shifts[static_cast<size_t>( x )] );
			bottom = std::max( bottom, line.Bottom + largest - field.Shifts[static_cast<size_t>( x )] );
		}
		line.Top = top;
		line.Bottom = bottom;
	}
	return field;
}

CFormPage RenderFormPage( unsigned seed )
{
	// An A4 sheet at 300 dpi: 210 mm / 25.4 * 300 is 2480.
	constexpr int PageWidth = 2480;
	constexpr int PageHeight = 3508;
	constexpr int Rows = 20;
	constexpr int Margin = 150;
	CFormPage page;
	page.Width = PageWidth;
	page.Height = PageHeight;
	CMask mask( PageWidth, PageHeight );
	TextPages::CFreeTypeLibrary library;
	// 10 points are 41.7 pixels at this resolution, which the pen rounds to 42.
	CGlyphPen labelPen( library.Library, false, 10.0 / 72 * Dpi, 0, 0 );
	std::mt19937 random( seed );
	std::uniform_int_distribution<int> jitter( 0, 60 );
	// The rows are 160 high and the columns 1090 wide. A field is at most 760 wide and starts 300
	// into its column, so it ends before the next one.
	const int rowHeight = ( PageHeight - 2 * Margin ) / Rows;
	const int columnWidth = ( PageWidth - 2 * Margin ) / 2;
	int index = 0;
	for( int row = 0; row < Rows; row++ ) {
		for( int column = 0; column < 2; column++, index++ ) {
			CFieldRequest request;
			// Frames and underlines in turn, every fifth field another kind.
			static const TFieldKind Others[] = { TFieldKind::Comb, TFieldKind::CharBoxes, TFieldKind::PartitionedFrame, TFieldKind::FramedComb };
			// Fields 4, 9, 14 and 19 take the four other kinds in turn and fields 24 to 39 repeat
			// them, so each of these kinds appears twice among the 40 fields.
			request.Kind = index % 5 == 4 ? Others[( index / 5 ) % 4] : index % 2 == 0 ? TFieldKind::Frame : TFieldKind::Underline;
			request.Thickness = 2 + index % 3;
			request.Width = 520 + jitter( random ) * 4;
			request.Height = rowHeight - 20 - jitter( random ) / 4;
			request.Cells = 6 + index % 5;
			request.Handwriting = index % 3 != 1;
			request.Seed = seed * 1000u + static_cast<unsigned>( index );
			CPlacedField placed;
			placed.Field = RenderField( request );
			placed.Left = Margin + column * columnWidth + 300;
			// The height comes from the rendered field, not the request, because a slant would
			// make it larger.
			placed.Top = Margin + row * rowHeight + ( rowHeight - placed.Field.Height ) / 2;
			for( int y = 0; y < placed.Field.Height; y++ ) {
				for( int x = 0; x < placed.Field.Width; x++ ) {
					// Only black is copied, so a field never erases what is already on the page.
					if( placed.Field.At( x, y ) != 0 ) {
						mask.Set( placed.Left + x, placed.Top + y );
					}
				}
			}
			// The label left of the field, on the level of its lower half.
			int x = Margin + column * columnWidth + 10;
			for( const char* c = Labels[index % std::size( Labels )]; *c != 0; c++ ) {
				x += labelPen.Draw( mask, *c, x, placed.Top + placed.Field.Height * 2 / 3 );
			}
			// The move empties the placed field, so it has to follow the label, which still reads
			// its position and height.
			page.Fields.push_back( std::move( placed ) );
		}
	}
	page.Black = std::move( mask.Pixels );
	return page;
}

const CFormPage& CachedFormPage( unsigned seed )
{
	static std::mutex lock;
	static std::map<unsigned, std::unique_ptr<CFormPage>> pages;
	// The lock is held while a page is rendered, so callers wait even for another seed, and each
	// page is made once. The reference stays valid because pages are never removed from the map.
	// If rendering throws, the entry stays null and the next call tries again.
	std::lock_guard<std::mutex> guard( lock );
	std::unique_ptr<CFormPage>& page = pages[seed];
	if( page == nullptr ) {
		page = std::make_unique<CFormPage>( RenderFormPage( seed ) );
	}
	return *page;
}

} // namespace RenderedPages
