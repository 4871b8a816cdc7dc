/*
 * Makes text pages with a known truth, damages them repeatably, writes them as BMP files and
 * scores binarizations against the truth. RenderDegradedPage turns the text mask into blurred ink,
 * adds paper texture, has CMarks prepare the fields of the photographic marks, and then composes
 * each pixel from paper, ink, light and noise. The truth comes from the mask before the blur.
 * Random values come from generators seeded by the degradation, so the order of the draws is part
 * of the result. Pages of the two built-in lists are rendered on first use and kept in one cache
 * behind a mutex.
 */
#include "tests/support/DegradedPages.h"

#include "tests/support/TextPages.h"

#include "examples/pages/PageDefects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

namespace TextPages {

namespace {

// Smooth random values of about unit size on a grid of the given cell side,
// interpolated bilinearly.
std::vector<float> ValueNoise( int width, int height, int cell, std::mt19937& random )
{
	// One extra column for the cell cut by the division and one for the right neighbour of the
	// last cell. Width 10 with cells of 3 gives 5 columns: pixel 9 lies in cell 3 and reads grid
	// points 3 and 4.
	const int columns = width / cell + 2;
	const int rows = height / cell + 2;
	std::normal_distribution<float> normal( 0, 1 );
	std::vector<float> grid( static_cast<size_t>( columns ) * rows );
	for( float& value : grid ) {
		value = normal( random );
	}
	std::vector<float> noise( static_cast<size_t>( width ) * height );
	for( int y = 0; y < height; y++ ) {
		const int gy = y / cell;
		const float fy = static_cast<float>( y % cell ) / cell;
		for( int x = 0; x < width; x++ ) {
			const int gx = x / cell;
			const float fx = static_cast<float>( x % cell ) / cell;
			const auto g = [&]( int i, int j ) { return grid[static_cast<size_t>( j ) * columns + i]; };
			const float top = g( gx, gy ) * ( 1 - fx ) + g( gx + 1, gy ) * fx;
			const float bottom = g( gx, gy + 1 ) * ( 1 - fx ) + g( gx + 1, gy + 1 ) * fx;
			noise[static_cast<size_t>( y ) * width + x] = top * ( 1 - fy ) + bottom * fy;
		}
	}
	return noise;
}

// Fills in what varies between the standard pages; size, paper, blur and shadow width keep the
// defaults of CDegradation.
CDegradation Page( const char* name, unsigned seed, double points, int inkDepth, int ramp, int shadow, double noise, int texture = 0 )
{
	CDegradation d;
	d.Name = name;
	d.Seed = seed;
	d.PointSize = points;
	d.InkDepth = inkDepth;
	d.RampDepth = ramp;
	d.ShadowDepth = shadow;
	d.NoiseSigma = noise;
	d.TextureDepth = texture;
	return d;
}

// Smooth random values of about unit size that change over the given
// distance, a smooth step between grid points.
std::vector<float> SmoothField( int width, int height, int cell, std::mt19937& random )
{
	const int columns = width / cell + 2;
	const int rows = height / cell + 2;
	std::normal_distribution<float> normal( 0, 1 );
	std::vector<float> grid( static_cast<size_t>( columns ) * rows );
	for( float& value : grid ) {
		value = normal( random );
	}
	// The slope is zero at 0 and 1, so neighbouring cells join without a crease; plain bilinear
	// weights would show the grid.
	const auto step = []( float t ) { return t * t * ( 3 - 2 * t ); };
	std::vector<float> field( static_cast<size_t>( width ) * height );
	for( int y = 0; y < height; y++ ) {
		const float fy = step( static_cast<float>( y % cell ) / cell );
		for( int x = 0; x < width; x++ ) {
			const float fx = step( static_cast<float>( x % cell ) / cell );
			const auto g = [&]( int i, int j ) { return grid[static_cast<size_t>( j ) * columns + i]; };
			const int gx = x / cell;
			const int gy = y / cell;
			const float top = g( gx, gy ) * ( 1 - fx ) + g( gx + 1, gy ) * fx;
			const float bottom = g( gx, gy + 1 ) * ( 1 - fx ) + g( gx + 1, gy + 1 ) * fx;
			field[static_cast<size_t>( y ) * width + x] = top * ( 1 - fy ) + bottom * fy;
		}
	}
	return field;
}

double SmoothStep( double t )
{
	t = std::clamp( t, 0.0, 1.0 );
	return t * t * ( 3 - 2 * t );
}

// The distance of (x, y) from the edge of the page on the given side.
double SideDistance( unsigned side, int x, int y, int width, int height )
{
	// The outermost pixel is at distance 0 on each side: at width 1200, x = 1199 is 0 from the
	// right. The side must be a single bit, since a combination of bits would fall into the
	// default and count as the bottom.
	switch( side ) {
		case PS_Left:
			return x;
		case PS_Right:
			return width - 1 - x;
		case PS_Top:
			return y;
		default:
			return height - 1 - y;
	}
}

constexpr unsigned Sides[] = { PS_Left, PS_Right, PS_Top, PS_Bottom };

// The light of the vignette, the band and the lid at a pixel, 1 for none.
double MarginLight( const CDegradation& d, int x, int y, int width, int height )
{
	double light = 1;
	for( const unsigned side : Sides ) {
		if( ( d.VignetteSides & side ) != 0 ) {
			// With level 0.3 and reach 400 the light is 0.3 at the edge, 0.65 at 200 pixels and
			// full from 400 on. Where two sides meet in a corner their factors multiply.
			const double t = SideDistance( side, x, y, width, height ) / d.VignetteReach;
			light *= d.VignetteLevel + ( 1 - d.VignetteLevel ) * SmoothStep( t );
		}
	}
	if( d.BandSide != 0 ) {
		// At BandOffset the light is BandLevel; with level 0.35 it is back to about 0.61 one
		// BandWidth away, on either side.
		const double u = ( SideDistance( d.BandSide, x, y, width, height ) - d.BandOffset ) / d.BandWidth;
		light *= 1 - ( 1 - d.BandLevel ) * std::exp( -0.5 * u * u );
	}
	if( d.LidSide != 0 ) {
		// The rise is centred on LidWidth and spans LidSoftness to both sides: with 50 and 12 the
		// light stays at LidLevel up to pixel 38, is half risen at 50 and full from 62.
		// LidSoftness must be above 0 because it divides.
		const double t = ( SideDistance( d.LidSide, x, y, width, height ) - d.LidWidth + d.LidSoftness ) / ( 2 * d.LidSoftness );
		light *= d.LidLevel + ( 1 - d.LidLevel ) * SmoothStep( t );
	}
	return light;
}

// The darkening of the stains, 0 for none, up to about 1 in a blot's middle.
std::vector<float> StainField( const CDegradation& d, int width, int height, std::mt19937& random )
{
	std::vector<float> stains( static_cast<size_t>( width ) * height, 0.0f );
	std::uniform_real_distribution<double> unit( 0, 1 );
	for( int s = 0; s < d.Stains; s++ ) {
		// Each stain takes five draws in a fixed order, so raising the number of stains adds blots
		// without moving the earlier ones.
		const double cx = unit( random ) * width;
		const double cy = unit( random ) * height;
		const double rx = 30 + 80 * unit( random );
		const double ry = rx * ( 0.6 + 0.8 * unit( random ) );
		const double strength = 0.5 + 0.5 * unit( random );
		// Three radii out, the blot has fallen to 1/730 of its strength, so cutting it off at this
		// box leaves no visible border.
		const int x0 = std::max( 0, static_cast<int>( cx - 3 * rx ) );
		const int x1 = std::min( width, static_cast<int>( cx + 3 * rx ) + 1 );
		const int y0 = std::max( 0, static_cast<int>( cy - 3 * ry ) );
		const int y1 = std::min( height, static_cast<int>( cy + 3 * ry ) + 1 );
		for( int y = y0; y < y1; y++ ) {
			for( int x = x0; x < x1; x++ ) {
				const double u = ( ( x - cx ) * ( x - cx ) ) / ( rx * rx ) + ( ( y - cy ) * ( y - cy ) ) / ( ry * ry );
				float& value = stains[static_cast<size_t>( y ) * width + x];
				// The blot is nearly flat in the middle and drops to half at its ellipse, where u
				// is 1. Taking the maximum instead of the sum keeps overlapping blots from going
				// above 1.
				value = std::max( value, static_cast<float>( strength / ( 1 + u * u * u ) ) );
			}
		}
	}
	return stains;
}

// The colours of a colour page, as factors of the gray page's levels.
struct CTints {
	double Paper;
	double Ink;
	double Light;
	// Scales how much a stain takes from the channel: blue loses 1.55 times the depth and red only
	// 0.55, which leaves brown.
	double Stain;
	double Show;
};
// Cream paper, dark blue ink, warm light, brown stains; red, green, blue.
constexpr CTints ColorTints[3] = {
	{ 1.04, 1.12, 1.0, 0.55, 1.0 },
	{ 1.00, 1.06, 0.98, 0.95, 1.0 },
	{ 0.86, 0.62, 0.93, 1.55, 1.0 },
};
constexpr CTints GrayTints = { 1, 1, 1, 1, 1 };

uint8_t Level( double value )
{
	// Clamping comes before the cast, which would otherwise wrap: 260 becomes 255, not 4.
	return static_cast<uint8_t>( std::clamp( std::lround( value ), 0L, 255L ) );
}

// The mark-making fields of a page, made only for the marks it has.
struct CMarks {
	// Each field is either empty, meaning the page lacks that mark, or holds width x height
	// values. LightAt and the renderer test for emptiness before they index.
	std::vector<float> Light;
	std::vector<float> ShowThrough;
	std::vector<float> Stains;
	std::vector<float> UnevenLight;

