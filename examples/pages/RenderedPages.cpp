/*
 * Sets generated text with FreeType on a page turned by a requested angle and records where each
 * line and word lies, so the image comes with its truth. RenderPage sizes a canvas and hands it to
 * CPageBuilder, which lays out heading, columns, photo block and table in unturned layout
 * coordinates. CPlacement turns those coordinates into page pixels for the glyphs, the rules, the
 * photo and the recorded boxes alike, so ink and truth agree. Text and rules gather in the
 * canvas's ink, the photo in its block, and RenderPage mixes both into gray and black pixels at
 * the end. Font paths and finished pages are kept in caches behind mutexes.
 */
#include "pages/RenderedPages.h"

#include "pages/FreeTypeLibrary.h"
#include "pages/TextMaker.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

namespace RenderedPages {

namespace {

// The page turned about its centre: layout point q (text coordinates: u
// along the lines, v across them, y downwards) goes to page point
// Cp + R(phi) (q - Cl), R turning clockwise on the display.
class CPlacement {
public:
	// The layout's centre falls on the page's centre, whatever the two sizes. For a vertical 800 x
	// 1000 page the layout is 1000 x 800 at 90 degrees: layout point (0, 0) goes to page point
	// (800, 0), so lines start at the top right, run down and follow one another leftwards.
	CPlacement( double layoutWidth, double layoutHeight, double pageWidth, double pageHeight, double degrees ) :
		lx( layoutWidth / 2 ), ly( layoutHeight / 2 ), px( pageWidth / 2 ), py( pageHeight / 2 ),
		c( std::cos( degrees * std::numbers::pi / 180 ) ), s( std::sin( degrees * std::numbers::pi / 180 ) )
	{
	}

	CPointF ToPage( double u, double v ) const
	{
		const double du = u - lx;
		const double dv = v - ly;
		return { px + du * c - dv * s, py + du * s + dv * c };
	}
	// The inverse of ToPage: the transposed rotation undoes the turn, so a pixel can be tested
	// against an unturned layout box.
	CPointF ToLayout( double x, double y ) const
	{
		const double dx = x - px;
		const double dy = y - py;
		return { lx + dx * c + dy * s, ly - dx * s + dy * c };
	}
	double Cos() const { return c; }
	double Sin() const { return s; }

private:
	double lx, ly, px, py, c, s;
};

// A box in unturned layout pixels, y downwards. Right not beyond Left means empty, which is how a
// new box starts.
struct CLayoutBox {
	double Left = 0;
	double Top = 0;
	double Right = 0;
	double Bottom = 0;

	void Unite( const CLayoutBox& other )
	{
		// An empty box takes the other one whole; otherwise its zeros would stretch the union to
		// the layout's origin. Only this side is tested, so the other box should hold ink.
		if( Right <= Left ) {
			*this = other;
			return;
		}
		Left = std::min( Left, other.Left );
		Top = std::min( Top, other.Top );
		Right = std::max( Right, other.Right );
		Bottom = std::max( Bottom, other.Bottom );
	}
};

// Measures of one upright glyph in pixels; Top is negative for ink above the baseline.
struct CMetrics {
	double Advance = 0; // pixels
	// Ink box relative to the pen on the baseline, y downwards.
	double Left = 0;
	double Top = 0;
	double Right = 0;
	double Bottom = 0;
};

// The page being drawn: ink coverage and the block's darkness.
struct CCanvas {
	int Width = 0;
	int Height = 0;
	// Both planes hold Width x Height bytes, row by row. Ink is coverage, 0 to 255, and is merged
	// by maximum.
	std::vector<uint8_t> Ink;
	// Darkness of the photo block, 0 where there is none; it is overwritten, not merged.
	std::vector<uint8_t> Block;
};

// One font at one size. Measuring is done upright in layout coordinates and drawing with the turn
// applied, so line breaking does not depend on the page's angle. The placement is kept by
// reference and must outlive the face.
class CFace {
public:
	CFace( FT_Library library, const std::string& file, double points, int dpi, const CPlacement& placement, double turn ) :
		placement( placement )
	{
		if( FT_New_Face( library, file.c_str(), 0, &face ) != 0 ) {
			throw std::runtime_error( "the font cannot be loaded: " + file );
		}
		// FreeType takes the size in 64ths of a point, so 10.5 points become 672; the width of 0
		// means the same as the height.
		if( FT_Set_Char_Size( face, 0, static_cast<FT_F26Dot6>( std::lround( points * 64 ) ), static_cast<FT_UInt>( dpi ),
				static_cast<FT_UInt>( dpi ) ) != 0 ) {
			// The destructor does not run when the constructor throws, so the face is released
			// here.
			FT_Done_Face( face );
			throw std::runtime_error( "the font cannot be sized: " + file );
		}
		// FreeType's y axis points up: a clockwise turn on the display is a
		// turn by minus the angle there.
		const double c = std::cos( turn * std::numbers::pi / 180 );
		const double s = std::sin( turn * std::numbers::pi / 180 );
		// The matrix is in 16.16 fixed point, where 65536 stands for 1.
		matrix.xx = static_cast<FT_Fixed>( std::lround( c * 65536 ) );
		matrix.xy = static_cast<FT_Fixed>( std::lround( s * 65536 ) );
		matrix.yx = static_cast<FT_Fixed>( std::lround( -s * 65536 ) );
		matrix.yy = static_cast<FT_Fixed>( std::lround( c * 65536 ) );
	}
	~CFace() { FT_Done_Face( face ); }
	// The face is released in the destructor, so a copy would release it twice.
	CFace( const CFace& ) = delete;
	CFace& operator=( const CFace& ) = delete;

