/*
 * Renders made-up photographs and scans of documents on a table, together with the truth of where
 * their corners and text lines fall. DrawSetup turns a request and its seed into a complete setup;
 * RenderScene checks it, finds a homography for the document, draws the document's face as a
 * texture and samples face and table back through the inverse, then degrades and optionally
 * compresses the picture. The truth goes through the same homography as the pixels, so the two
 * agree. The random generators are seeded from the request, so adding, removing or reordering a
 * draw changes the scenes of existing seeds. CachedScene keeps finished scenes by the request's
 * name.
 */
#include "pages/PhotoScenes.h"

#include "pages/FreeTypeLibrary.h"
#include "pages/RenderedPages.h"
#include "pages/TextMaker.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace PhotoScenes {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double PassportPageHeightMm = 88;

double Radians( double degrees )
{
	return degrees * Pi / 180;
}

// The smoothstep curve: 0 at 0, 1 at 1 and flat at both ends, so that noise cells and the shadow's
// edge join without a crease. It expects t within 0 to 1; at 0.25 it gives 0.0625 * 2.5 = 0.156.
double Smooth( double t )
{
	return t * t * ( 3 - 2 * t );
}

///////////////////////////////////////////////////////////////////////////////
// Value noise: lattice values from a hash, smoothly interpolated, summed over
// octaves; every texture is a pure function of its coordinates and seed.

uint32_t Hash( int x, int y, uint32_t seed )
{
	// Coordinates are taken as unsigned, so negative cells are well defined and the products wrap
	// modulo 2^32. The shifts and multiplications that follow spread a change in one coordinate
	// over the whole word, so that neighbouring cells get unrelated values.
	uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>( x ) * 0x27D4EB2Du ^ static_cast<uint32_t>( y ) * 0x165667B1u;
	h ^= h >> 15;
	h *= 0x2C1B3C6Du;
	h ^= h >> 12;
	h *= 0x297A2D39u;
	h ^= h >> 15;
	return h;
}

double Lattice( int x, int y, uint32_t seed )
{
	// The divisor is 2^32, so the result runs from 0 inclusive to 1 exclusive.
	return Hash( x, y, seed ) / 4294967296.0;
}

double ValueNoise( double x, double y, uint32_t seed )
{
	// Floor rather than a plain cast keeps cell and fraction right left of zero: -0.3 gives cell
	// -1 and fraction 0.7, where a cast would give cell 0 and fraction -0.3.
	const double fx = std::floor( x );
	const double fy = std::floor( y );
	const int ix = static_cast<int>( fx );
	const int iy = static_cast<int>( fy );
	const double tx = Smooth( x - fx );
	const double ty = Smooth( y - fy );
	// Blends the values of the cell's four corners, so the result stays within theirs.
	// Neighbouring cells share two corners, which makes the noise continuous across their border.
	const double top = Lattice( ix, iy, seed ) * ( 1 - tx ) + Lattice( ix + 1, iy, seed ) * tx;
	const double bottom = Lattice( ix, iy + 1, seed ) * ( 1 - tx ) + Lattice( ix + 1, iy + 1, seed ) * tx;
	return top * ( 1 - ty ) + bottom * ty;
}

// 0 to 1, finer octaves at half the weight.
double Fbm( double x, double y, uint32_t seed, int octaves )
{
	double sum = 0;
	double weight = 0;
	double amplitude = 1;
	for( int i = 0; i < octaves; i++ ) {
		// Each octave has a seed of its own, and the factor of 2.03 below, unlike an even 2, keeps
		// the octaves' lattices from lining up.
		sum += amplitude * ValueNoise( x, y, seed + static_cast<uint32_t>( i ) * 7919u );
		weight += amplitude;
		amplitude *= 0.5;
		x *= 2.03;
		y *= 2.03;
	}
	// Dividing by the total weight brings the sum back to 0 to 1: three octaves weigh 1 + 0.5 +
	// 0.25 = 1.75.
	return sum / weight;
}

///////////////////////////////////////////////////////////////////////////////
// Tables and covers, as colours (blue, green, red; 0 to 255) of a point of
// the table's plane in millimetres.

class CSurface {
public:
	// Draws the colours and sizes of the surface once. At then only reads them, which lets the
	// rendering threads share one surface.
	CSurface( TSurface kind, uint32_t seed ) : kind( kind ), seed( seed )
	{
		std::mt19937 random( seed );
		std::uniform_real_distribution<double> unit( 0.0, 1.0 );
		const auto colour = [&]( double b0, double b1, double g0, double g1, double r0, double r1 ) {
			return cv::Vec3d( b0 + ( b1 - b0 ) * unit( random ), g0 + ( g1 - g0 ) * unit( random ), r0 + ( r1 - r0 ) * unit( random ) );
		};
		// Drawn for every kind, though only Wood uses it; drawing it in that case alone would
		// shift the numbers that the other kinds get from the same seed.
		angle = unit( random ) * Pi;
		switch( kind ) {
			case TSurface::Wood:
				base = colour( 40, 90, 70, 130, 110, 190 );
				plankWidth = 80 + 80 * unit( random );
				break;
			case TSurface::Cloth:
				base = colour( 40, 200, 40, 200, 40, 200 );
				second = colour( 30, 220, 30, 220, 30, 220 );
				pitch = 0.8 + 0.8 * unit( random );
				break;
			case TSurface::Stone: {
				const double gray = 90 + 80 * unit( random );
				// The second term tints the gray: blue moves by -15 to 5 and red by 0 to 20, so
				// the stone leans to the warm side.
				base = cv::Vec3d( gray, gray, gray ) + colour( -15, 5, -5, 10, 0, 20 );
				break;
			}
			case TSurface::Plain:
				base = colour( 30, 170, 30, 170, 30, 170 );
				break;
			case TSurface::Light: {
				const double gray = 212 + 28 * unit( random );
				base = cv::Vec3d( gray, gray, gray ) + colour( -8, 0, -4, 2, 0, 6 );
				break;
			}
			case TSurface::DarkCover: {
				const double gray = 14 + 24 * unit( random );
				base = cv::Vec3d( gray, gray, gray );
				break;
			}
			case TSurface::WhiteCover: {
				const double gray = 236 + 14 * unit( random );
				base = cv::Vec3d( gray, gray, gray );
				break;
			}
		}
	}

	// The colour may leave 0 to 255, as when a bright stone gets a vein and a light speckle on
	// top. Rendering goes on in floats, and the values are clipped when the finished picture is
	// converted to bytes.
	cv::Vec3d At( double u, double v ) const
	{
		switch( kind ) {
			case TSurface::Wood:
				return Wood( u, v );
			case TSurface::Cloth:
				return Cloth( u, v );
			case TSurface::Stone: {
				// The noise shifts the phase of the sine by up to 6 radians, so the veins wander
				// instead of running straight; a vein is drawn where the sine passes within 0.04
				// of zero. Speckles are cells of 1.3 mm, about 6 in 100 of them dark and 5 in 100
				// light.
				const double f = Fbm( u / 40, v / 40, seed, 5 );
				const double vein = std::fabs( std::sin( u / 30 + v / 55 + 6 * f ) ) < 0.04 ? 30 : 0;
				const double speckle = Lattice( static_cast<int>( std::floor( u / 1.3 ) ), static_cast<int>( std::floor( v / 1.3 ) ), seed + 5 );
				const double grain = speckle > 0.94 ? -45 : speckle < 0.05 ? 35 : 0;
				return base * ( 0.7 + 0.5 * f ) + cv::Vec3d::all( vein + grain );
			}
			case TSurface::Plain:
			case TSurface::Light:
				// A factor between 0.95 and 1.02 that changes over some 250 mm: almost flat, but
				// not a single colour.
				return base * ( 0.95 + 0.07 * Fbm( u / 250, v / 250, seed, 2 ) );
			case TSurface::DarkCover:
			case TSurface::WhiteCover:
				return base * ( 0.97 + 0.06 * ValueNoise( u / 0.6, v / 0.6, seed ) );
		}
		return base;
	}

private:
	TSurface kind;
	uint32_t seed;
	cv::Vec3d base;
	cv::Vec3d second;
	double angle = 0;
	double plankWidth = 100;
	double pitch = 1;

	// Planks along the angle, each with its grain, rings and tone, thin dark
	// gaps between them.
	cv::Vec3d Wood( double u, double v ) const
	{
		// The point in the planks' own axes. Plank numbers go below zero on one side of the
		// origin, and the floor keeps inPlank within 0 to plankWidth there too.
		const double along = u * std::cos( angle ) + v * std::sin( angle );
		const double across = -u * std::sin( angle ) + v * std::cos( angle );
		const double plank = std::floor( across / plankWidth );
		const double inPlank = across - plank * plankWidth;
		const auto plankSeed = seed + static_cast<uint32_t>( static_cast<int>( plank ) * 131 );
		// Slides each plank by up to 1000 mm along its grain, so that the pattern does not run on
		// from one plank into the next.
		const double offset = along + 1000 * Lattice( static_cast<int>( plank ), 0, seed );
		// Rings lie 9 mm apart across the plank, and the noise bends them by up to 7 radians, a
		// little over one ring.
		const double rings = 0.5 + 0.5 * std::sin( 2 * Pi * inPlank / 9 + 7 * Fbm( offset / 180, inPlank / 45, plankSeed, 3 ) );
		const double grain = Fbm( offset / 70, inPlank / 1.5, plankSeed + 1, 3 );
		double tone = 0.78 + 0.14 * rings + 0.22 * ( grain - 0.5 ) + 0.12 * ( Lattice( static_cast<int>( plank ), 1, seed ) - 0.5 );
		if( inPlank < 1.2 ) {
			tone *= 0.45;
		}
		return base * tone;
	}

	// A weave over a tartan of two colours: stripes along both axes, the
	// second colour at half strength on one stripe and full where two cross.
	cv::Vec3d Cloth( double u, double v ) const
	{
		// The two sines together span -2 to 2, so the weave's factor runs from 0.72 to 1.
		const double weave = 0.86 + 0.07 * ( std::sin( 2 * Pi * u / pitch ) + std::sin( 2 * Pi * v / pitch ) );
		// A pitch of 1 mm gives a period of 26 mm, of which a stripe takes 35 in 100, or 9.1 mm.
		const double period = 12 * pitch + 14;
		// Without fabs the remainder would be negative for negative coordinates and pass the test
		// everywhere, turning that half of the table into one stripe.
		const bool stripeU = std::fmod( std::fabs( u ), period ) < 0.35 * period;
		const bool stripeV = std::fmod( std::fabs( v ), period ) < 0.35 * period;
		const double mix = ( stripeU ? 0.5 : 0.0 ) + ( stripeV ? 0.5 : 0.0 );
		const cv::Vec3d colour = base * ( 1 - mix ) + second * mix;
		return colour * weave * ( 0.92 + 0.16 * Fbm( u / 90, v / 90, seed, 2 ) );
	}
};