	CMarks( const CDegradation& d, int width, int height )
	{
		// A generator apart from the renderer's, so that switching a mark on does not change the
		// draws for texture and noise.
		std::mt19937 random( d.Seed * 104729u + 31u );
		if( d.VignetteSides != 0 || d.BandSide != 0 || d.LidSide != 0 ) {
			Light.resize( static_cast<size_t>( width ) * height );
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					Light[static_cast<size_t>( y ) * width + x] = static_cast<float>( MarginLight( d, x, y, width, height ) );
				}
			}
		}
		if( d.ShowThroughDepth > 0 ) {
			CTextPageStyle style;
			style.Width = width;
			style.Height = height;
			style.PointSize = d.PointSize;
			// The same margin rule as for the front page, so the back text is laid out with the
			// same settings.
			style.Margin = d.Margin > 0 ? d.Margin : std::min( width, height ) / 12;
			const CTextPage back = RenderTextPage( d.Seed + 7717u, style );
			ShowThrough.resize( static_cast<size_t>( width ) * height );
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					// Reading the row from its right end mirrors the back page, as seen through
					// the paper.
					ShowThrough[static_cast<size_t>( y ) * width + x] = back.Row( y )[width - 1 - x] / 255.0f;
				}
			}
			PageDefects::BlurPlane( ShowThrough, width, height, 2.5 );
		}
		// The stains draw before the uneven light from the same generator, so turning stains on
		// also changes the pattern of the light. Swapping the two blocks would change pages that
		// have both.
		if( d.Stains > 0 ) {
			Stains = StainField( d, width, height, random );
		}
		if( d.LightDepth > 0 ) {
			UnevenLight = SmoothField( width, height, 350, random );
		}
	}

	// The light and the stain at pixel i on top of the page's own light.
	double LightAt( size_t i, double light, const CDegradation& d, const CTints& tint ) const
	{
		if( !Light.empty() ) {
			light *= Light[i];
		}
		if( !UnevenLight.empty() ) {
			// The depth is given in levels of the paper and becomes a factor here: depth 40 on
			// paper 228 gives 1.18 where the field is 1 and 0.82 where it is -1. The light may
			// therefore exceed full; Level clips the result.
			light *= 1 + d.LightDepth * UnevenLight[i] / d.Paper;
		}
		if( !Stains.empty() ) {
			// The floor of 0 keeps a deep stain from turning the light negative.
			light *= std::max( 0.0, 1 - tint.Stain * d.StainDepth * Stains[i] / d.Paper );
		}
		return light;
	}
};

} // namespace