	double LineHeight() const { return static_cast<double>( face->size->metrics.height ) / 64; }
	double Ascender() const { return static_cast<double>( face->size->metrics.ascender ) / 64; }

	// Measures a character once and keeps the result; references into the map stay valid when
	// later characters are added.
	const CMetrics& Metrics( unsigned char c )
	{
		auto found = metrics.find( c );
		if( found != metrics.end() ) {
			return found->second;
		}
		// The entry is made before loading: a character that fails to load stays at zero, neither
		// advancing the pen nor leaving ink, and is not tried again.
		CMetrics& m = metrics[c];
		// DrawGlyph leaves its turn and offset set on this shared face; they are dropped before
		// measuring.
		FT_Set_Transform( face, nullptr, nullptr );
		if( FT_Load_Char( face, c, FT_LOAD_NO_HINTING ) == 0 ) {
			const FT_Glyph_Metrics& g = face->glyph->metrics;
			// The linear advance is unrounded and in 16.16 fixed point, while the bearings and
			// sizes below are in 64ths of a pixel.
			m.Advance = static_cast<double>( face->glyph->linearHoriAdvance ) / 65536;
			m.Left = static_cast<double>( g.horiBearingX ) / 64;
			m.Top = -static_cast<double>( g.horiBearingY ) / 64;
			m.Right = m.Left + static_cast<double>( g.width ) / 64;
			m.Bottom = m.Top + static_cast<double>( g.height ) / 64;
		}
		return m;
	}

	double Kerning( unsigned char left, unsigned char right ) const
	{
		return static_cast<double>( TextPages::Kerning( face, left, right, FT_KERNING_UNFITTED ) ) / 64;
	}

	// Adds up the same kerning and advances as Draw, so the width is exactly how far Draw moves
	// its pen.
	double Measure( const std::string& text )
	{
		double width = 0;
		unsigned char previous = 0;
		for( const char c : text ) {
			const auto u = static_cast<unsigned char>( c );
			width += Kerning( previous, u ) + Metrics( u ).Advance;
			previous = u;
		}
		return width;
	}

	// Sets the text with its pen at (u, baseline) of the layout; returns the
	// ink box in layout coordinates.
	CLayoutBox Draw( CCanvas& canvas, const std::string& text, double u, double baseline )
	{
		CLayoutBox box;
		unsigned char previous = 0;
		for( const char c : text ) {
			const auto code = static_cast<unsigned char>( c );
			u += Kerning( previous, code );
			const CMetrics& m = Metrics( code );
			// A glyph without ink, such as a space, only moves the pen. The pen stays in unrounded
			// layout coordinates and each origin is turned on its own, so rounding does not add up
			// along the line.
			if( m.Right > m.Left ) {
				box.Unite( CLayoutBox{ u + m.Left, baseline + m.Top, u + m.Right, baseline + m.Bottom } );
				DrawGlyph( canvas, code, placement.ToPage( u, baseline ) );
			}
			u += m.Advance;
			previous = code;
		}
		return box;
	}

