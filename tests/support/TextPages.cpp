/*
 * Renders pages of made-up text into an 8-bit ink buffer with FreeType. RenderTextPage sets a bold
 * heading, then paragraphs wrapped word by word until the bottom margin, then a centred page
 * number; the seed determines the text and the number. CFace measures and draws words from cached
 * glyphs. Horizontal pen positions stay in 26.6 fixed point (64 units to a pixel) and are rounded
 * only when a glyph is placed, while baselines are whole pixels.
 */
#include "tests/support/TextPages.h"

#include "examples/pages/FreeTypeLibrary.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

namespace TextPages {

namespace {

const char* const SerifFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const SerifBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";

// Left and Top are pixel offsets from the pen position and the baseline, Top counted upwards.
// Coverage holds Width x Height bytes without row padding.
struct CGlyph {
	int Left = 0;
	int Top = 0;
	int Width = 0;
	int Height = 0;
	long Advance = 0; // 26.6 pixels
	std::vector<uint8_t> Coverage;
};

// A font at one size, with its glyphs rendered on first use. It owns the FreeType face, hence no
// copying, and the library must outlive it.
class CFace {
public:
	CFace( FT_Library library, const std::string& file, double points, int dpi )
	{
		if( FT_New_Face( library, file.c_str(), 0, &face ) != 0 ) {
			throw std::runtime_error( "the font cannot be loaded: " + file );
		}
		if( FT_Set_Char_Size( face, 0, static_cast<FT_F26Dot6>( points * 64 ), static_cast<FT_UInt>( dpi ), static_cast<FT_UInt>( dpi ) ) != 0 ) {
			// A constructor that throws gets no destructor call, so the face is released here.
			FT_Done_Face( face );
			throw std::runtime_error( "the font cannot be sized: " + file );
		}
	}
	~CFace() { FT_Done_Face( face ); }
	CFace( const CFace& ) = delete;
	CFace& operator=( const CFace& ) = delete;

	int LineHeight() const { return static_cast<int>( face->size->metrics.height >> 6 ); }
	int Ascender() const { return static_cast<int>( face->size->metrics.ascender >> 6 ); }

	const CGlyph& Glyph( unsigned char c )
	{
		auto found = glyphs.find( c );
		if( found != glyphs.end() ) {
			return found->second;
		}
		// The entry is made before loading, so a character that fails to load stays cached as an
		// empty glyph with no advance. References into the map remain valid as more glyphs are
		// added.
		CGlyph& glyph = glyphs[c];
		if( FT_Load_Char( face, c, FT_LOAD_RENDER ) == 0 ) {
			const FT_GlyphSlot slot = face->glyph;
			glyph.Left = slot->bitmap_left;
			glyph.Top = slot->bitmap_top;
			glyph.Width = static_cast<int>( slot->bitmap.width );
			glyph.Height = static_cast<int>( slot->bitmap.rows );
			glyph.Advance = slot->advance.x;
			glyph.Coverage.resize( static_cast<size_t>( glyph.Width ) * static_cast<size_t>( glyph.Height ) );
			for( int y = 0; y < glyph.Height; y++ ) {
				// Rows in the bitmap lie pitch bytes apart, which may differ from the width, so
				// they are copied one at a time.
				const unsigned char* source = slot->bitmap.buffer + static_cast<ptrdiff_t>( y ) * slot->bitmap.pitch;
				std::copy( source, source + glyph.Width, glyph.Coverage.begin() + static_cast<ptrdiff_t>( y ) * glyph.Width );
			}
		}
		return glyph;
	}

	long Kerning( unsigned char left, unsigned char right ) const { return TextPages::Kerning( face, left, right, FT_KERNING_DEFAULT ); }

	// Width of the text in 26.6 pixels.
	long Measure( const std::string& text )
	{
		long width = 0;
		unsigned char previous = 0;
		for( const char c : text ) {
			const auto u = static_cast<unsigned char>( c );
			width += Kerning( previous, u ) + Glyph( u ).Advance;
			previous = u;
		}
		return width;
	}