///////////////////////////////////////////////////////////////////////////////
// Documents: a texture of the document's face at a scale of pixels per
// millimetre on each axis, with its outline.

struct CDocumentTexture {
	cv::Mat Face; // CV_8UC3
	double ScaleX = 1;
	double ScaleY = 1;
	// Corner radius of the outline in millimetres.
	double CornerRadius = 0;
};

// Ink coverage (0 to 255) of text set by FreeType at a pixel size, axis-aligned.
class CTextWriter {
public:
	// Opens the face in the caller's library, which must outlive the writer because the destructor
	// gives the face back to it. The callers below declare the library before their writers, so it
	// is destroyed after them.
	CTextWriter( FT_Library library, const std::string& file, double pixels )
	{
		if( FT_New_Face( library, file.c_str(), 0, &face ) != 0 ) {
			throw std::runtime_error( "the font cannot be loaded: " + file );
		}
		// A width of 0 tells FreeType to use the height for both. The floor of 4 pixels keeps
		// small scales from asking for a size of zero.
		FT_Set_Pixel_Sizes( face, 0, static_cast<FT_UInt>( std::max( 4l, std::lround( pixels ) ) ) );
	}
	~CTextWriter() { FT_Done_Face( face ); }
	CTextWriter( const CTextWriter& ) = delete;
	CTextWriter& operator=( const CTextWriter& ) = delete;

	// The width Draw will use, for centring and right alignment. It must treat characters as Draw
	// does: no kerning, and nothing for one that cannot be loaded. Advances come in 1/64 pixel,
	// hence the division.
	double Advance( const std::string& text )
	{
		double width = 0;
		for( const char c : text ) {
			if( FT_Load_Char( face, static_cast<unsigned char>( c ), FT_LOAD_DEFAULT ) == 0 ) {
				width += static_cast<double>( face->glyph->advance.x ) / 64;
			}
		}
		return width;
	}

	// Draws the text with its pen at (x, baseline) into the coverage; the
	// box of its glyphs' bitmaps (empty for none).
	cv::Rect Draw( cv::Mat& coverage, const std::string& text, double x, double baseline )
	{
		// The pen is kept in 1/64 pixel, so 10.5 becomes 672, and the fractions of the advances
		// add up instead of being rounded away at each glyph. Only the place of a bitmap is cut to
		// whole pixels.
		int pen = static_cast<int>( std::lround( x * 64 ) );
		const int base = static_cast<int>( std::lround( baseline ) );
		cv::Rect ink;
		for( const char c : text ) {
			if( FT_Load_Char( face, static_cast<unsigned char>( c ), FT_LOAD_RENDER ) != 0 ) {
				continue;
			}
			const FT_GlyphSlot slot = face->glyph;
			const int left = pen / 64 + slot->bitmap_left;
			const int top = base - slot->bitmap_top;
			// Glyphs without a bitmap, such as the space, add nothing to the box. The box is not
			// cut at the edges of the coverage, although the pixels below are.
			if( slot->bitmap.width > 0 && slot->bitmap.rows > 0 ) {
				ink |= cv::Rect( left, top, static_cast<int>( slot->bitmap.width ), static_cast<int>( slot->bitmap.rows ) );
			}
			for( int gy = 0; gy < static_cast<int>( slot->bitmap.rows ); gy++ ) {
				const int y = top + gy;
				if( y < 0 || y >= coverage.rows ) {
					continue;
				}
				const unsigned char* source = slot->bitmap.buffer + static_cast<ptrdiff_t>( gy ) * slot->bitmap.pitch;
				uint8_t* row = coverage.ptr<uint8_t>( y );
				for( int gx = 0; gx < static_cast<int>( slot->bitmap.width ); gx++ ) {
					const int px = left + gx;
					if( px >= 0 && px < coverage.cols ) {
						// The larger value wins, so a glyph whose bitmap overlaps its neighbour's
						// neither erases ink nor overflows the byte.
						row[px] = std::max( row[px], source[gx] );
					}
				}
			}
			pen += static_cast<int>( slot->advance.x );
		}
		return ink;
	}

private:
	FT_Face face = nullptr;
};

// Paper of a colour with ink of another where the coverage lies.
cv::Mat Inked( const cv::Mat& coverage, const cv::Vec3d& paper, const cv::Vec3d& ink )
{
	cv::Mat face( coverage.size(), CV_8UC3 );
	for( int y = 0; y < coverage.rows; y++ ) {
		const uint8_t* c = coverage.ptr<uint8_t>( y );
		cv::Vec3b* out = face.ptr<cv::Vec3b>( y );
		for( int x = 0; x < coverage.cols; x++ ) {
			const double t = c[x] / 255.0;
			// A coverage of 0 leaves pure paper and 255 pure ink; the gray edges of the glyphs
			// become mixtures, which keeps the text smooth.
			const cv::Vec3d value = paper * ( 1 - t ) + ink * t;
			out[x] = cv::Vec3b( cv::saturate_cast<uint8_t>( value[0] ), cv::saturate_cast<uint8_t>( value[1] ), cv::saturate_cast<uint8_t>( value[2] ) );
		}
	}
	return face;
}

std::string Upper( std::string text )
{
	for( char& c : text ) {
		c = static_cast<char>( std::toupper( static_cast<unsigned char>( c ) ) );
	}
	return text;
}

CDocumentTexture PageTexture( const CSceneSetup& setup, double scale )
{
	std::mt19937 random( setup.Request.Seed * 31u + 7u );
	RenderedPages::CPageRequest request;
	const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
		RenderedPages::TLayout::ThreeColumns };
	request.Layout = layouts[random() % 3];
	request.Photo = random() % 2 == 0;
	request.Table = random() % 3 == 0;
	request.Serif = random() % 2 == 0;
	request.Seed = setup.Request.Seed;
	// The page maker works in dots per inch: 12 pixels a millimetre are 304.8, rounded to 305. An
	// A4 page then measures 2522 x 3566 pixels.
	request.Dpi = std::max( 20, static_cast<int>( std::lround( scale * 25.4 ) ) );
	request.Width = static_cast<int>( std::lround( setup.DocumentWidthMm * request.Dpi / 25.4 ) );
	request.Height = static_cast<int>( std::lround( setup.DocumentHeightMm * request.Dpi / 25.4 ) );
	// Noise belongs to the camera and is added by Degrade after the projection; put on the page
	// here, it would be warped and averaged with the text.
	request.NoiseSigma = 0;
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
	// The matrix borrows the page's bytes without copying, so page must stay alive while it is
	// used. The const_cast is needed for the constructor only, as Inked just reads. The bytes are
	// darkness and so serve as ink coverage.
	const cv::Mat darkness( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
	CDocumentTexture texture;
	std::uniform_real_distribution<double> tint( 0.96, 1.0 );
	const double t = tint( random );
	// Colours are in the order blue, green, red. Only the blue of the paper varies, from about 227
	// to 236, which makes it slightly more or less yellow.
	texture.Face = Inked( darkness, cv::Vec3d( 236 * t, 242, 246 ), cv::Vec3d( 45, 38, 34 ) );
	// Taken from the rounded pixel size rather than from scale, so that the texture spans the
	// document exactly from edge to edge.
	texture.ScaleX = page.Width / setup.DocumentWidthMm;
	texture.ScaleY = page.Height / setup.DocumentHeightMm;
	return texture;
}

// Monospaced lines: the shop, its address, the items with their prices, the
// total and the date; with a logo, a ring with the shop's initial above
// them. Lines, when asked, get each text line's ink box in texture pixels.
CDocumentTexture ReceiptFace( double widthMm, double heightMm, unsigned seed, double scale, bool logo, std::vector<cv::Rect>* lines )
{
	// Bilinear relies on faces of at least 2 pixels on each side; the floor of 8 keeps that true
	// for very small sizes.
	const int width = std::max( 8, static_cast<int>( std::lround( widthMm * scale ) ) );
	const int height = std::max( 8, static_cast<int>( std::lround( heightMm * scale ) ) );
	cv::Mat coverage( height, width, CV_8UC1, cv::Scalar( 0 ) );
	TextPages::CFreeTypeLibrary library;
	CTextWriter regular( library.Library, RenderedPages::FindFontFile( "DejaVu Sans Mono", false ), 3.2 * scale );
	CTextWriter bold( library.Library, RenderedPages::FindFontFile( "DejaVu Sans Mono", true ), 4.4 * scale );
	TextPages::CTextMaker text( seed );
	std::mt19937 random( seed * 17u + 3u );
	const double margin = 5 * scale;
	const double right = width - margin;
	const double lineHeight = 4.2 * scale;
	double baseline = 12 * scale;
	const std::string shop = Upper( text.Word() + " " + text.Word() );
	if( logo ) {
		const cv::Point centre( width / 2, static_cast<int>( std::lround( 10 * scale ) ) );
		const int radius = static_cast<int>( std::lround( 5 * scale ) );
		cv::circle( coverage, centre, radius, cv::Scalar( 255 ), std::max( 1, static_cast<int>( std::lround( 1.2 * scale ) ) ), cv::LINE_AA );
		const std::string initial = shop.substr( 0, 1 );
		bold.Draw( coverage, initial, centre.x - bold.Advance( initial ) / 2, centre.y + 1.6 * scale );
		// The ring reaches from 5 to 15 mm, so the first baseline moves from 12 to 26 mm to clear
		// it.
		baseline += 14 * scale;
	}
	// The text lines of one baseline make one line box.
	cv::Rect line;
	// Closes the line gathered so far and starts an empty one. Lines without ink are not recorded,
	// and the rules of dashes and the initial in the ring are never added to line, so they do not
	// appear among the text lines.
	const auto endLine = [&]() {
		if( lines != nullptr && line.area() > 0 ) {
			lines->push_back( line );
		}
		line = cv::Rect();
	};
	line |= bold.Draw( coverage, shop, ( width - bold.Advance( shop ) ) / 2, baseline );
	endLine();
	baseline += 1.6 * lineHeight;
	for( int i = 0; i < 2; i++ ) {
		const std::string address = std::to_string( 1 + random() % 200 ) + " " + Upper( text.Word() ) + " STREET";
		line |= regular.Draw( coverage, address, ( width - regular.Advance( address ) ) / 2, baseline );
		endLine();
		baseline += lineHeight;
	}
	const double dashes = regular.Advance( "-" );
	// The cast drops the fraction, so the rule ends at or before the right margin. At least one
	// dash is kept, because a width below the two margins would give a negative count, which
	// size_t cannot hold.
	const std::string rule( static_cast<size_t>( std::max( 1.0, ( right - margin ) / dashes ) ), '-' );
	regular.Draw( coverage, rule, margin, baseline );
	baseline += lineHeight;
	const double bottom = height - 24 * scale;
	int total = 0;
	// Items fill the height down to 24 mm above the lower edge. If any fit, the loop ends at most
	// 4.2 mm past that; the total and date then add 1.2 and 1.4 lines, or 10.9 mm, so the date's
	// baseline stays at least 8.9 mm from the edge.
	while( baseline < bottom ) {
		const int cents = 50 + static_cast<int>( random() % 4000 );
		total += cents;
		// Tens and units of the cents are written separately to keep a leading zero: 1205 gives
		// 12, 0 and 5, so 12.05.
		const std::string price = std::to_string( cents / 100 ) + "." + std::to_string( cents % 100 / 10 ) + std::to_string( cents % 10 );
		line |= regular.Draw( coverage, Upper( text.Word() + " " + text.Word() ), margin, baseline );
		line |= regular.Draw( coverage, price, right - regular.Advance( price ), baseline );
		endLine();
		baseline += lineHeight;
	}
	regular.Draw( coverage, rule, margin, baseline );
	baseline += lineHeight * 1.2;
	const std::string sum = std::to_string( total / 100 ) + "." + std::to_string( total % 100 / 10 ) + std::to_string( total % 10 );
	line |= bold.Draw( coverage, "TOTAL", margin, baseline );
	line |= bold.Draw( coverage, sum, right - bold.Advance( sum ), baseline );
	endLine();
	baseline += lineHeight * 1.4;
	// The ranges are chosen so that no number needs padding: days 10 to 27, months 1 to 9 after a
	// fixed 0, hours 10 to 19 and minutes 10 to 59.
	const std::string date = std::to_string( 10 + random() % 18 ) + "/0" + std::to_string( 1 + random() % 9 ) + "/2024 1" +
		std::to_string( random() % 10 ) + ":" + std::to_string( 10 + random() % 50 );
	line |= regular.Draw( coverage, date, margin, baseline );
	endLine();
	CDocumentTexture texture;
	texture.Face = Inked( coverage, cv::Vec3d( 244, 243, 238 ), cv::Vec3d( 70, 62, 58 ) );
	texture.ScaleX = width / widthMm;
	texture.ScaleY = height / heightMm;
	return texture;
}