	int XHeight()
	{
		// Top is negative above the baseline, hence the sign.
		return static_cast<int>( std::lround( -Metrics( 'x' ).Top ) );
	}

private:
	FT_Face face = nullptr;
	FT_Matrix matrix{};
	const CPlacement& placement;
	std::map<unsigned char, CMetrics> metrics;

	// The glyph turned through FreeType's transform, its origin at the page
	// point: the integer part places the bitmap, the fraction goes to the
	// transform's delta.
	void DrawGlyph( CCanvas& canvas, unsigned char code, CPointF origin )
	{
		const double fx = std::floor( origin.X );
		const double fy = std::floor( origin.Y );
		// The offset is in 64ths of a pixel with y upwards. An origin of (100.25, 50.75) gives the
		// whole pixel (100, 50) and the offset (16, -48).
		FT_Vector delta{ static_cast<FT_Pos>( std::lround( ( origin.X - fx ) * 64 ) ), static_cast<FT_Pos>( std::lround( -( origin.Y - fy ) * 64 ) ) };
		FT_Set_Transform( face, &matrix, &delta );
		if( FT_Load_Char( face, code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER ) != 0 ) {
			return;
		}
		const FT_GlyphSlot slot = face->glyph;
		const int left = static_cast<int>( fx ) + slot->bitmap_left;
		// bitmap_top counts upwards from the baseline to the bitmap's first row, so it is
		// subtracted on a page whose y points down.
		const int top = static_cast<int>( fy ) - slot->bitmap_top;
		const int width = static_cast<int>( slot->bitmap.width );
		for( int gy = 0; gy < static_cast<int>( slot->bitmap.rows ); gy++ ) {
			const int y = top + gy;
			if( y < 0 || y >= canvas.Height ) {
				continue;
			}
			const unsigned char* source = slot->bitmap.buffer + static_cast<ptrdiff_t>( gy ) * slot->bitmap.pitch;
			uint8_t* row = canvas.Ink.data() + static_cast<size_t>( y ) * static_cast<size_t>( canvas.Width );
			for( int gx = 0; gx < width; gx++ ) {
				const int x = left + gx;
				if( x >= 0 && x < canvas.Width ) {
					// Bitmaps of neighbouring glyphs can overlap, above all when turned; the
					// maximum keeps an empty corner of one from erasing the other's ink.
					row[x] = std::max( row[x], source[gx] );
				}
			}
		}
	}
};

// Every page pixel whose layout point falls into the box, with that point.
template<class F>
void ForEachPixelIn( const CCanvas& canvas, const CPlacement& placement, const CLayoutBox& box, F&& f )
{
	// The upright bounds of the turned box limit the search; the test of each pixel's centre below
	// decides.
	double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
	for( const CPointF p : { placement.ToPage( box.Left, box.Top ), placement.ToPage( box.Right, box.Top ),
			 placement.ToPage( box.Right, box.Bottom ), placement.ToPage( box.Left, box.Bottom ) } ) {
		minX = std::min( minX, p.X );
		minY = std::min( minY, p.Y );
		maxX = std::max( maxX, p.X );
		maxY = std::max( maxY, p.Y );
	}
	// Clipping to the page keeps the index valid; a box wholly off the page visits no pixel.
	const int x0 = std::max( 0, static_cast<int>( std::floor( minX ) ) - 1 );
	const int y0 = std::max( 0, static_cast<int>( std::floor( minY ) ) - 1 );
	const int x1 = std::min( canvas.Width, static_cast<int>( std::ceil( maxX ) ) + 2 );
	const int y1 = std::min( canvas.Height, static_cast<int>( std::ceil( maxY ) ) + 2 );
	for( int y = y0; y < y1; y++ ) {
		for( int x = x0; x < x1; x++ ) {
			// The pixel's centre.
			const CPointF q = placement.ToLayout( x + 0.5, y + 0.5 );
			// Half-open on both axes, so boxes that share an edge never share a pixel.
			if( q.X >= box.Left && q.X < box.Right && q.Y >= box.Top && q.Y < box.Bottom ) {
				f( static_cast<size_t>( y ) * static_cast<size_t>( canvas.Width ) + static_cast<size_t>( x ), q );
			}
		}
	}
}

// A photo-like block: smooth shapes of light and shade with a fine grain.
void DrawPhoto( CCanvas& canvas, const CPlacement& placement, const CLayoutBox& box, unsigned seed )
{
	// The seed fixes the three phases, so the same request draws the same block.
	std::mt19937 random( seed * 7919u + 17u );
	std::uniform_real_distribution<double> phase( 0, 2 * std::numbers::pi );
	const double p1 = phase( random ), p2 = phase( random ), p3 = phase( random );
	const double w = box.Right - box.Left;
	const double h = box.Bottom - box.Top;
	ForEachPixelIn( canvas, placement, box, [&]( size_t index, CPointF q ) {
		// u and v run from 0 to 1, so the large shapes scale with the box, while the grain below
		// follows layout pixels and keeps its fineness.
		const double u = ( q.X - box.Left ) / w;
		const double v = ( q.Y - box.Top ) / h;
		double d = 110 + 60 * std::sin( 5.1 * u + p1 ) * std::cos( 3.7 * v + p2 ) + 40 * std::sin( 11.3 * ( u + v ) + p3 ) +
			15 * std::sin( 0.9 * q.X ) * std::sin( 0.7 * q.Y );
		// The waves reach from -5 to 225, so the lower end needs the clamp before the cast.
		canvas.Block[index] = static_cast<uint8_t>( std::clamp( d, 0.0, 255.0 ) );
	} );
}

// The rules of a table: lines of the thickness at the given u and v
// positions across the box, anti-aliased by their distance from the pixel.
void DrawRules( CCanvas& canvas, const CPlacement& placement, const CLayoutBox& box, const std::vector<double>& columns,
	const std::vector<double>& rows, double thickness )
{
	const double half = thickness / 2;
	// Widened by half a rule and a pixel, so the outer rules keep their outer half and soft edge.
	CLayoutBox outer{ box.Left - half - 1, box.Top - half - 1, box.Right + half + 1, box.Bottom + half + 1 };
	ForEachPixelIn( canvas, placement, outer, [&]( size_t index, CPointF q ) {
		double distance = 1e9;
		// Column rules reach half a thickness past the box, and row rules likewise, which fills
		// the table's corners.
		if( q.Y >= box.Top - half && q.Y <= box.Bottom + half ) {
			for( const double u : columns ) {
				distance = std::min( distance, std::fabs( q.X - u ) );
			}
		}
		if( q.X >= box.Left - half && q.X <= box.Right + half ) {
			for( const double v : rows ) {
				distance = std::min( distance, std::fabs( q.Y - v ) );
			}
		}
		// For a thickness of 3, a pixel centre 1 away from the rule's middle is fully covered, one
		// 1.5 away half, and one 2 away not at all.
		const double coverage = std::clamp( half + 0.5 - distance, 0.0, 1.0 );
		if( coverage > 0 ) {
			uint8_t& ink = canvas.Ink[index];
			ink = std::max( ink, static_cast<uint8_t>( std::lround( coverage * 255 ) ) );
		}
	} );
}

// Gives a layout box in page coordinates twice: its four corners, which turn with the text and are
// not clipped, and the upright pixel box around them.
CTextBox PageBox( const CPlacement& placement, const CLayoutBox& box, int width, int height )
{
	CTextBox result;
	result.Corners = { placement.ToPage( box.Left, box.Top ), placement.ToPage( box.Right, box.Top ),
		placement.ToPage( box.Right, box.Bottom ), placement.ToPage( box.Left, box.Bottom ) };
	double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
	for( const CPointF& p : result.Corners ) {
		minX = std::min( minX, p.X );
		minY = std::min( minY, p.Y );
		maxX = std::max( maxX, p.X );
		maxY = std::max( maxY, p.Y );
	}
	// Rounded outwards and clamped to the page, with Right and Bottom exclusive: a box off the
	// page shrinks to zero width or height.
	result.Left = std::clamp( static_cast<int>( std::floor( minX ) ), 0, width );
	result.Top = std::clamp( static_cast<int>( std::floor( minY ) ), 0, height );
	result.Right = std::clamp( static_cast<int>( std::ceil( maxX ) ), 0, width );
	result.Bottom = std::clamp( static_cast<int>( std::ceil( maxY ) ), 0, height );
	return result;
}

// Lays the text out column after column, with the block and the table where
// they fit, and draws it.
class CPageBuilder {
public:
	// Vertical text is set as a horizontal layout with width and height swapped, then turned by a
	// further 90 degrees; placement and faces must get the same angle. Request, page and canvas
	// are kept by reference.
	CPageBuilder( const CPageRequest& request, CRenderedPage& page, CCanvas& canvas ) :
		request( request ), page( page ), canvas( canvas ), vertical( request.Layout == TLayout::Vertical ),
		layoutWidth( vertical ? request.Height : request.Width ), layoutHeight( vertical ? request.Width : request.Height ),
		placement( layoutWidth, layoutHeight, request.Width, request.Height, request.Angle + ( vertical ? 90.0 : 0.0 ) ),
		body( library.Library, FindDejaVuFont( request.Serif, false ), request.PointSize, request.Dpi, placement, request.Angle + ( vertical ? 90.0 : 0.0 ) ),
		bold( library.Library, FindDejaVuFont( request.Serif, true ), request.PointSize * 1.6, request.Dpi, placement, request.Angle + ( vertical ? 90.0 : 0.0 ) ),
		text( request.Seed )
	{
	}