CDegradedPage RenderDegradedPage( const CDegradation& d )
{
	CTextPageStyle style;
	style.Width = d.Width;
	style.Height = d.Height;
	style.PointSize = d.PointSize;
	// A default page of 1200 x 1400 gets margins of 100 pixels.
	style.Margin = d.Margin > 0 ? d.Margin : std::min( d.Width, d.Height ) / 12;
	const CTextPage text = RenderTextPage( d.Seed, style );
	const int width = text.Width;
	const int height = text.Height;
	std::mt19937 random( d.Seed * 7919u + 17u );

	// Ink over paper, then the optics.
	std::vector<float> ink( static_cast<size_t>( width ) * height );
	for( size_t i = 0; i < ink.size(); i++ ) {
		ink[i] = text.Ink[i] / 255.0f;
	}
	// Only this copy is blurred; text.Ink stays sharp for the truth below.
	PageDefects::BlurPlane( ink, width, height, d.BlurSigma );
	std::vector<float> texture;
	if( d.TextureDepth > 0 ) {
		// Grain is drawn before cloud, and both before the fibres and the noise; changing this
		// order changes the page for the same seed.
		const std::vector<float> grain = ValueNoise( width, height, 3, random );
		const std::vector<float> cloud = ValueNoise( width, height, 24, random );
		texture.resize( ink.size() );
		for( size_t i = 0; i < ink.size(); i++ ) {
			// The squares of 0.6 and 0.8 add up to 1, so the mix keeps the spread of its two parts
			// and TextureDepth sets its size in levels.
			texture[i] = d.TextureDepth * ( 0.6f * grain[i] + 0.8f * cloud[i] );
		}
		// Fibres: short dark strokes of the paper.
		std::uniform_int_distribution<int> column( 0, width - 1 );
		std::uniform_int_distribution<int> row( 0, height - 1 );
		std::uniform_real_distribution<float> angle( 0, 3.14159265f );
		// A page of 1200 x 1400 gets 420 fibres. Half a turn of angles covers all directions of a
		// stroke.
		const int fibres = width * height / 4000;
		for( int f = 0; f < fibres; f++ ) {
			const float a = angle( random );
			const int x0 = column( random );
			const int y0 = row( random );
			for( int t = 0; t < 25; t++ ) {
				// Truncation can put two steps on the same pixel, which then darkens twice.
				// Strokes that leave the page are cut, not wrapped to the next row.
				const int x = x0 + static_cast<int>( t * std::cos( a ) );
				const int y = y0 + static_cast<int>( t * std::sin( a ) );
				if( x >= 0 && x < width && y >= 0 && y < height ) {
					texture[static_cast<size_t>( y ) * width + x] -= 0.8f * d.TextureDepth;
				}
			}
		}
	}
	const CMarks marks( d, width, height );
	const bool marked = !marks.Light.empty() || !marks.ShowThrough.empty() || !marks.Stains.empty() || !marks.UnevenLight.empty();
	std::normal_distribution<float> noise( 0, static_cast<float>( d.NoiseSigma ) );
	CDegradedPage page;
	page.Width = width;
	page.Height = height;
	page.Brightness.resize( ink.size() );
	page.Truth.resize( ink.size() );
	if( d.Color ) {
		page.Rgb.resize( 3 * ink.size() );
	}
	const int channels = d.Color ? 3 : 1;
	const double diagonal = static_cast<double>( width ) + height;
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			const size_t i = static_cast<size_t>( y ) * width + x;
			// The full ShadowDepth applies at x = 0 and about 61 % of it at x = ShadowWidth.
			const double shadow = d.ShadowDepth * std::exp( -0.5 * x * x / ( d.ShadowWidth * d.ShadowWidth ) );
			// Ramp and shadow are counted in levels of the paper and divided by it to make a
			// factor, so ink dims along with its paper. A ramp of 60 on paper 230 leaves about
			// 0.74 of the light in the bottom-right corner.
			const double light = 1.0 - ( d.RampDepth * ( x + y ) / diagonal + shadow ) / d.Paper;
			double paper = d.Paper + ( texture.empty() ? 0.0 : texture[i] );
			uint8_t levels[3] = {};
			for( int c = 0; c < channels; c++ ) {
				const CTints& tint = d.Color ? ColorTints[c] : GrayTints;
				double value;
				// With GrayTints and no marks the other branch gives the same value up to
				// rounding. This one multiplies the ink in float, so merging the two could shift
				// single levels of the plain pages.
				if( !marked && !d.Color ) {
					value = ( paper - d.InkDepth * ink[i] ) * light;
				} else {
					double covered = tint.Paper * paper - tint.Ink * d.InkDepth * ink[i];
					if( !marks.ShowThrough.empty() ) {
						// Show-through is subtracted before the light is applied, so it fades in
						// dark areas just as the front's ink does.
						covered -= tint.Paper * tint.Show * d.ShowThroughDepth * marks.ShowThrough[i];
					}
					value = covered * tint.Light * marks.LightAt( i, light, d, tint );
				}
				if( d.NoiseSigma > 0 ) {
					// Noise is added after the light and so is as strong in shadow as in full
					// light. Colour pages draw once for each channel.
					value += noise( random );
				}
				levels[c] = Level( value );
			}
			if( d.Color ) {
				std::copy( levels, levels + 3, page.Rgb.begin() + static_cast<ptrdiff_t>( 3 * i ) );
				// The weights add up to 32768, which the shift divides out, and 16384 rounds to
				// nearest, so white stays 255. The brightness is taken from the noisy, clipped
				// channels.
				page.Brightness[i] = static_cast<uint8_t>( ( 9798 * levels[0] + 19235 * levels[1] + 3735 * levels[2] + 16384 ) >> 15 );
			} else {
				page.Brightness[i] = levels[0];
			}
			page.Truth[i] = text.Ink[i] >= 128 ? 1 : 0;
		}
	}
	return page;
}