CDocumentTexture ReceiptTexture( const CSceneSetup& setup, double scale )
{
	// A lone receipt gets no logo and asks for no line boxes; those are recorded only for scenes
	// of several receipts.
	return ReceiptFace( setup.DocumentWidthMm, setup.DocumentHeightMm, setup.Request.Seed, scale, false, nullptr );
}

// A gray-brown photo with a head and shoulders, in millimetres on the face.
void DrawPortrait( cv::Mat& face, double scale, double left, double top, double width, double height, std::mt19937& random )
{
	const cv::Rect box( static_cast<int>( left * scale ), static_cast<int>( top * scale ), static_cast<int>( width * scale ),
		static_cast<int>( height * scale ) );
	const double shade = 150 + random() % 60;
	cv::rectangle( face, box, cv::Scalar( shade + 20, shade + 10, shade ), cv::FILLED );
	const cv::Point centre( box.x + box.width / 2, box.y + box.height * 2 / 5 );
	// The upper half of an ellipse centred on the lower edge of the box makes the shoulders. The
	// head is centred at two fifths of the height, with a quarter of the box's width and height as
	// its half-axes.
	cv::ellipse( face, cv::Point( centre.x, box.y + box.height ), cv::Size( box.width * 9 / 20, box.height * 3 / 10 ), 0, 180, 360,
		cv::Scalar( 70, 60, 60 ), cv::FILLED, cv::LINE_AA );
	cv::ellipse( face, centre, cv::Size( box.width / 4, box.height / 4 ), 0, 0, 360, cv::Scalar( 120, 150, 190 ), cv::FILLED, cv::LINE_AA );
}

// The details of a printed photo over the portrait of the same box: hair
// in strands, brows, eyes, nose and mouth, a collar; fine dark strokes that
// survive binarization where the flat shapes do not.
void DrawFeatures( cv::Mat& face, double scale, double left, double top, double width, double height )
{
	// A point of the box by its fractions.
	const auto at = [&]( double x, double y ) {
		return cv::Point( static_cast<int>( ( left + x * width ) * scale ), static_cast<int>( ( top + y * height ) * scale ) );
	};
	const int stroke = std::max( 1, static_cast<int>( std::lround( 0.7 * scale ) ) );
	const cv::Scalar dark( 45, 40, 40 );
	// These half-axes and the centre at (0.5, 0.4) repeat the head of DrawPortrait; a change there
	// has to be made here too, or the hair and face leave the head.
	const cv::Size head( static_cast<int>( width * scale / 4 ), static_cast<int>( height * scale / 4 ) );
	// Hair over the upper half of the head, drawn as strands.
	cv::ellipse( face, at( 0.5, 0.4 ), head + cv::Size( stroke, stroke ), 0, 180, 360, dark, 2 * stroke, cv::LINE_AA );
	for( int i = 0; i < 7; i++ ) {
		// Seven strands start at fractions 0.28 to 0.72 of the width, the outer ones a little
		// lower, and spread by 15 in 100 towards their ends, which run from 0.247 to 0.753.
		const double u = 0.28 + 0.44 * i / 6.0;
		cv::line( face, at( u, 0.15 + 0.16 * std::fabs( u - 0.5 ) ), at( 0.5 + ( u - 0.5 ) * 1.15, 0.3 ), dark, stroke, cv::LINE_AA );
	}
	for( const double u : { 0.4, 0.6 } ) {
		cv::line( face, at( u - 0.06, 0.33 ), at( u + 0.06, 0.33 ), dark, stroke, cv::LINE_AA );
		cv::ellipse( face, at( u, 0.37 ), cv::Size( static_cast<int>( 0.05 * width * scale ), stroke ), 0, 0, 360, dark, cv::FILLED, cv::LINE_AA );
	}
	cv::line( face, at( 0.5, 0.4 ), at( 0.48, 0.47 ), dark, stroke, cv::LINE_AA );
	cv::line( face, at( 0.43, 0.53 ), at( 0.57, 0.53 ), dark, stroke, cv::LINE_AA );
	// The collar on the shoulders.
	cv::line( face, at( 0.38, 0.72 ), at( 0.5, 0.88 ), cv::Scalar( 200, 200, 200 ), stroke, cv::LINE_AA );
	cv::line( face, at( 0.62, 0.72 ), at( 0.5, 0.88 ), cv::Scalar( 200, 200, 200 ), stroke, cv::LINE_AA );
}

// Lines of text: a label and a value each, in millimetres on the face.
void DrawFields( cv::Mat& coverage, CTextWriter& label, CTextWriter& value, TextPages::CTextMaker& text, double scale, double left,
	double top, int count, double pitch )
{
	for( int i = 0; i < count; i++ ) {
		// The baseline of the label; its value follows 0.45 of the pitch below. With a top of 15
		// and a pitch of 7.5 mm the first pair sits at 15 and 18.4 mm, the next at 22.5 and 25.9.
		const double y = ( top + i * pitch ) * scale;
		label.Draw( coverage, Upper( text.Word() ), left * scale, y );
		value.Draw( coverage, Upper( text.Word() + " " + text.Word() ), left * scale, y + pitch * 0.45 * scale );
	}
}

// Blends ink of a colour into the face where the coverage lies.
void Blend( cv::Mat& face, const cv::Mat& coverage, const cv::Vec3d& ink )
{
	// The coverage must have the size of the face, since both are read by the face's rows and
	// columns.
	for( int y = 0; y < face.rows; y++ ) {
		const uint8_t* c = coverage.ptr<uint8_t>( y );
		cv::Vec3b* out = face.ptr<cv::Vec3b>( y );
		for( int x = 0; x < face.cols; x++ ) {
			const double t = c[x] / 255.0;
			for( int k = 0; k < 3; k++ ) {
				out[x][k] = cv::saturate_cast<uint8_t>( out[x][k] * ( 1 - t ) + ink[k] * t );
			}
		}
	}
}

// A background of two pastel colours under fine wavy lines, sized in pixels.
cv::Mat SecurityBackground( int width, int height, double scale, std::mt19937& random )
{
	std::uniform_real_distribution<double> unit( 0.0, 1.0 );
	// Channels from 170 to 240 keep the background pale enough for dark text to stand out in every
	// drawn colour.
	const cv::Vec3d first( 170 + 70 * unit( random ), 170 + 70 * unit( random ), 170 + 70 * unit( random ) );
	const cv::Vec3d second( 170 + 70 * unit( random ), 170 + 70 * unit( random ), 170 + 70 * unit( random ) );
	const double phase = 10 * unit( random );
	cv::Mat face( height, width, CV_8UC3 );
	for( int y = 0; y < height; y++ ) {
		cv::Vec3b* row = face.ptr<cv::Vec3b>( y );
		for( int x = 0; x < width; x++ ) {
			const double u = x / scale;
			const double v = y / scale;
			// Runs from 0 at the top-left corner to nearly 1 at the bottom-right one, so the first
			// colour turns into the second along the diagonal.
			const double t = ( u + v ) / ( ( width + height ) / scale );
			// Without the inner sine the lines would be level and pi / 2.1, about 1.5 mm, apart.
			// It moves them up and down by as much as 3 / 2.1, about 1.4 mm, over a wave some 27
			// mm long. Pixels near a zero of the outer sine are darkened by a tenth.
			const double wave = std::sin( v * 2.1 + 3 * std::sin( u * 0.23 + phase ) );
			const double line = std::fabs( wave ) < 0.12 ? 0.9 : 1.0;
			const cv::Vec3d c = ( first * ( 1 - t ) + second * t ) * line;
			row[x] = cv::Vec3b( cv::saturate_cast<uint8_t>( c[0] ), cv::saturate_cast<uint8_t>( c[1] ), cv::saturate_cast<uint8_t>( c[2] ) );
		}
	}
	return face;
}