	// Sets the text with its baseline at y from x (26.6) on; returns the pen
	// position after it.
	long Draw( CTextPage& page, const std::string& text, long x, int baseline )
	{
		unsigned char previous = 0;
		for( const char c : text ) {
			const auto u = static_cast<unsigned char>( c );
			x += Kerning( previous, u );
			const CGlyph& glyph = Glyph( u );
			// Adding 32, half a pixel, rounds to the nearest pixel: x = 100 (1.56 pixels) gives
			// 132 >> 6 = 2.
			const int left = static_cast<int>( ( x + 32 ) >> 6 ) + glyph.Left;
			const int top = baseline - glyph.Top;
			for( int gy = 0; gy < glyph.Height; gy++ ) {
				const int y = top + gy;
				if( y < 0 || y >= page.Height ) {
					continue;
				}
				uint8_t* row = page.Ink.data() + static_cast<size_t>( y ) * static_cast<size_t>( page.Width );
				for( int gx = 0; gx < glyph.Width; gx++ ) {
					const int px = left + gx;
					if( px >= 0 && px < page.Width ) {
						// The stronger ink wins where neighbouring glyph boxes overlap, so the
						// blank part of one does not erase the other.
						row[px] = std::max( row[px], glyph.Coverage[static_cast<size_t>( gy ) * static_cast<size_t>( glyph.Width ) + static_cast<size_t>( gx )] );
					}
				}
			}
			x += glyph.Advance;
			previous = u;
		}
		return x;
	}

private:
	FT_Face face = nullptr;
	std::map<unsigned char, CGlyph> glyphs;
};

} // namespace

std::vector<std::vector<uint8_t>> CTextPage::Binarized() const
{
	std::vector<std::vector<uint8_t>> rows( static_cast<size_t>( Height ), std::vector<uint8_t>( static_cast<size_t>( Width ) ) );
	for( int y = 0; y < Height; y++ ) {
		const uint8_t* ink = Row( y );
		std::transform( ink, ink + Width, rows[static_cast<size_t>( y )].begin(), []( uint8_t v ) { return static_cast<uint8_t>( v >= 128 ? 1 : 0 ); } );
	}
	return rows;
}

CTextPage RenderTextPage( unsigned seed, const CTextPageStyle& style )
{
	// Declared before the faces so that it is destroyed after them.
	CFreeTypeLibrary library;
	CFace body( library.Library, style.FontFile.empty() ? SerifFont : style.FontFile, style.PointSize, style.Dpi );
	CFace bold( library.Library, style.BoldFontFile.empty() ? SerifBoldFont : style.BoldFontFile, style.PointSize * 2, style.Dpi );
	CTextPage page;
	page.Width = style.Width;
	page.Height = style.Height;
	page.Ink.assign( static_cast<size_t>( page.Width ) * static_cast<size_t>( page.Height ), 0 );
	CTextMaker text( seed );

	const long left = long{ style.Margin } << 6;
	const long right = long{ page.Width - style.Margin } << 6;
	const int bottom = page.Height - style.Margin;
	int baseline = style.Margin + bold.Ascender();
	bold.Draw( page, text.Heading(), left, baseline );
	baseline += bold.LineHeight() + body.LineHeight();

	const long space = body.Glyph( ' ' ).Advance;
	// A paragraph indent of 4/3 line heights: a line of 30 pixels gives 40 pixels, 2560 in 26.6.
	const long indent = long{ 4 * body.LineHeight() / 3 } << 6;
	while( baseline < bottom ) {
		long x = left + indent;
		for( const std::string& word : text.Paragraph() ) {
			const long width = body.Measure( word );
			// A word wider than the whole line is still drawn once it stands at the left margin,
			// since wrapping again would not help.
			if( x > left && x + width > right ) {
				baseline += body.LineHeight();
				x = left;
			}
			// This leaves only the paragraph; the outer loop then ends too, because the baseline
			// is already at the bottom margin or below.
			if( baseline >= bottom ) {
				break;
			}
			x = body.Draw( page, word, x, baseline ) + space;
		}
		baseline += body.LineHeight() * 3 / 2;
	}
	// Page numbers run from 1 to 300: seed 299 gives 300, seed 300 gives 1 again.
	const std::string number = std::to_string( 1 + seed % 300 );
	// Width << 5 is half the page width in 26.6: 1000 pixels give 32000, which is 500 pixels.
	body.Draw( page, number, ( long{ page.Width } << 5 ) - body.Measure( number ) / 2, page.Height - style.Margin / 2 );
	return page;
}

const CTextPage& CachedTextPage( unsigned seed )
{
	static std::mutex lock;
	static std::map<unsigned, std::unique_ptr<CTextPage>> pages;
	// Held while rendering too, so that threads asking for the same seed render it once. Pages are
	// never removed, so the returned reference stays valid after the lock is released.
	std::lock_guard<std::mutex> guard( lock );
	std::unique_ptr<CTextPage>& page = pages[seed];
	if( page == nullptr ) {
		page = std::make_unique<CTextPage>( RenderTextPage( seed ) );
	}
	return *page;
}

} // namespace TextPages