// The list is built on the first call and lives until the process ends; CachedPage relies on its
// elements staying at their addresses.
const std::vector<CDegradation>& StandardDegradations()
{
	static const std::vector<CDegradation> pages = {
		Page( "8pt-ramp-faint", 11, 8, 60, 60, 0, 4 ),
		Page( "9pt-shadow", 12, 9, 70, 0, 90, 6 ),
		Page( "10pt-ramp-shadow", 13, 10, 80, 50, 70, 8 ),
		Page( "11pt-ramp-noisy", 14, 11, 95, 70, 40, 10 ),
		Page( "12pt-dark-noisy", 15, 12, 110, 40, 80, 12 ),
		Page( "10pt-paper-texture", 16, 10, 80, 40, 50, 6, 6 ),
	};
	return pages;
}

namespace {

// The page of a degradation of a list, rendered once per process.
const CDegradedPage& CachedPage( const std::vector<CDegradation>& list, size_t index )
{
	static std::mutex lock;
	static std::map<const CDegradation*, CDegradedPage> pages;
	// The address of the list's element is the key, so one map serves both lists. A bad index
	// throws std::out_of_range here, before the lock is taken.
	const CDegradation& degradation = list.at( index );
	// Held while rendering, so two threads asking for the same page render it once; requests for
	// other pages wait meanwhile.
	const std::lock_guard<std::mutex> guard( lock );
	auto found = pages.find( &degradation );
	if( found == pages.end() ) {
		found = pages.emplace( &degradation, RenderDegradedPage( degradation ) ).first;
	}
	// The reference stays valid after the lock is released, because a std::map does not move its
	// entries when others are added and nothing is erased.
	return found->second;
}

} // namespace