// A band with the title, a photo block, fields beside it and a number
// along the bottom, on a security background with rounded corners.
CDocumentTexture IdCardTexture( const CSceneSetup& setup, double scale )
{
	std::mt19937 random( setup.Request.Seed * 13u + 5u );
	const int width = std::max( 8, static_cast<int>( std::lround( setup.DocumentWidthMm * scale ) ) );
	const int height = std::max( 8, static_cast<int>( std::lround( setup.DocumentHeightMm * scale ) ) );
	cv::Mat face = SecurityBackground( width, height, scale, random );
	const cv::Scalar band( 90 + random() % 100, 40 + random() % 80, 20 + random() % 60 );
	// The band keeps 2 mm of the background around it.
	cv::rectangle( face, cv::Rect( static_cast<int>( 2 * scale ), static_cast<int>( 2 * scale ), width - static_cast<int>( 4 * scale ),
							   static_cast<int>( 8 * scale ) ),
		band, cv::FILLED );
	// Positions are millimetres laid out for a card of 85.6 x 54: the band ends at 10, the photo
	// covers 4 to 28 across and 13 to 44 down, the fields start at 32, and the number stands at
	// 50. They do not follow the setup's size.
	DrawPortrait( face, scale, 4, 13, 24, 31, random );
	cv::Mat coverage( height, width, CV_8UC1, cv::Scalar( 0 ) );
	// The title has a coverage of its own because it is inked in near white, while the rest of the
	// text is dark.
	cv::Mat title( height, width, CV_8UC1, cv::Scalar( 0 ) );
	TextPages::CFreeTypeLibrary library;
	CTextWriter heading( library.Library, RenderedPages::FindDejaVuFont( false, true ), 4.2 * scale );
	CTextWriter label( library.Library, RenderedPages::FindDejaVuFont( false, false ), 1.8 * scale );
	CTextWriter value( library.Library, RenderedPages::FindDejaVuFont( false, true ), 2.8 * scale );
	CTextWriter number( library.Library, RenderedPages::FindFontFile( "DejaVu Sans Mono", false ), 3.4 * scale );
	TextPages::CTextMaker text( setup.Request.Seed );
	heading.Draw( title, "IDENTITY CARD", 4 * scale, 8 * scale );
	DrawFields( coverage, label, value, text, scale, 32, 15, 4, 7.5 );
	std::string digits;
	for( int i = 0; i < 12; i++ ) {
		digits += static_cast<char>( '0' + random() % 10 );
	}
	number.Draw( coverage, digits, 32 * scale, 50 * scale );
	Blend( face, title, cv::Vec3d( 250, 250, 250 ) );
	Blend( face, coverage, cv::Vec3d( 40, 30, 30 ) );
	CDocumentTexture texture;
	texture.Face = face;
	texture.ScaleX = width / setup.DocumentWidthMm;
	texture.ScaleY = height / setup.DocumentHeightMm;
	// Lets the table show at the corners: CSceneContent::Inside leaves out what lies beyond the
	// rounding.
	texture.CornerRadius = 3.2;
	return texture;
}

// Two pages one above the other: a visa page with stamps above, the data
// page with its photo, fields and two machine-readable lines below, the fold
// between them shaded.
CDocumentTexture PassportTexture( const CSceneSetup& setup, double scale )
{
	std::mt19937 random( setup.Request.Seed * 19u + 11u );
	const int width = std::max( 8, static_cast<int>( std::lround( setup.DocumentWidthMm * scale ) ) );
	const int height = std::max( 8, static_cast<int>( std::lround( setup.DocumentHeightMm * scale ) ) );
	cv::Mat face = SecurityBackground( width, height, scale, random );
	const int fold = static_cast<int>( std::lround( height * PassportPageHeightMm / setup.DocumentHeightMm ) );
	for( int i = 0; i < 3; i++ ) {
		// Centres lie at most 9 mm right of 25, 60 and 95 mm and between 25 and 64 mm down. With a
		// radius of 13 mm the stamps end at about 77 mm, above the fold at 88.
		const cv::Point centre( static_cast<int>( ( 25 + 35 * i + random() % 10 ) * scale ), static_cast<int>( ( 25 + random() % 40 ) * scale ) );
		cv::circle( face, centre, static_cast<int>( 13 * scale ), cv::Scalar( 140, 60, 60 + 40 * i ), std::max( 1, static_cast<int>( scale * 0.6 ) ),
			cv::LINE_AA );
	}
	DrawPortrait( face, scale, 6, PassportPageHeightMm + 14, 32, 42, random );
	DrawFeatures( face, scale, 6, PassportPageHeightMm + 14, 32, 42 );
	cv::Mat coverage( height, width, CV_8UC1, cv::Scalar( 0 ) );
	TextPages::CFreeTypeLibrary library;
	CTextWriter label( library.Library, RenderedPages::FindDejaVuFont( false, false ), 1.9 * scale );
	CTextWriter value( library.Library, RenderedPages::FindDejaVuFont( false, true ), 3.0 * scale );
	CTextWriter machine( library.Library, RenderedPages::FindFontFile( "DejaVu Sans Mono", false ), 4.0 * scale );
	TextPages::CTextMaker text( setup.Request.Seed );
	DrawFields( coverage, label, value, text, scale, 44, PassportPageHeightMm + 12, 5, 8 );
	std::string first = "P<UTO" + Upper( text.Word() ) + "<<" + Upper( text.Word() );
	std::string second;
	for( int i = 0; i < 28; i++ ) {
		second += static_cast<char>( '0' + random() % 10 );
	}
	// Pads both lines to the same 44 characters, so they end at one column, and cuts names that
	// would run longer. The second line is 28 digits and 16 fillers.
	first.resize( 44, '<' );
	second.resize( 44, '<' );
	machine.Draw( coverage, first, 5 * scale, ( setup.DocumentHeightMm - 11 ) * scale );
	machine.Draw( coverage, second, 5 * scale, ( setup.DocumentHeightMm - 5 ) * scale );
	Blend( face, coverage, cv::Vec3d( 40, 30, 30 ) );
	// The fold is darkened after the text has been blended, so it shades ink and background alike:
	// to 0.7 on the fold, 0.85 at 2 mm and nothing at 4 mm. The thread comes later and keeps its
	// full colour.
	for( int y = std::max( 0, fold - static_cast<int>( 4 * scale ) ); y < std::min( height, fold + static_cast<int>( 4 * scale ) ); y++ ) {
		const double d = std::fabs( y - fold ) / ( 4 * scale );
		face.row( y ) *= 0.7 + 0.3 * d;
	}
	// The red thread stitched along the fold.
	const int stitch = std::max( 1, static_cast<int>( std::lround( 0.5 * scale ) ) );
	// Stitches of 3 mm with gaps of 2 mm; the condition leaves out one that would run over the
	// right edge.
	for( double x = 3 * scale; x + 3 * scale < width; x += 5 * scale ) {
		cv::line( face, cv::Point( static_cast<int>( x ), fold ), cv::Point( static_cast<int>( x + 3 * scale ), fold ), cv::Scalar( 40, 40, 190 ), stitch,
			cv::LINE_AA );
	}
	CDocumentTexture texture;
	texture.Face = face;
	texture.ScaleX = width / setup.DocumentWidthMm;
	texture.ScaleY = height / setup.DocumentHeightMm;
	texture.CornerRadius = 2;
	return texture;
}

CDocumentTexture DocumentTexture( const CSceneSetup& setup, double scale )
{
	switch( setup.Request.Document ) {
		case TDocument::Page:
			return PageTexture( setup, scale );
		case TDocument::Receipt:
			return ReceiptTexture( setup, scale );
		case TDocument::IdCard:
			return IdCardTexture( setup, scale );
		case TDocument::PassportSpread:
			return PassportTexture( setup, scale );
		// RenderScene does not call this for these two: an empty table needs no texture, and a
		// group of receipts gets one for each. The empty texture returned for them could not be
		// sampled.
		case TDocument::None:
		case TDocument::Receipts:
			break;
	}
	return CDocumentTexture();
}

cv::Vec3d Bilinear( const cv::Mat& face, double x, double y )
{
	// Whole coordinates mean pixel centres, and points beyond the outermost centres take the
	// edge's colour. Holding x0 to the last column but one keeps x1 inside: at x = 99 in a face
	// 100 wide, x0 is 98 and tx is 1, which gives column 99 itself.
	x = std::clamp( x, 0.0, face.cols - 1.0 );
	y = std::clamp( y, 0.0, face.rows - 1.0 );
	// Faces are at least 8 pixels on each side.
	const int x0 = std::min( static_cast<int>( x ), face.cols - 2 );
	const int y0 = std::min( static_cast<int>( y ), face.rows - 2 );
	const int x1 = x0 + 1;
	const int y1 = y0 + 1;
	const double tx = x - x0;
	const double ty = y - y0;
	const cv::Vec3b& a = face.at<cv::Vec3b>( y0, x0 );
	const cv::Vec3b& b = face.at<cv::Vec3b>( y0, x1 );
	const cv::Vec3b& c = face.at<cv::Vec3b>( y1, x0 );
	const cv::Vec3b& d = face.at<cv::Vec3b>( y1, x1 );
	cv::Vec3d out;
	for( int k = 0; k < 3; k++ ) {
		out[k] = ( a[k] * ( 1 - tx ) + b[k] * tx ) * ( 1 - ty ) + ( c[k] * ( 1 - tx ) + d[k] * tx ) * ty;
	}
	return out;
}

///////////////////////////////////////////////////////////////////////////////
// Geometry: the homography from the document's millimetres (origin at its
// top-left corner, v down) to image coordinates.

struct CProjection {
	cv::Matx33d Homography;
	// The document's own top-left, top-right, bottom-right and bottom-left corners in the image,
	// in that order however the document is turned.
	std::array<cv::Point2d, 4> Quad;
};

cv::Point2d Apply( const cv::Matx33d& h, double u, double v )
{
	// The third coordinate is the depth, by which the other two are divided to give perspective.
	// It must not be zero, and only points with a positive one lie in front of the camera.
	const cv::Vec3d p = h * cv::Vec3d( u, v, 1 );
	return cv::Point2d( p[0] / p[2], p[1] / p[2] );
}

double SignedArea( const std::array<cv::Point2d, 4>& quad )
{
	// The shoelace formula. With y pointing down, the sum is positive for corners that run
	// clockwise on the screen; the callers take the absolute value.
	double sum = 0;
	for( size_t i = 0; i < 4; i++ ) {
		const cv::Point2d& a = quad[i];
		const cv::Point2d& b = quad[( i + 1 ) % 4];
		sum += a.x * b.y - b.x * a.y;
	}
	return sum / 2;
}

// Rotation by an angle about a unit axis (Rodrigues).
cv::Matx33d AxisRotation( const cv::Vec3d& axis, double angle )
{
	const double c = std::cos( angle );
	const double s = std::sin( angle );
	const double x = axis[0];
	const double y = axis[1];
	const double z = axis[2];
	return cv::Matx33d( c + x * x * ( 1 - c ), x * y * ( 1 - c ) - z * s, x * z * ( 1 - c ) + y * s, y * x * ( 1 - c ) + z * s,
		c + y * y * ( 1 - c ), y * z * ( 1 - c ) - x * s, z * x * ( 1 - c ) - y * s, z * y * ( 1 - c ) + x * s, c + z * z * ( 1 - c ) );
}

class CPlacement {
public:
	CPlacement( const CSceneSetup& setup, double width, double height ) : setup( setup ), width( width ), height( height )
	{
		const CCamera& camera = setup.Camera;
		const int w = setup.Request.Width;
		const int h = setup.Request.Height;
		// The focal length in pixels, with the longer side of the image taken as 36 mm: 28 mm at
		// 1600 pixels gives about 1244.
		focal = camera.FocalMm * std::max( w, h ) / 36.0;
		const double roll = Radians( camera.RollDegrees );
		const cv::Matx33d rollRotation( std::cos( roll ), -std::sin( roll ), 0, std::sin( roll ), std::cos( roll ), 0, 0, 0, 1 );
		// The tilt turns the plane about the image axis across its direction,
		// so that the table's points that way move away from the camera.
		const double direction = Radians( camera.TiltDirectionDegrees );
		const cv::Vec3d axis( std::sin( direction ), -std::cos( direction ), 0 );
		// The roll acts first, within the document's plane, and the tilt after it. The tilt's
		// direction is therefore one of the image and does not turn with the document.
		rotation = AxisRotation( axis, Radians( camera.TiltDegrees ) ) * rollRotation;
	}