	// Draws and records in one pass, from the heading down each column in turn. To be called once
	// per builder, since it adds to the page's lines and draws on from the text's random sequence.
	void Build()
	{
		// Margins are 0.8 inch and gutters a quarter inch, turned into pixels by the resolution.
		const double margin = 0.8 * request.Dpi;
		const double gutter = 0.25 * request.Dpi;
		// Vertical text runs in two columns across the page's height.
		const int columns = request.Layout == TLayout::ThreeColumns ? 3 : request.Layout == TLayout::OneColumn ? 1 : 2;
		const double left = margin;
		const double right = layoutWidth - margin;
		const double bottom = layoutHeight - margin;
		double baseline = margin + bold.Ascender();
		// The heading over all columns.
		{
			const std::string heading = text.Heading();
			std::vector<CLayoutBox> words;
			double u = left;
			CLayoutBox line;
			std::istringstream stream( heading );
			for( std::string word; stream >> word; ) {
				// Drawn word by word to get a box for each.
				const CLayoutBox box = bold.Draw( canvas, word, u, baseline );
				words.push_back( box );
				line.Unite( box );
				u += bold.Measure( word ) + bold.Measure( " " );
			}
			AddLine( bold, line, words );
		}
		const double top = baseline + bold.LineHeight();
		// For a layout 2480 wide at 300 dpi with two columns: (2000 - 75) / 2 = 962.5.
		const double columnWidth = ( right - left - ( columns - 1 ) * gutter ) / columns;
		const double lineHeight = body.LineHeight();
		const double space = body.Measure( " " );
		bool photoDone = !request.Photo;
		bool tableDone = !request.Table;
		std::vector<std::string> words;
		// The words and the position in them outlive the lines and columns, so a paragraph runs on
		// from one column into the next.
		size_t next = 0;
		bool indent = true;
		for( int column = 0; column < columns; column++ ) {
			const double columnLeft = left + column * ( columnWidth + gutter );
			const double columnRight = columnLeft + columnWidth;
			double y = top + body.Ascender();
			while( y + lineHeight < bottom ) {
				// y is the baseline of the next line, so the photo waits until a few lines of text
				// stand above it.
				if( !photoDone && column == 0 && y > top + 4 * lineHeight ) {
					const double height = std::min( 0.3 * ( bottom - top ), columnWidth * 0.6 );
					const double photoTop = y - body.Ascender() + 0.5 * lineHeight;
					DrawPhoto( canvas, placement, CLayoutBox{ columnLeft, photoTop, columnRight, photoTop + height }, request.Seed );
					// The photo starts half a line below the text, so 1.5 lines leave one free
					// line beneath it. Going back to the loop's head tests again whether a line
					// still fits.
					y += height + 1.5 * lineHeight;
					photoDone = true;
					continue;
				}
				// With one column this is also the photo's column; the photo is tested first.
				if( !tableDone && column == columns - 1 && y > top + 0.55 * ( bottom - top ) ) {
					y = DrawTable( columnLeft, columnRight, y - body.Ascender() + 0.5 * lineHeight ) + body.Ascender() + lineHeight;
					tableDone = true;
					continue;
				}
				// One line of the running text; a paragraph ends its line and
				// the next one starts indented.
				double u = columnLeft;
				if( indent ) {
					u += 3 * space;
					indent = false;
				}
				CLayoutBox line;
				std::vector<CLayoutBox> boxes;
				while( true ) {
					if( next == words.size() ) {
						words = text.Paragraph();
						next = 0;
						// The old paragraph ended on this line, so the words just fetched wait for
						// the next one. On a line still empty they are used at once.
						if( !boxes.empty() ) {
							indent = true;
							break;
						}
					}
					// Measured before drawing, because ink on the canvas cannot be taken back.
					const double width = body.Measure( words[next] );
					if( u + width > columnRight ) {
						if( boxes.empty() ) {
							// Skipped, since it would not fit at the start of the next line either
							// and the loop would never get past it.
							next++; // a word wider than the column
							continue;
						}
						break;
					}
					const CLayoutBox box = body.Draw( canvas, words[next], u, y );
					boxes.push_back( box );
					line.Unite( box );
					u += width + space;
					next++;
				}
				AddLine( body, line, boxes );
				y += lineHeight;
			}
		}
		// Of the body text, unturned; the heading's is larger.
		page.XHeight = body.XHeight();
	}

private:
	// Members are initialised in this order and destroyed in reverse. The faces need the library
	// and the placement, and the placement needs the layout's size, so the order must stay.
	TextPages::CFreeTypeLibrary library;
	const CPageRequest& request;
	CRenderedPage& page;
	CCanvas& canvas;
	bool vertical;
	double layoutWidth;
	double layoutHeight;
	CPlacement placement;
	CFace body;
	CFace bold;
	TextPages::CTextMaker text;