const CDegradedPage& StandardDegradedPage( size_t index )
{
	return CachedPage( StandardDegradations(), index );
}

const std::vector<CDegradation>& ShadowedDegradations()
{
	// A4 at 300 dpi with margins of an inch, black ink on white paper; the
	// marks one at a time, then together, then on colour pages.
	const auto page = []( const char* name, unsigned seed, double points, int inkDepth ) {
		CDegradation d;
		d.Name = name;
		d.Seed = seed;
		d.Width = A4Width;
		d.Height = A4Height;
		d.Margin = 300;
		d.PointSize = points;
		d.Paper = 228;
		d.InkDepth = inkDepth;
		d.NoiseSigma = 4;
		return d;
	};
	// The lambda runs once, on the first call. Each entry starts from a fresh page(), so marks set
	// on one page do not carry over to the next.
	static const std::vector<CDegradation> pages = [&] {
		std::vector<CDegradation> list;
		CDegradation d = page( "vignette-left", 21, 10, 170 );
		// At the edge the paper falls to about 68 levels, but at the margin's 300 pixels the light
		// is already back to 0.89.
		d.VignetteSides = PS_Left;
		d.VignetteLevel = 0.3;
		list.push_back( d );
		d = page( "vignette-right-bottom", 22, 11, 150 );
		d.VignetteSides = PS_Right | PS_Bottom;
		d.VignetteLevel = 0.25;
		d.VignetteReach = 500;
		list.push_back( d );
		d = page( "band-top", 23, 10, 160 );
		d.BandSide = PS_Top;
		// The margin of 300 lies more than three and a half band widths from the middle of the
		// band, where the light is almost full again.
		d.BandOffset = 140;
		d.BandWidth = 45;
		d.BandLevel = 0.3;
		list.push_back( d );
		d = page( "lid-left", 24, 11, 170 );
		d.LidSide = PS_Left;
		list.push_back( d );
		d = page( "show-through", 25, 10, 150 );
		d.ShowThroughDepth = 30;
		list.push_back( d );
		d = page( "stains", 26, 10, 150 );
		d.Stains = 9;
		d.StainDepth = 60;
		list.push_back( d );
		d = page( "uneven-light", 27, 11, 140 );
		d.LightDepth = 40;
		d.RampDepth = 60;
		list.push_back( d );
		d = page( "blur-noise", 28, 9, 140 );
		d.BlurSigma = 1.4;
		d.NoiseSigma = 10;
		list.push_back( d );
		d = page( "combined", 29, 10, 150 );
		d.VignetteSides = PS_Left | PS_Top;
		d.VignetteLevel = 0.35;
		d.BandSide = PS_Bottom;
		d.BandOffset = 160;
		d.LidSide = PS_Right;
		d.ShowThroughDepth = 20;
		d.Stains = 5;
		d.LightDepth = 25;
		d.BlurSigma = 1.1;
		d.NoiseSigma = 7;
		list.push_back( d );
		d = page( "color-vignette", 30, 10, 160 );
		d.Color = true;
		d.VignetteSides = PS_Left | PS_Bottom;
		d.VignetteLevel = 0.3;
		list.push_back( d );
		d = page( "color-stains-show-through", 31, 11, 150 );
		d.Color = true;
		d.Stains = 8;
		d.StainDepth = 60;
		d.ShowThroughDepth = 25;
		list.push_back( d );
		d = page( "color-band-lid", 32, 10, 160 );
		d.Color = true;
		d.BandSide = PS_Right;
		d.BandOffset = 150;
		d.BandLevel = 0.3;
		d.LidSide = PS_Top;
		list.push_back( d );
		d = page( "color-combined", 33, 9, 150 );
		d.Color = true;
		d.VignetteSides = PS_Right | PS_Top;
		d.VignetteLevel = 0.3;
		d.BandSide = PS_Left;
		d.LidSide = PS_Bottom;
		d.ShowThroughDepth = 20;
		d.Stains = 5;
		d.LightDepth = 25;
		d.BlurSigma = 1.1;
		d.NoiseSigma = 7;
		list.push_back( d );
		return list;
	}();
	return pages;
}