	// Places the document to cover the frame share inside the margin (less
	// when it would not fit), then moves it by the shift within the room
	// left, keeping its area.
	CProjection Place() const
	{
		const double w = setup.Request.Width;
		const double h = setup.Request.Height;
		// One percent of the shorter side, but at least 4 pixels: 12 for an image of 1600 x 1200.
		const double margin = std::max( 4.0, 0.01 * std::min( w, h ) );
		const double target = setup.Camera.FrameShare * w * h;
		// Distance for photos, millimetres per pixel for scans: the area
		// falls with its square either way.
		double distance = ( IsScan() ? 1 : focal ) * std::sqrt( width * height / target );
		// Solve writes the distance it found back into its argument, so the loop below moves on
		// from there. Each of its steps goes 3 in 100 farther away, and 200 of them would take the
		// document several hundred times as far.
		CProjection projection = Solve( distance, 0, 0, target );
		for( int i = 0; i < 200 && !Fits( projection.Quad, margin ); i++ ) {
			distance *= 1.03;
			projection = Project( distance, 0, 0 );
		}
		// Measured after the fitting loop, so the shift keeps the area the document really has,
		// which may be less than the share asked for.
		const double area = std::fabs( SignedArea( projection.Quad ) );
		const cv::Rect2d box = Bounds( projection.Quad );
		// Half of the free width, which is how far the centred box can move either way. For 1600
		// pixels, a margin of 12 and a box of 800 it is 388, so a shift of 1 brings the box to the
		// margin.
		const double roomX = std::max( 0.0, ( w - 2 * margin - box.width ) / 2 );
		const double roomY = std::max( 0.0, ( h - 2 * margin - box.height ) / 2 );
		// The box's centre moved to the frame's centre, then by the shift.
		double dx = w / 2 - ( box.x + box.width / 2 ) + setup.Camera.ShiftX * roomX;
		double dy = h / 2 - ( box.y + box.height / 2 ) + setup.Camera.ShiftY * roomY;
		// Moving the document sideways changes its perspective and so its outline, and the room
		// computed for the centred box may not suffice. The distance is solved again for each try,
		// from the same start, and the move shrinks by 15 in 100 until the outline fits. If no try
		// fits, the centred placement is returned.
		for( int i = 0; i < 40; i++ ) {
			double moved = distance;
			const CProjection kept = Solve( moved, dx, dy, area );
			if( Fits( kept.Quad, margin ) ) {
				return kept;
			}
			dx *= 0.85;
			dy *= 0.85;
		}
		return projection;
	}

private:
	const CSceneSetup& setup;
	const double width;
	const double height;
	double focal = 1;
	cv::Matx33d rotation;

	bool IsScan() const { return setup.Request.Capture == TCapture::Scan; }

	// The distance at which the document, shifted by (dx, dy) pixels, covers
	// the area.
	CProjection Solve( double& distance, double dx, double dy, double area ) const
	{
		// Area falls with the square of the distance, so scaling by the root of the ratio is exact
		// for a document seen face on and closes in step by step under a tilt. A quad four times
		// too large doubles the distance.
		for( int i = 0; i < 12; i++ ) {
			// Millimetres a pixel at the document's centre, which turns the shift into the plane's
			// units. It changes with the distance and so is worked out anew in each round.
			const double perPixel = IsScan() ? distance : distance / focal;
			distance *= std::sqrt( std::fabs( SignedArea( Project( distance, dx * perPixel, dy * perPixel ).Quad ) ) / area );
		}
		const double perPixel = IsScan() ? distance : distance / focal;
		return Project( distance, dx * perPixel, dy * perPixel );
	}

	CProjection Project( double distance, double tx, double ty ) const
	{
		const double w = setup.Request.Width;
		const double h = setup.Request.Height;
		// Moves the middle of the document to the origin, so that it turns and tilts about its
		// centre and the distance is measured to that point.
		const cv::Matx33d centre( 1, 0, -width / 2, 0, 1, -height / 2, 0, 0, 1 );
		CProjection projection;
		if( setup.Request.Capture == TCapture::Scan ) {
			// A scan has a last row of 0, 0, 1: scale, turn and shift without perspective. The
			// tilt and the focal length play no part in it.
			const double roll = Radians( setup.Camera.RollDegrees );
			const double s = 1 / distance;
			projection.Homography = cv::Matx33d( s * std::cos( roll ), -s * std::sin( roll ), w / 2 + tx / distance, s * std::sin( roll ),
										s * std::cos( roll ), h / 2 + ty / distance, 0, 0, 1 ) *
				centre;
		} else {
			const cv::Matx33d intrinsic( focal, 0, w / 2, 0, focal, h / 2, 0, 0, 1 );
			// The document's plane has a depth of zero in its own axes, so the third column of the
			// rotation drops out and the translation takes its place.
			const cv::Matx33d pose( rotation( 0, 0 ), rotation( 0, 1 ), tx, rotation( 1, 0 ), rotation( 1, 1 ), ty, rotation( 2, 0 ), rotation( 2, 1 ),
				distance );
			projection.Homography = intrinsic * pose * centre;
		}
		projection.Quad = { Apply( projection.Homography, 0, 0 ), Apply( projection.Homography, width, 0 ),
			Apply( projection.Homography, width, height ), Apply( projection.Homography, 0, height ) };
		return projection;
	}

	static cv::Rect2d Bounds( const std::array<cv::Point2d, 4>& quad )
	{
		double x0 = quad[0].x;
		double x1 = quad[0].x;
		double y0 = quad[0].y;
		double y1 = quad[0].y;
		for( const cv::Point2d& p : quad ) {
			x0 = std::min( x0, p.x );
			x1 = std::max( x1, p.x );
			y0 = std::min( y0, p.y );
			y1 = std::max( y1, p.y );
		}
		return cv::Rect2d( x0, y0, x1 - x0, y1 - y0 );
	}