	void AddLine( CFace& face, const CLayoutBox& line, const std::vector<CLayoutBox>& words, bool inTable = false )
	{
		CTextLine result;
		result.Box = PageBox( placement, line, page.Width, page.Height );
		for( const CLayoutBox& word : words ) {
			result.Words.push_back( PageBox( placement, word, page.Width, page.Height ) );
		}
		// The face's address tells heading from body; a copy of a face would not do.
		result.PointSize = &face == &bold ? request.PointSize * 1.6 : request.PointSize;
		result.InTable = inTable;
		page.Lines.push_back( std::move( result ) );
	}

	// A ruled table of six rows and three columns from the layout row top;
	// returns its bottom.
	double DrawTable( double left, double right, double top )
	{
		constexpr int Rows = 6;
		constexpr int Columns = 3;
		const double rowHeight = 1.9 * body.LineHeight();
		const double cellWidth = ( right - left ) / Columns;
		const double padding = 0.3 * body.LineHeight();
		std::vector<double> columnRules;
		std::vector<double> rowRules;
		for( int c = 0; c <= Columns; c++ ) {
			columnRules.push_back( left + c * cellWidth );
		}
		for( int r = 0; r <= Rows; r++ ) {
			rowRules.push_back( top + r * rowHeight );
		}
		DrawRules( canvas, placement, CLayoutBox{ left, top, right, top + Rows * rowHeight }, columnRules, rowRules,
			std::max( 2.0, request.Dpi / 100.0 ) );
		for( int r = 0; r < Rows; r++ ) {
			// Centres letters taken as 0.7 of the ascender high. With a row of 95 and an ascender
			// of 40 the baseline lies 61.5 down, leaving 33.5 both above and below the letters.
			const double baseline = top + r * rowHeight + ( rowHeight + body.Ascender() * 0.7 ) / 2;
			CLayoutBox line;
			std::vector<CLayoutBox> boxes;
			for( int c = 0; c < Columns; c++ ) {
				// Header cells and the first column hold words, the others numbers from 10 to 909
				// made from seed and cell: seed 1, row 1, column 1 gives 10 + 39 = 49.
				std::string word = r == 0 ? text.Word() : c == 0 ? text.Word() : std::to_string( 10 + ( request.Seed * 31 + r * 7 + c ) % 900 );
				if( r == 0 ) {
					// Plain ASCII arithmetic: the word must start with a letter from a to z.
					word[0] = static_cast<char>( word[0] - 'a' + 'A' );
				}
				// Cut from the end until it fits between the paddings, but never to nothing.
				while( word.size() > 1 && body.Measure( word ) > cellWidth - 2 * padding ) {
					word.pop_back();
				}
				const CLayoutBox box = body.Draw( canvas, word, left + c * cellWidth + padding, baseline );
				// A cell without ink is left out, as its empty box would pull the line's box to
				// the layout's origin.
				if( box.Right > box.Left ) {
					boxes.push_back( box );
					line.Unite( box );
				}
			}
			AddLine( body, line, boxes, true );
		}
		return top + Rows * rowHeight;
	}
};

// Also the key of CachedPage, so a new request field that changes the picture must be added here,
// or different requests would share one page.
std::string Describe( const CPageRequest& r )
{
	std::ostringstream name;
	name << LayoutName( r.Layout ) << '_' << ( r.Serif ? "serif" : "sans" ) << '_' << r.PointSize << "pt_";
	name << ( r.Angle < 0 ? "minus" : "" ) << std::fabs( r.Angle ) << "deg";
	if( r.Photo ) {
		name << "_photo";
	}
	if( r.Table ) {
		name << "_table";
	}
	name << "_seed" << r.Seed << '_' << r.Dpi << "dpi_" << r.Width << 'x' << r.Height << "_noise" << r.NoiseSigma;
	// A point size of 10.5 reads 10p5 and an angle of -2.5 reads minus2p5deg, which keeps dots and
	// signs out of the name.
	std::string result = name.str();
	std::replace( result.begin(), result.end(), '.', 'p' );
	return result;
}

} // namespace

const char* LayoutName( TLayout layout )
{
	switch( layout ) {
		case TLayout::OneColumn:
			return "one_column";
		case TLayout::TwoColumns:
			return "two_columns";
		case TLayout::ThreeColumns:
			return "three_columns";
		case TLayout::Vertical:
			return "vertical";
	}
	// Reached only by a value outside the enumeration.
	return "unknown";
}

std::string CPageRequest::Name() const
{
	return Describe( *this );
}

// Returns the file of exactly this family or throws std::runtime_error. Paths found are kept; a
// failure is not, so the next call searches again.
std::string FindFontFile( const std::string& family, bool bold )
{
	static std::mutex lock;
	static std::map<std::string, std::string> found;
	// Held through the search as well, so threads asking for the same font search once.
	std::lock_guard<std::mutex> guard( lock );
	const std::string key = family + ( bold ? ":bold" : "" );
	auto known = found.find( key );
	if( known != found.end() ) {
		return known->second;
	}
	FcConfig* config = FcInitLoadConfigAndFonts();
	if( config == nullptr ) {
		throw std::runtime_error( "fontconfig cannot be initialised" );
	}
	FcPattern* pattern = FcPatternCreate();
	FcPatternAddString( pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>( family.c_str() ) );
	FcPatternAddInteger( pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR );
	FcPatternAddInteger( pattern, FC_SLANT, FC_SLANT_ROMAN );
	FcPatternAddInteger( pattern, FC_WIDTH, FC_WIDTH_NORMAL );
	// Fontconfig requires both substitutions before a match.
	FcConfigSubstitute( config, pattern, FcMatchPattern );
	FcDefaultSubstitute( pattern );
	FcResult result = FcResultNoMatch;
	FcPattern* match = FcFontMatch( config, pattern, &result );
	std::string file;
	if( match != nullptr ) {
		FcChar8* matchedFamily = nullptr;
		FcChar8* path = nullptr;
		// Fontconfig answers with the nearest font when the family is not installed, so the name
		// is compared, lest another font change the pages unnoticed.
		if( FcPatternGetString( match, FC_FAMILY, 0, &matchedFamily ) == FcResultMatch &&
			family == reinterpret_cast<const char*>( matchedFamily ) && FcPatternGetString( match, FC_FILE, 0, &path ) == FcResultMatch ) {
			// The path belongs to the matched pattern, so it is copied before the pattern is
			// destroyed.
			file = reinterpret_cast<const char*>( path );
		}
		FcPatternDestroy( match );
	}
	FcPatternDestroy( pattern );
	FcConfigDestroy( config );
	if( file.empty() ) {
		throw std::runtime_error( "fontconfig finds no " + family + " face (fonts-dejavu-core)" );
	}
	found[key] = file;
	return file;
}

std::string FindDejaVuFont( bool serif, bool bold )
{
	return FindFontFile( serif ? "DejaVu Serif" : "DejaVu Sans", bold );
}

CRenderedPage RenderPage( const CPageRequest& request )
{
	if( request.Width < 1 || request.Height < 1 || request.Dpi < 1 || request.PointSize <= 0 ) {
		throw std::runtime_error( "a page needs a size, a resolution and a point size" );
	}
	CRenderedPage page;
	page.Request = request;
	page.Width = request.Width;
	page.Height = request.Height;
	CCanvas canvas;
	canvas.Width = request.Width;
	canvas.Height = request.Height;
	// Multiplied as size_t, since the product of two int sizes could overflow.
	const size_t pixels = static_cast<size_t>( request.Width ) * static_cast<size_t>( request.Height );
	canvas.Ink.assign( pixels, 0 );
	canvas.Block.assign( pixels, 0 );
	CPageBuilder( request, page, canvas ).Build();

	// Ink a little short of black on paper a little darker than white.
	constexpr double Paper = 14;
	constexpr double InkLevel = 236;
	page.Gray.resize( pixels );
	page.Black.resize( pixels );
	// The noise has its own generator, so it does not depend on how many random numbers the text
	// or the photo used.
	std::mt19937 random( request.Seed * 104729u + 3u );
	std::normal_distribution<double> noise( 0, request.NoiseSigma );
	for( size_t i = 0; i < pixels; i++ ) {
		const double ink = canvas.Ink[i] / 255.0;
		// The darker of text and photo wins where they meet.
		const double dark = std::max( ink * InkLevel, static_cast<double>( canvas.Block[i] ) );
		// Gray is darkness: blank paper gives 14 and full ink 14 + 236 * 241 / 255, about 237,
		// before noise.
		const double value = Paper + dark * ( 255 - Paper ) / 255 + ( request.NoiseSigma > 0 ? noise( random ) : 0 );
		// The suffixed bounds match the long that lround returns, as std::clamp needs one type.
		page.Gray[i] = static_cast<uint8_t>( std::clamp( std::lround( value ), 0l, 255l ) );
		// Taken from the canvas, not from the gray value, so noise never changes it; 1 is black,
		// from half coverage up.
		page.Black[i] = canvas.Ink[i] >= 128 || canvas.Block[i] >= 128 ? 1 : 0;
	}
	return page;
}

// The reference stays valid until the process ends, because entries are never removed and each
// page has its own allocation.
const CRenderedPage& CachedPage( const CPageRequest& request )
{
	static std::mutex lock;
	static std::map<std::string, std::unique_ptr<CRenderedPage>> pages;
	// Held while rendering, so a page is made once; callers for other pages wait meanwhile.
	std::unique_lock<std::mutex> guard( lock );
	std::unique_ptr<CRenderedPage>& page = pages[request.Name()];
	if( page == nullptr ) {
		// If rendering throws, the entry stays null and the next call tries again.
		page = std::make_unique<CRenderedPage>( RenderPage( request ) );
	}
	return *page;
}

} // namespace RenderedPages