const CDegradedPage& ShadowedDegradedPage( size_t index )
{
	return CachedPage( ShadowedDegradations(), index );
}

namespace {

// Lowest byte first, whatever the byte order of the machine: 11811 (0x2E23) in 4 bytes is 23 2E 00
// 00.
void PutLittleEndian( std::string& bytes, uint32_t value, int size )
{
	for( int k = 0; k < size; k++ ) {
		bytes.push_back( static_cast<char>( ( value >> ( 8 * k ) ) & 0xFF ) );
	}
}

// A bottom-up BMP at 300 dpi of 1-bit (white, black), 8-bit gray or 24-bit
// colour rows; pixels( y, row ) fills one row's bytes.
template<class TPixels>
void WriteBmp( const std::string& path, int width, int height, int bits, TPixels&& pixels )
{
	// BMP rows are padded to multiples of 4 bytes: 10 pixels take 4 bytes at 1 bit and 32 bytes at
	// 24 bits.
	const uint32_t rowBytes = ( ( static_cast<uint32_t>( width ) * static_cast<uint32_t>( bits ) + 31 ) / 32 ) * 4;
	const uint32_t colors = bits == 24 ? 0 : 1u << bits;
	// 54 bytes of headers and 4 for each palette entry: the pixels start at 62 for 1 bit, 1078 for
	// 8 bits and 54 for 24 bits.
	const uint32_t offset = 54 + 4 * colors;
	std::string bytes = "BM";
	PutLittleEndian( bytes, offset + rowBytes * static_cast<uint32_t>( height ), 4 );
	PutLittleEndian( bytes, 0, 4 );
	PutLittleEndian( bytes, offset, 4 );
	PutLittleEndian( bytes, 40, 4 );
	PutLittleEndian( bytes, static_cast<uint32_t>( width ), 4 );
	// A positive height declares the rows bottom-up, which is why the loop below starts with the
	// last one.
	PutLittleEndian( bytes, static_cast<uint32_t>( height ), 4 );
	PutLittleEndian( bytes, 1, 2 );
	PutLittleEndian( bytes, static_cast<uint32_t>( bits ), 2 );
	PutLittleEndian( bytes, 0, 4 );
	PutLittleEndian( bytes, rowBytes * static_cast<uint32_t>( height ), 4 );
	// 300 dpi in pixels per metre, both ways.
	PutLittleEndian( bytes, 11811, 4 );
	PutLittleEndian( bytes, 11811, 4 );
	PutLittleEndian( bytes, colors, 4 );
	PutLittleEndian( bytes, 0, 4 );
	for( uint32_t index = 0; index < colors; index++ ) {
		// In a 1-bit file index 0 is white and 1 black, so a set bit is ink.
		PutLittleEndian( bytes, bits == 1 ? ( index == 0 ? 0xFFFFFFu : 0u ) : index * 0x010101u, 4 );
	}
	std::string row( rowBytes, '\0' );
	for( int y = height - 1; y >= 0; y-- ) {
		// The 1-bit writer only sets bits, so those of the previous row must be cleared first; the
		// padding stays zero as well.
		std::fill( row.begin(), row.end(), '\0' );
		pixels( y, reinterpret_cast<uint8_t*>( row.data() ) );
		bytes += row;
	}
	std::FILE* file = std::fopen( path.c_str(), "wb" );
	if( file == nullptr ) {
		throw std::runtime_error( "cannot write " + path );
	}
	const bool written = std::fwrite( bytes.data(), 1, bytes.size(), file ) == bytes.size();
	// fclose comes first in the condition so that the file is closed even after a short write; its
	// own failure counts too, since buffered bytes may be written only then.
	if( std::fclose( file ) != 0 || !written ) {
		throw std::runtime_error( "cannot write " + path );
	}
}

} // namespace