	bool Fits( const std::array<cv::Point2d, 4>& quad, double margin ) const
	{
		const cv::Rect2d box = Bounds( quad );
		return box.x >= margin && box.y >= margin && box.x + box.width <= setup.Request.Width - margin &&
			box.y + box.height <= setup.Request.Height - margin;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Rendering.

// What covers a point of the table's plane: the document, a finger over it
// and a shadow, evaluated for every sample.
// A document's face on the table's plane: the plane's millimetres taken to
// the face's own by an affine map.
struct CPlacedFace {
	// Not owned; the texture must stay at its address for as long as the face is used.
	const CDocumentTexture* Texture = nullptr;
	cv::Matx23d ToFace = cv::Matx23d( 1, 0, 0, 0, 1, 0 );
	double Width = 0;
	double Height = 0;
};

class CSceneContent {
public:
	// Faces that overlap show the first.
	CSceneContent( const CSceneSetup& setup, const CSurface& surface, std::vector<CPlacedFace> faces ) :
		setup( setup ), surface( surface ), faces( std::move( faces ) ), width( setup.DocumentWidthMm ), height( setup.DocumentHeightMm )
	{
		const CDegradations& d = setup.Degradations;
		// The member is tested, not the parameter of the same name, which has been moved from.
		// Without a face the point and normal stay zero, and At returns before it would use them.
		if( d.Occlusion != TOcclusion::None && !this->faces.empty() ) {
			// The point on the side and the outward normal, in millimetres.
			const cv::Point2d corners[4] = { { 0, 0 }, { width, 0 }, { width, height }, { 0, height } };
			// Brings any number to 0 to 3, negative ones included: -1 becomes 3. The sides are
			// top, right, bottom and left.
			const int side = ( ( d.OcclusionSide % 4 ) + 4 ) % 4;
			const cv::Point2d a = corners[side];
			const cv::Point2d b = corners[( side + 1 ) % 4];
			const cv::Point2d along = ( b - a ) / cv::norm( b - a );
			// A quarter turn of the side's direction. Along the top, (1, 0) gives (0, -1), which
			// points up and out of the document because v grows downwards.
			const cv::Point2d outward( along.y, -along.x );
			occlusionPoint = a + ( b - a ) * std::clamp( d.OcclusionPosition, 0.0, 1.0 );
			occlusionNormal = outward;
		}
	}

	// Called by several threads at once, so it must go on changing nothing. The occlusion is
	// applied after the face or table has been chosen, so it covers both.
	cv::Vec3d At( double u, double v ) const
	{
		cv::Vec3d colour;
		bool covered = false;
		for( const CPlacedFace& face : faces ) {
			const double fu = face.ToFace( 0, 0 ) * u + face.ToFace( 0, 1 ) * v + face.ToFace( 0, 2 );
			const double fv = face.ToFace( 1, 0 ) * u + face.ToFace( 1, 1 ) * v + face.ToFace( 1, 2 );
			if( Inside( face, fu, fv ) ) {
				// Half a pixel is taken off because Bilinear counts from pixel centres: the centre
				// of the first pixel lies at 0.5 and must become 0.
				colour = Bilinear( face.Texture->Face, fu * face.Texture->ScaleX - 0.5, fv * face.Texture->ScaleY - 0.5 );
				covered = true;
				break;
			}
		}
		if( !covered ) {
			colour = surface.At( u, v );
		}
		const CDegradations& d = setup.Degradations;
		if( faces.empty() ) {
			return colour;
		}
		if( d.Occlusion == TOcclusion::Finger ) {
			// A capsule 16 mm across from 70 mm outside the side to 12 mm inside.
			constexpr double Radius = 8;
			const cv::Point2d from = occlusionPoint + occlusionNormal * 70;
			const cv::Point2d to = occlusionPoint - occlusionNormal * 12;
			const cv::Point2d p( u, v );
			// The nearest point on the finger's axis. Holding t to 0 to 1 makes the distance count
			// from the axis's ends beyond them, which rounds the fingertip.
			const double t = std::clamp( ( p - from ).dot( to - from ) / ( to - from ).dot( to - from ), 0.0, 1.0 );
			const double distance = cv::norm( p - ( from + ( to - from ) * t ) );
			if( distance < Radius ) {
				// 1 along the axis and 0.55 at the edge, following a half circle, so that the
				// finger looks round.
				const double shade = 0.55 + 0.45 * std::sqrt( 1 - Sqr( distance / Radius ) );
				colour = cv::Vec3d( 120, 150, 205 ) * shade;
			}
		} else if( d.Occlusion == TOcclusion::Shadow ) {
			// A soft disc over the side, a third of it on the document.
			constexpr double Radius = 45;
			constexpr double Penumbra = 12;
			const cv::Point2d centre = occlusionPoint + occlusionNormal * ( Radius * 0.4 );
			// Grows from 0 at the rim to 1 at 12 mm inside it. A point 39 mm from the centre gets
			// 6 / 12 = 0.5, and with a depth of 0.5 its colour is multiplied by 0.75.
			const double inside = std::clamp( ( Radius - cv::norm( cv::Point2d( u, v ) - centre ) ) / Penumbra, 0.0, 1.0 );
			colour *= 1 - std::clamp( d.ShadowDepth, 0.0, 1.0 ) * Smooth( inside );
		}
		return colour;
	}

private:
	const CSceneSetup& setup;
	const CSurface& surface;
	const std::vector<CPlacedFace> faces;
	const double width;
	const double height;
	cv::Point2d occlusionPoint;
	cv::Point2d occlusionNormal;

	static double Sqr( double x ) { return x * x; }

	static bool Inside( const CPlacedFace& face, double u, double v )
	{
		if( u < 0 || v < 0 || u >= face.Width || v >= face.Height ) {
			return false;
		}
		const double r = face.Texture->CornerRadius;
		if( r <= 0 ) {
			return true;
		}
		// The nearest point of the rectangle drawn in by the radius. Beside the straight edges the
		// difference is at most r along one axis, so only the corners can fail: with a radius of
		// 3.2, the point (0.5, 0.5) is 2.7 off on each axis, and 14.6 exceeds 10.2. The radius
		// must not exceed half a side, or the clamp's limits would cross.
		const double cx = std::clamp( u, r, face.Width - r );
		const double cy = std::clamp( v, r, face.Height - r );
		return Sqr( u - cx ) + Sqr( v - cy ) <= r * r;
	}
};

// The scene's colours at every pixel, the mean of its samples, in floats.
cv::Mat RenderSamples( const CSceneSetup& setup, const cv::Matx33d& toPlane, const CSceneContent& content )
{
	const int w = setup.Request.Width;
	const int h = setup.Request.Height;
	const int s = setup.Supersampling;
	cv::Mat image( h, w, CV_32FC3 );
	// Seen past the horizon: a dim wall.
	const cv::Vec3d wall( 60, 60, 60 );
	// Each thread fills rows of its own and only reads everything else, so no lock is needed.
	const auto renderRows = [&]( int first, int last ) {
		for( int y = first; y < last; y++ ) {
			cv::Vec3f* row = image.ptr<cv::Vec3f>( y );
			for( int x = 0; x < w; x++ ) {
				cv::Vec3d sum( 0, 0, 0 );
				for( int sy = 0; sy < s; sy++ ) {
					for( int sx = 0; sx < s; sx++ ) {
						// Samples sit in the middle of an even s x s grid within the pixel: at
						// 0.25 and 0.75 for two a side.
						const cv::Vec3d p = toPlane * cv::Vec3d( x + ( sx + 0.5 ) / s, y + ( sy + 0.5 ) / s, 1 );
						// The third coordinate is one over the depth here, so it falls to zero at
						// the horizon and is negative beyond it. Dividing there would give points
						// behind the camera.
						sum += p[2] > 1e-12 ? content.At( p[0] / p[2], p[1] / p[2] ) : wall;
					}
				}
				row[x] = cv::Vec3f( sum / ( s * s ) );
			}
		}
	};
	// The number of processors may be reported as 0 when it is not known; the lower limit then
	// leaves one thread.
	const int threads = static_cast<int>( std::clamp( std::thread::hardware_concurrency(), 1u, 8u ) );
	std::vector<std::thread> workers;
	// Rounded up so that the bands cover all rows: 1001 rows on 8 threads give bands of 126 and a
	// last one of 119.
	const int band = ( h + threads - 1 ) / threads;
	for( int first = 0; first < h; first += band ) {
		workers.emplace_back( renderRows, first, std::min( h, first + band ) );
	}
	// The workers use the local image and lambda by reference, so all must end before the function
	// returns.
	for( std::thread& worker : workers ) {
		worker.join();
	}
	return image;
}

// The steps follow the light's way into a camera: uneven lighting, then defocus and motion, then
// noise. Noise has to come last, as a blur after it would smooth it away. The image stays in
// floats and may leave 0 to 255.
void Degrade( cv::Mat& image, const CSceneSetup& setup )
{
	const CDegradations& d = setup.Degradations;
	const int w = image.cols;
	const int h = image.rows;
	if( d.LightGradient != 0 || d.Vignette != 0 ) {
		// Dividing by half the diagonal puts the image's corners at a radius of 1, so the settings
		// mean the same at any size.
		const double halfDiagonal = std::hypot( w, h ) / 2;
		const double dx = std::cos( Radians( d.LightDegrees ) );
		const double dy = std::sin( Radians( d.LightDegrees ) );
		for( int y = 0; y < h; y++ ) {
			cv::Vec3f* row = image.ptr<cv::Vec3f>( y );
			for( int x = 0; x < w; x++ ) {
				const double px = ( x + 0.5 - w / 2.0 ) / halfDiagonal;
				const double py = ( y + 0.5 - h / 2.0 ) / halfDiagonal;
				// The gradient takes away nothing on one side and up to its full value on the side
				// it points to; at the centre, 0.4 leaves 0.8. The vignette takes its full value
				// at the corners. The result is held at 0 below, so no colour turns negative.
				const double light = 1 - d.LightGradient * ( 0.5 + 0.5 * ( px * dx + py * dy ) ) - d.Vignette * ( px * px + py * py );
				row[x] *= static_cast<float>( std::max( 0.0, light ) );
			}
		}
	}
	if( d.DefocusSigma > 0 ) {
		cv::GaussianBlur( image, image, cv::Size(), d.DefocusSigma, d.DefocusSigma, cv::BORDER_REFLECT );
	}
	if( d.MotionLength >= 1 ) {
		// An odd side gives the kernel a middle pixel: a length of 5 gives 2 * 3 + 1 = 7, enough
		// for the line at any angle.
		const int side = 2 * static_cast<int>( std::ceil( d.MotionLength / 2 ) ) + 1;
		cv::Mat kernel( side, side, CV_32F, cv::Scalar( 0 ) );
		const cv::Point2d centre( side / 2, side / 2 );
		const cv::Point2d half( std::cos( Radians( d.MotionDegrees ) ) * d.MotionLength / 2, std::sin( Radians( d.MotionDegrees ) ) * d.MotionLength / 2 );
		cv::line( kernel, centre - half, centre + half, cv::Scalar( 1 ), 1, cv::LINE_AA );
		// The weights must add up to 1, or the blur would change the brightness.
		kernel /= cv::sum( kernel )[0];
		cv::filter2D( image, image, -1, kernel, cv::Point( -1, -1 ), 0, cv::BORDER_REFLECT );
	}
	if( d.NoiseSigma > 0 ) {
		cv::Mat noise( image.size(), CV_32FC3 );
		cv::RNG random( setup.Request.Seed * 2654435761u + 97u );
		random.fill( noise, cv::RNG::NORMAL, 0, d.NoiseSigma );
		image += noise;
	}
}

// Called before anything is rendered, since the later steps divide by these values: the placement
// by the frame share, the sampling by the number of samples, the texture scales by the document's
// size.
void Validate( const CSceneSetup& setup )
{
	const CSceneRequest& r = setup.Request;
	const CCamera& c = setup.Camera;
	if( r.Width < 64 || r.Height < 64 ) {
		throw std::invalid_argument( "a scene needs at least 64 x 64 pixels" );
	}
	if( c.FocalMm <= 0 || c.TiltDegrees < 0 || c.TiltDegrees > 60 || c.FrameShare <= 0 || c.FrameShare > 1 ) {
		throw std::invalid_argument( "the camera is out of range" );
	}
	if( setup.Supersampling < 1 || setup.Supersampling > 4 || setup.Degradations.JpegQuality < 0 || setup.Degradations.JpegQuality > 100 ) {
		throw std::invalid_argument( "the sampling or the JPEG quality is out of range" );
	}
	if( r.Document != TDocument::None && ( setup.DocumentWidthMm <= 0 || setup.DocumentHeightMm <= 0 ) ) {
		throw std::invalid_argument( "a document needs a size" );
	}
	if( r.Document == TDocument::Receipts &&
		( setup.Receipts.empty() || std::any_of( setup.Receipts.begin(), setup.Receipts.end(), []( const CReceiptPlacement& receipt ) {
			  // Written as a negation so that a size that is not a number is refused as well.
			  return !( receipt.WidthMm > 0 && receipt.HeightMm > 0 );
		  } ) ) ) {
		throw std::invalid_argument( "a receipts scene needs receipts of some size" );
	}
}

// A point of a receipt's own millimetres (origin at its top-left corner) on
// the group's plane.
cv::Point2d OnPlane( const CReceiptPlacement& receipt, double x, double y )
{
	// Turns the point about the receipt's centre, clockwise on the screen for a positive angle.
	// RenderScene holds the inverse as a matrix, and the two must change together, or the truth
	// would no longer lie on the drawn receipts.
	const double t = Radians( receipt.TurnDegrees );
	const double dx = x - receipt.WidthMm / 2;
	const double dy = y - receipt.HeightMm / 2;
	return cv::Point2d( receipt.CentreXMm + dx * std::cos( t ) - dy * std::sin( t ), receipt.CentreYMm + dx * std::sin( t ) + dy * std::cos( t ) );
}

std::array<cv::Point2d, 4> PlaneCorners( const CReceiptPlacement& receipt )
{
	return { OnPlane( receipt, 0, 0 ), OnPlane( receipt, receipt.WidthMm, 0 ), OnPlane( receipt, receipt.WidthMm, receipt.HeightMm ),
		OnPlane( receipt, 0, receipt.HeightMm ) };
}

// The box around the receipts' corners on the plane.
cv::Rect2d GroupBox( const std::vector<CReceiptPlacement>& receipts )
{
	// The bounds start inside out, so the first corner sets all four. The list must not be empty,
	// as the box would then have an infinite negative size.
	double x0 = INFINITY;
	double y0 = INFINITY;
	double x1 = -INFINITY;
	double y1 = -INFINITY;
	for( const CReceiptPlacement& receipt : receipts ) {
		for( const cv::Point2d& p : PlaneCorners( receipt ) ) {
			x0 = std::min( x0, p.x );
			y0 = std::min( y0, p.y );
			x1 = std::max( x1, p.x );
			y1 = std::max( y1, p.y );
		}
	}
	return cv::Rect2d( x0, y0, x1 - x0, y1 - y0 );
}

// Lays the receipts out from left to right on one plane, shortens them until they can be shown
// large enough, and moves their common box to the origin. From then on the group is placed like a
// single document of the box's size; the scale is drawn first and passed on as a frame share.
CSceneSetup DrawReceiptsSetup( const CSceneRequest& request )
{
	std::mt19937 random( request.Seed * 7919u + 524287u );
	std::uniform_real_distribution<double> unit( 0.0, 1.0 );
	const auto between = [&]( double low, double high ) { return low + ( high - low ) * unit( random ); };
	CSceneSetup setup;
	setup.Request = request;
	// A count given in the request is held to 4. The number is drawn only if none is given, so the
	// same seed yields other receipts with and without a count.
	const int count = request.ReceiptCount > 0 ? std::min( 4, request.ReceiptCount ) : 1 + static_cast<int>( random() % 4 );
	std::vector<CReceiptPlacement>& receipts = setup.Receipts;
	for( int i = 0; i < count; i++ ) {
		CReceiptPlacement receipt;
		receipt.WidthMm = unit( random ) < 0.5 ? 58 : 80;
		receipt.HeightMm = between( 120, 400 );
		receipt.Seed = request.Seed * 131u + static_cast<unsigned>( i ) * 7u + 1u;
		if( i > 0 && unit( random ) < 0.4 ) {
			// Touching its left neighbour at the same turn, shifted along it so
			// that the outline shows the two.
			const CReceiptPlacement& left = receipts.back();
			receipt.TurnDegrees = left.TurnDegrees;
			const double shift = between( 15, 60 ) * ( unit( random ) < 0.5 ? -1 : 1 );
			const double t = Radians( receipt.TurnDegrees );
			// Half of each width puts the two edges exactly together: 69 mm between the centres of
			// an 80 and a 58 mm receipt.
			const double across = ( left.WidthMm + receipt.WidthMm ) / 2;
			receipt.CentreXMm = left.CentreXMm + across * std::cos( t ) - shift * std::sin( t );
			receipt.CentreYMm = left.CentreYMm + across * std::sin( t ) + shift * std::cos( t );
		} else {
			receipt.TurnDegrees = between( -4, 4 );
			const double t = Radians( std::fabs( receipt.TurnDegrees ) );
			// Half the width of the upright box around the turned receipt. At 4 degrees an 80 x
			// 400 mm receipt needs about 54 mm instead of 40, and with less the gap to its
			// neighbour could close.
			const double half = ( receipt.WidthMm * std::cos( t ) + receipt.HeightMm * std::sin( t ) ) / 2;
			const double right = i == 0 ? 0 : GroupBox( receipts ).br().x + between( 6, 24 );
			receipt.CentreXMm = right + half;
			receipt.CentreYMm = between( -30, 30 );
		}
		receipts.push_back( receipt );
	}
	// Pixels a millimetre: at least what makes the narrowest receipt an
	// eighth of the width (with room for the perspective), at most what
	// fits the frame; the longest receipt is shortened until both hold.
	const double w = request.Width;
	const double h = request.Height;
	// The share of the shorter side left by the margins that CPlacement::Place keeps, less a tenth
	// to spare: for 1200 pixels, 0.9 * ( 1 - 24 / 1200 ) = 0.882.
	const double room = 0.9 * ( 1 - 2 * std::max( 4.0, 0.01 * std::min( w, h ) ) / std::min( w, h ) );
	double narrowest = INFINITY;
	for( const CReceiptPlacement& receipt : receipts ) {
		narrowest = std::min( narrowest, receipt.WidthMm );
	}
	// An eighth of the width for the narrowest receipt, with 1.3 as the allowance: 1600 pixels and
	// 58 mm give 1.3 * 200 / 58, about 4.5 pixels a millimetre.
	const double lowest = 1.3 * w / 8 / narrowest;
	double highest = 0;
	for( int i = 0; i < 100; i++ ) {
		const cv::Rect2d box = GroupBox( receipts );
		highest = room * std::min( w / box.width, h / box.height );
		const auto longest = std::max_element( receipts.begin(), receipts.end(),
			[]( const CReceiptPlacement& a, const CReceiptPlacement& b ) { return a.HeightMm < b.HeightMm; } );
		// Ends once the sizes allow the wanted scale or nothing is left to shorten. Going from 400
		// to 120 mm takes 15 steps of 8 in 100, so four receipts need 60 and the limit of 100 is
		// not reached; highest therefore belongs to the final heights.
		if( highest >= lowest || longest->HeightMm <= 120 ) {
			break;
		}
		longest->HeightMm = std::max( 120.0, longest->HeightMm * 0.92 );
	}
	const cv::Rect2d box = GroupBox( receipts );
	// CPlacement takes the document to reach from the origin to its width and height, so the
	// group's box is moved there.
	for( CReceiptPlacement& receipt : receipts ) {
		receipt.CentreXMm -= box.x;
		receipt.CentreYMm -= box.y;
	}
	setup.DocumentWidthMm = box.width;
	setup.DocumentHeightMm = box.height;
	// If even the shortest receipts do not allow the lowest scale, the largest one that fits is
	// used.
	const double perMm = highest >= lowest ? between( lowest, highest ) : highest;

	const double table = unit( random );
	setup.Surface = table < 0.3 ? TSurface::Wood : table < 0.55 ? TSurface::Cloth : table < 0.8 ? TSurface::Stone : TSurface::Plain;
	CCamera& camera = setup.Camera;
	camera.FocalMm = between( 26, 50 );
	camera.TiltDegrees = 20 * std::sqrt( unit( random ) );
	camera.TiltDirectionDegrees = between( 0, 360 );
	camera.RollDegrees = between( -10, 10 );
	// Place works from a share of the frame, so the scale is converted: 2 pixels a millimetre and
	// a box of 200 x 300 mm cover 240000 pixels, or 0.125 of 1600 x 1200.
	camera.FrameShare = std::clamp( perMm * perMm * box.width * box.height / ( w * h ), 0.01, 1.0 );
	camera.ShiftX = between( -1, 1 );
	camera.ShiftY = between( -1, 1 );
	CDegradations& d = setup.Degradations;
	const double size = std::min( w, h ) / 1200.0;
	d.LightGradient = between( 0, 0.35 );
	d.LightDegrees = between( 0, 360 );
	d.Vignette = between( 0, 0.25 );
	d.Occlusion = unit( random ) < 0.15 ? TOcclusion::Shadow : TOcclusion::None;
	d.OcclusionSide = static_cast<int>( random() % 4 );
	d.OcclusionPosition = between( 0.2, 0.8 );
	d.ShadowDepth = between( 0.2, 0.5 );
	d.DefocusSigma = unit( random ) < 0.5 ? between( 0.3, 1.5 ) * size : 0;
	if( unit( random ) < 0.2 ) {
		d.MotionLength = between( 2, 6 ) * size;
		d.MotionDegrees = between( 0, 180 );
	}
	d.NoiseSigma = between( 1, 5 );
	d.JpegQuality = unit( random ) < 0.8 ? static_cast<int>( std::lround( between( 60, 90 ) ) ) : 0;
	return setup;
}

// Chooses the first corner anew but keeps the order around the outline. It is the one with the
// smallest x + y, the upper one on a tie. For (900, 100), (900, 700), (100, 700), (100, 100) the
// last has the smallest sum, and the list becomes (100, 100), (900, 100), (900, 700), (100, 700).
std::array<cv::Point2d, 4> ImageOrder( const std::array<cv::Point2d, 4>& corners )
{
	size_t first = 0;
	for( size_t i = 1; i < 4; i++ ) {
		const double sum = corners[i].x + corners[i].y;
		const double best = corners[first].x + corners[first].y;
		if( sum < best || ( sum == best && corners[i].y < corners[first].y ) ) {
			first = i;
		}
	}
	std::array<cv::Point2d, 4> ordered;
	for( size_t i = 0; i < 4; i++ ) {
		ordered[i] = corners[( first + i ) % 4];
	}
	return ordered;
}

} // namespace

// These words go into CSceneRequest::Name and so into the key of CachedScene, which is why no two
// documents may share one.
const char* DocumentName( TDocument document )
{
	switch( document ) {
		case TDocument::Page:
			return "page";
		case TDocument::Receipt:
			return "receipt";
		case TDocument::IdCard:
			return "id-card";
		case TDocument::PassportSpread:
			return "passport";
		case TDocument::None:
			return "empty";
		case TDocument::Receipts:
			return "receipts";
	}
	return "?";
}

const char* SurfaceName( TSurface surface )
{
	switch( surface ) {
		case TSurface::Wood:
			return "wood";
		case TSurface::Cloth:
			return "cloth";
		case TSurface::Stone:
			return "stone";
		case TSurface::Plain:
			return "plain";
		case TSurface::Light:
			return "light";
		case TSurface::DarkCover:
			return "dark-cover";
		case TSurface::WhiteCover:
			return "white-cover";
	}
	return "?";
}

// Also the key of CachedScene, so whatever changes the scene has to be part of it; otherwise one
// request would get another's picture. The receipt count appears only when it is set, as in
// receipts-photo-1600x1200-s3-n2, since any count of 0 or less means a drawn one.
std::string CSceneRequest::Name() const
{
	return std::string( DocumentName( Document ) ) + ( Capture == TCapture::Scan ? "-scan-" : "-photo-" ) + std::to_string( Width ) + "x" +
		std::to_string( Height ) + "-s" + std::to_string( Seed ) + ( Document == TDocument::Receipts && ReceiptCount > 0 ? "-n" + std::to_string( ReceiptCount ) : "" );
}

CSceneSetup DrawSetup( const CSceneRequest& request )
{
	if( request.Width < 64 || request.Height < 64 ) {
		throw std::invalid_argument( "a scene needs at least 64 x 64 pixels" );
	}
	if( request.Document == TDocument::Receipts ) {
		return DrawReceiptsSetup( request );
	}
	// Document and capture enter the seed, so one seed gives unrelated cameras and tables for
	// different kinds of scene.
	std::mt19937 random( request.Seed * 7919u + static_cast<unsigned>( request.Document ) * 104729u + static_cast<unsigned>( request.Capture ) );
	std::uniform_real_distribution<double> unit( 0.0, 1.0 );
	const auto between = [&]( double low, double high ) { return low + ( high - low ) * unit( random ); };
	CSceneSetup setup;
	setup.Request = request;
	switch( request.Document ) {
		case TDocument::Page:
			setup.DocumentWidthMm = 210;
			setup.DocumentHeightMm = 297;
			break;
		case TDocument::Receipt:
			setup.DocumentWidthMm = 80;
			setup.DocumentHeightMm = between( 150, 300 );
			break;
		case TDocument::IdCard:
			setup.DocumentWidthMm = 85.6;
			setup.DocumentHeightMm = 54;
			break;
		case TDocument::PassportSpread:
			setup.DocumentWidthMm = 125;
			setup.DocumentHeightMm = 2 * PassportPageHeightMm;
			break;
		case TDocument::None:
		case TDocument::Receipts:
			break;
	}
	// Pixels of a 1200-pixel frame: blur and lengths grow with the size.
	const double size = std::min( request.Width, request.Height ) / 1200.0;
	CCamera& camera = setup.Camera;
	CDegradations& d = setup.Degradations;
	// A scan returns early: it sets no tilt, focal length, vignette, occlusion or motion, and
	// these keep their defaults. The roll stays within 3 degrees, while a photo below may lie at
	// any angle.
	if( request.Capture == TCapture::Scan ) {
		setup.Surface = unit( random ) < 0.5 ? TSurface::DarkCover : TSurface::WhiteCover;
		camera.RollDegrees = between( -3, 3 );
		camera.FrameShare = between( 0.6, 0.92 );
		camera.ShiftX = between( -1, 1 );
		camera.ShiftY = between( -1, 1 );
		d.LightGradient = between( 0, 0.08 );
		d.LightDegrees = between( 0, 360 );
		d.DefocusSigma = between( 0, 0.8 ) * size;
		d.NoiseSigma = between( 1, 3 );
		d.JpegQuality = unit( random ) < 0.5 ? static_cast<int>( std::lround( between( 60, 90 ) ) ) : 0;
		return setup;
	}
	const double table = unit( random );
	// One number is compared with rising limits, so each share is the difference of two: 25 in 100
	// wood, 20 each for cloth, stone and plain, and 15 light.
	setup.Surface = table < 0.25 ? TSurface::Wood : table < 0.45 ? TSurface::Cloth : table < 0.65 ? TSurface::Stone : table < 0.85 ? TSurface::Plain
																																	 : TSurface::Light;
	camera.FocalMm = between( 26, 50 );
	// The root makes small tilts rarer, as if the tilt were a point spread evenly over a disc with
	// the direction below: half of the photos tilt by more than 21 degrees.
	camera.TiltDegrees = 30 * std::sqrt( unit( random ) );
	camera.TiltDirectionDegrees = between( 0, 360 );
	camera.RollDegrees = between( 0, 360 );
	camera.FrameShare = between( 0.2, 0.8 );
	camera.ShiftX = between( -1, 1 );
	camera.ShiftY = between( -1, 1 );
	d.LightGradient = between( 0, 0.45 );
	d.LightDegrees = between( 0, 360 );
	d.Vignette = between( 0, 0.3 );
	const double occlusion = unit( random );
	// 20 in 100 photos get a shadow, 15 a finger and 65 neither. Side, position and depth are
	// drawn in any case, so this choice does not shift the numbers after it.
	d.Occlusion = occlusion < 0.2 ? TOcclusion::Shadow : occlusion < 0.35 ? TOcclusion::Finger : TOcclusion::None;
	d.OcclusionSide = static_cast<int>( random() % 4 );
	d.OcclusionPosition = between( 0.2, 0.8 );
	d.ShadowDepth = between( 0.3, 0.7 );
	d.DefocusSigma = unit( random ) < 0.5 ? between( 0.3, 2.0 ) * size : 0;
	if( unit( random ) < 0.3 ) {
		d.MotionLength = between( 2, 10 ) * size;
		d.MotionDegrees = between( 0, 180 );
	}
	d.NoiseSigma = between( 1, 6 );
	// A quality of 0 makes RenderScene skip the compression, which happens for about one photo in
	// five.
	d.JpegQuality = unit( random ) < 0.8 ? static_cast<int>( std::lround( between( 60, 90 ) ) ) : 0;
	return setup;
}

// Works on its own copy. The placement reads only the request and the camera, so the corners stay
// where they are in the degraded scene and the two pictures can be compared.
CSceneSetup WithoutDegradations( CSceneSetup setup )
{
	setup.Degradations = CDegradations();
	return setup;
}

CSceneSetup WithFastCropRoll( CSceneSetup setup )
{
	// The nearest quarter turn is kept and only the rest is limited: 100 degrees split into 90 and
	// 10, 350 into 360 and -10.
	const double quarter = 90 * std::round( setup.Camera.RollDegrees / 90 );
	setup.Camera.RollDegrees = quarter + std::clamp( setup.Camera.RollDegrees - quarter, -FastCropMaxRollOffQuarter, FastCropMaxRollOffQuarter );
	return setup;
}

CPhotoScene RenderScene( const CSceneSetup& setup )
{
	Validate( setup );
	const CSceneRequest& request = setup.Request;
	const bool hasDocument = request.Document != TDocument::None;
	// An empty table is placed as an A4 page would be.
	const double width = hasDocument ? setup.DocumentWidthMm : 210;
	const double height = hasDocument ? setup.DocumentHeightMm : 297;
	const CProjection projection = CPlacement( setup, width, height ).Place();
	CPhotoScene scene;
	scene.Setup = setup;
	scene.Width = request.Width;
	scene.Height = request.Height;
	scene.HasDocument = hasDocument;
	std::vector<CDocumentTexture> textures;
	std::vector<CPlacedFace> faces;
	if( hasDocument ) {
		// The same four points in two orders: by the document's own corners, which tells which way
		// up it lies, and by their place in the image. For a group of receipts they are the
		// corners of the group's box.
		scene.DocumentCorners = projection.Quad;
		scene.Corners = ImageOrder( projection.Quad );
		// Texture pixels a little finer than the samples of the document's
		// largest side, at most 12 a millimetre (about 300 dpi).
		double scale = 0;
		const double sides[4] = { width, height, width, height };
		for( size_t i = 0; i < 4; i++ ) {
			// The most pixels a millimetre along any side; under a tilt the near side has more
			// than the far one, and the texture must suffice for it.
			scale = std::max( scale, cv::norm( projection.Quad[i] - projection.Quad[( i + 1 ) % 4] ) / sides[i] );
		}
		// A side shown at 3 pixels a millimetre with 2 samples a pixel gives 1.5 * 3 * 2 = 9. The
		// lower limit of 2 keeps the face of a tiny document from shrinking to nothing.
		const double texturePerMm = std::clamp( 1.5 * scale * setup.Supersampling, 2.0, 12.0 );
		if( request.Document == TDocument::Receipts ) {
			textures.reserve( setup.Receipts.size() );
			for( const CReceiptPlacement& receipt : setup.Receipts ) {
				std::vector<cv::Rect> lines;
				textures.push_back( ReceiptFace( receipt.WidthMm, receipt.HeightMm, receipt.Seed, texturePerMm, true, &lines ) );
				const CDocumentTexture& face = textures.back();
				CReceiptTruth truth;
				const std::array<cv::Point2d, 4> corners = PlaneCorners( receipt );
				for( size_t k = 0; k < 4; k++ ) {
					truth.Corners[k] = Apply( projection.Homography, corners[k].x, corners[k].y );
				}
				for( const cv::Rect& line : lines ) {
					// A line's box goes from texture pixels to the receipt's millimetres, then to
					// the plane and through the homography. Its corners are carried over one by
					// one, because a turned or tilted box is no longer upright.
					const double x0 = line.x / face.ScaleX;
					const double y0 = line.y / face.ScaleY;
					const double x1 = ( line.x + line.width ) / face.ScaleX;
					const double y1 = ( line.y + line.height ) / face.ScaleY;
					std::array<cv::Point2d, 4> box;
					const cv::Point2d own[4] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
					for( size_t k = 0; k < 4; k++ ) {
						const cv::Point2d onPlane = OnPlane( receipt, own[k].x, own[k].y );
						box[k] = Apply( projection.Homography, onPlane.x, onPlane.y );
					}
					truth.Lines.push_back( box );
				}
				scene.Receipts.push_back( truth );
			}
			for( size_t i = 0; i < setup.Receipts.size(); i++ ) {
				const CReceiptPlacement& receipt = setup.Receipts[i];
				const double t = Radians( receipt.TurnDegrees );
				const double c = std::cos( t );
				const double sn = std::sin( t );
				// The inverse of OnPlane.
				const cv::Matx23d toFace( c, sn, receipt.WidthMm / 2 - c * receipt.CentreXMm - sn * receipt.CentreYMm, -sn, c,
					receipt.HeightMm / 2 + sn * receipt.CentreXMm - c * receipt.CentreYMm );
				// Pointers are taken only after all textures have been added, when the vector no
				// longer moves its elements.
				faces.push_back( CPlacedFace{ &textures[i], toFace, receipt.WidthMm, receipt.HeightMm } );
			}
		} else {
			textures.push_back( DocumentTexture( setup, texturePerMm ) );
			faces.push_back( CPlacedFace{ &textures[0], cv::Matx23d( 1, 0, 0, 0, 1, 0 ), width, height } );
		}
	}
	const CSurface surface( setup.Surface, request.Seed * 48271u + 11u );
	const CSceneContent content( setup, surface, faces );
	// The inverse takes image points to the plane, so every pixel gets a colour; going forward
	// from the texture would leave holes.
	cv::Mat image = RenderSamples( setup, projection.Homography.inv(), content );
	Degrade( image, setup );
	// Rounds and clips the floats to bytes. Despite the member's name the channels are in the
	// order blue, green, red, which imencode expects and the gray formula below relies on.
	image.convertTo( scene.Rgb, CV_8UC3 );
	if( setup.Degradations.JpegQuality > 0 ) {
		std::vector<uint8_t> bytes;
		// Encoded and decoded again just for the traces of the compression. The gray image is made
		// afterwards, so it shows them too.
		cv::imencode( ".jpg", scene.Rgb, bytes, { cv::IMWRITE_JPEG_QUALITY, setup.Degradations.JpegQuality } );
		scene.Rgb = cv::imdecode( bytes, cv::IMREAD_COLOR );
	}
	scene.Gray.create( scene.Rgb.size(), CV_8UC1 );
	for( int y = 0; y < scene.Rgb.rows; y++ ) {
		const cv::Vec3b* in = scene.Rgb.ptr<cv::Vec3b>( y );
		uint8_t* out = scene.Gray.ptr<uint8_t>( y );
		for( int x = 0; x < scene.Rgb.cols; x++ ) {
			// The weights of red, green and blue add up to 32768, so the shift by 15 divides by
			// their sum, and 16384 rounds. The result is darkness: white gives 0, black 255, and
			// pure red 255 - 76 = 179.
			out[x] = static_cast<uint8_t>( 255 - ( ( 9798 * in[x][2] + 19235 * in[x][1] + 3735 * in[x][0] + 16384 ) >> 15 ) );
		}
	}
	return scene;
}

// The lock is held while the scene is made, so a second caller waits instead of rendering it
// again. Scenes are never removed and each has its own allocation, so the reference stays valid as
// others are added. If making one throws, its entry stays null and the next call tries again.
const CPhotoScene& CachedScene( const CSceneRequest& request )
{
	static std::mutex lock;
	static std::map<std::string, std::unique_ptr<CPhotoScene>> scenes;
	std::unique_lock<std::mutex> guard( lock );
	std::unique_ptr<CPhotoScene>& scene = scenes[request.Name()];
	if( scene == nullptr ) {
		scene = std::make_unique<CPhotoScene>( MakeScene( request ) );
	}
	return *scene;
}

} // namespace PhotoScenes