void WriteDegradedPage( const CDegradedPage& page, const std::string& stem )
{
	const size_t width = static_cast<size_t>( page.Width );
	const bool color = !page.Rgb.empty();
	WriteBmp( stem + ".bmp", page.Width, page.Height, color ? 24 : 8, [&]( int y, uint8_t* row ) {
		const size_t first = static_cast<size_t>( y ) * width;
		for( size_t x = 0; x < width; x++ ) {
			if( color ) {
				// Blue, green, red.
				for( int c = 0; c < 3; c++ ) {
					// Rgb holds red first, so the index runs backwards: c = 0 reads offset 2,
					// blue.
					row[3 * x + c] = page.Rgb[3 * ( first + x ) + 2 - c];
				}
			} else {
				row[x] = page.Brightness[first + x];
			}
		}
	} );
	WriteBmp( stem + ".truth.bmp", page.Width, page.Height, 1, [&]( int y, uint8_t* row ) {
		const size_t first = static_cast<size_t>( y ) * width;
		for( size_t x = 0; x < width; x++ ) {
			if( page.Truth[first + x] != 0 ) {
				// The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
				row[x / 8] = static_cast<uint8_t>( row[x / 8] | 0x80 >> ( x % 8 ) );
			}
		}
	} );
}

CBinarizationQuality MeasureBinarization( const std::vector<uint8_t>& black, const std::vector<uint8_t>& truth )
{
	if( black.size() != truth.size() ) {
		throw std::invalid_argument( "a binarization of another size than its truth" );
	}
	int64_t truePositive = 0;
	int64_t falsePositive = 0;
	int64_t falseNegative = 0;
	for( size_t i = 0; i < black.size(); i++ ) {
		const bool b = black[i] != 0;
		const bool t = truth[i] != 0;
		truePositive += b && t ? 1 : 0;
		falsePositive += b && !t ? 1 : 0;
		falseNegative += !b && t ? 1 : 0;
	}
	CBinarizationQuality quality;
	// Without black pixels in the result, or in the truth for the recall, the ratio is 0 instead
	// of a division by zero. 8 hits, 2 false and 4 missed pixels give precision 0.8, recall 0.67
	// and F-measure 0.73.
	quality.Precision = truePositive + falsePositive > 0 ? static_cast<double>( truePositive ) / ( truePositive + falsePositive ) : 0;
	quality.Recall = truePositive + falseNegative > 0 ? static_cast<double>( truePositive ) / ( truePositive + falseNegative ) : 0;
	quality.FMeasure = quality.Precision + quality.Recall > 0 ? 2 * quality.Precision * quality.Recall / ( quality.Precision + quality.Recall ) : 0;
	const double wrong = static_cast<double>( falsePositive + falseNegative ) / static_cast<double>( black.size() );
	// One wrong pixel in a hundred gives 20.
	quality.Psnr = wrong > 0 ? 10 * std::log10( 1 / wrong ) : 99;
	return quality;
}

} // namespace TextPages
