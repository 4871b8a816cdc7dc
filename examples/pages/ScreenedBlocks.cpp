/*
 * Draws synthetic print blocks as darkness values and pastes them over a rendered text page,
 * keeping the place and kind of each as truth. A block starts as a float image of tones between
 * paper and ink; for screened blocks a threshold table first turns the tone at each sample into
 * ink or no ink. A scanner step then blurs, adds noise and converts to bytes. The page routine
 * draws places at random but derives kinds and screen settings from the block's index, and tests
 * each new rectangle against those already listed.
 */
#include "pages/ScreenedBlocks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace RenderedPages {

namespace {

// The renderer's paper and a printing ink's darkness.
constexpr double Paper = 14;
constexpr double Ink = 235;
// Samples of the spot function over one screen cell, sorted: the spot value
// below which a share of the cell is inked.
constexpr int CellSamples = 128;

// Turns a tone into a dot of matching area: the sorted spot values serve as thresholds, so a tone
// of 0.3 inks the positions whose value is among the lowest 30 percent of the cell.
class CSpotTable {
public:
	explicit CSpotTable( TDotShape dot ) : dot( dot )
	{
		values.reserve( CellSamples * CellSamples );
		for( int j = 0; j < CellSamples; j++ ) {
			for( int i = 0; i < CellSamples; i++ ) {
				// Cell coordinates run from -0.5 to 0.5 around the dot's centre, and samples sit
				// in the middle of their squares: the first is at 0.5 / 128 - 0.5, about -0.496.
				values.push_back( Spot( ( i + 0.5 ) / CellSamples - 0.5, ( j + 0.5 ) / CellSamples - 0.5 ) );
			}
		}
		std::sort( values.begin(), values.end() );
	}
	// Round dots grow into squares and then into holes; elliptical ones join
	// into chains along the screen's first axis first.
	double Spot( double u, double v ) const { return dot == TDotShape::Round ? u * u + v * v : u * u + ( v / 0.7 ) * ( v / 0.7 ); }
	// Whether the cell position is inked at the tone.
	bool Inked( double u, double v, double tone ) const
	{
		// With 128 x 128 = 16384 values a tone of 0.3 gives the count 4915 and the threshold
		// values[4914]. A count of 0 has to leave early, since its index would be -1.
		const auto count = static_cast<int>( tone * static_cast<double>( values.size() ) );
		if( count <= 0 ) {
			return false;
		}
		return Spot( u, v ) <= values[static_cast<size_t>( std::min<int>( count, static_cast<int>( values.size() ) ) - 1 )];
	}

private:
	TDotShape dot;
	std::vector<double> values;
};

// A photo-like tone, 0 to 1: smooth shapes of light and shade.
class CPhotoTone {
public:
	CPhotoTone( int width, int height, unsigned seed ) : width( width ), height( height )
	{
		std::mt19937 random( seed * 7919u + 31u );
		std::uniform_real_distribution<double> phase( 0, 2 * std::numbers::pi );
		for( double& p : phases ) {
			p = phase( random );
		}
	}
	double operator()( double x, double y ) const
	{
		const double u = x / width;
		const double v = y / height;
		// The waves add at most 0.5 either way, so the sum stays between -0.05 and 0.95 and the
		// clamp cuts only at the light end.
		const double t = 0.45 + 0.3 * std::sin( 5.1 * u + phases[0] ) * std::cos( 3.7 * v + phases[1] ) + 0.2 * std::sin( 11.3 * ( u + v ) + phases[2] );
		return std::clamp( t, 0.0, 1.0 );
	}

private:
	double width;
	double height;
	std::array<double, 3> phases{};
};

// The scanner: blur, then noise, then bytes.
cv::Mat Scanned( cv::Mat darkness, double blur, double noise, unsigned seed )
{
	// The mat passed by value still shares its pixels with the caller's, so blur and noise change
	// that one too.
	if( blur > 0 ) {
		cv::GaussianBlur( darkness, darkness, cv::Size( 0, 0 ), blur );
	}
	// Noise follows the blur, which would otherwise smooth the grain away.
	if( noise > 0 ) {
		cv::Mat grain( darkness.size(), CV_32F );
		cv::RNG random( seed * 2654435761u + 1 );
		random.fill( grain, cv::RNG::NORMAL, 0, noise );
		darkness += grain;
	}
	cv::Mat result;
	// The conversion rounds and saturates, so noise that pushes a level below 0 or above 255 is
	// cut, not wrapped.
	darkness.convertTo( result, CV_8UC1 );
	return result;
}

} // namespace

cv::Mat RenderBlock( const CBlockRequest& r )
{
	if( r.Width < 1 || r.Height < 1 || r.Kind == TBlockKind::Text ) {
		throw std::runtime_error( "no block of that kind or size" );
	}
	const CPhotoTone photo( r.Width, r.Height, r.Seed );
	const auto tone = [&]( double x, double y ) { return r.Kind == TBlockKind::Tint || r.Flat ? r.Tone : photo( x, y ); };
	cv::Mat darkness( r.Height, r.Width, CV_32F );
	if( r.Kind != TBlockKind::Screened ) {
		for( int y = 0; y < r.Height; y++ ) {
			for( int x = 0; x < r.Width; x++ ) {
				darkness.at<float>( y, x ) = static_cast<float>( Paper + tone( x + 0.5, y + 0.5 ) * ( Ink - Paper ) );
			}
		}
		return Scanned( darkness, r.BlurSigma, r.NoiseSigma, r.Seed );
	}
	const CSpotTable spots( r.Dot );
	const double period = r.Dpi / r.Lpi;
	const double angle = r.AngleDegrees * std::numbers::pi / 180;
	// Dividing by the period makes u and v below count screen cells instead of pixels; 300 dpi at
	// 100 lpi gives cells 3 pixels wide.
	const double c = std::cos( angle ) / period;
	const double s = std::sin( angle ) / period;
	for( int y = 0; y < r.Height; y++ ) {
		for( int x = 0; x < r.Width; x++ ) {
			// Each pixel's share of inked samples.
			int inked = 0;
			for( int j = 0; j < 3; j++ ) {
				for( int i = 0; i < 3; i++ ) {
					const double sx = x + ( i + 0.5 ) / 3;
					const double sy = y + ( j + 0.5 ) / 3;
					const double u = c * sx + s * sy;
					const double v = -s * sx + c * sy;
					// Subtracting the nearest whole number folds a position into its own cell: 2.7
					// becomes -0.3.
					inked += spots.Inked( u - std::floor( u + 0.5 ), v - std::floor( v + 0.5 ), tone( sx, sy ) ) ? 1 : 0;
				}
			}
			// Four inked samples of nine give 14 + 4 / 9 * 221, about 112.
			darkness.at<float>( y, x ) = static_cast<float>( Paper + inked / 9.0 * ( Ink - Paper ) );
		}
	}
	return Scanned( darkness, r.BlurSigma, r.NoiseSigma, r.Seed );
}

CScreenedPage RenderScreenedPage( unsigned seed )
{
	CPageRequest request;
	request.Layout = TLayout::TwoColumns;
	request.PointSize = 10;
	request.Seed = seed;
	const CRenderedPage& text = CachedPage( request );
	CScreenedPage page;
	// The rendered page is cached and shared, so the blocks go onto a clone.
	page.Gray = cv::Mat( text.Height, text.Width, CV_8UC1, const_cast<uint8_t*>( text.Gray.data() ) ).clone();
	std::mt19937 random( seed * 40503u + 7u );
	std::uniform_int_distribution<int> width( 60, 420 );
	std::uniform_int_distribution<int> height( 50, 320 );
	const double rulings[] = { 65, 85, 100, 120, 133, 150 };
	const double angles[] = { 0, 15, 45 };
	const TBlockKind kinds[] = { TBlockKind::Screened, TBlockKind::Screened, TBlockKind::Photo, TBlockKind::Tint };
	const auto overlaps = [&page]( const cv::Rect& r ) {
		return std::any_of( page.Blocks.begin(), page.Blocks.end(), [&r]( const CPlacedBlock& b ) { return ( b.Rect & r ).area() > 0; } );
	};
	for( int attempt = 0; attempt < 2000 && page.Blocks.size() < 30; attempt++ ) {
		const int w = width( random );
		const int h = height( random );
		const cv::Rect rect( std::uniform_int_distribution<int>( 100, text.Width - 100 - w )( random ),
			std::uniform_int_distribution<int>( 100, text.Height - 100 - h )( random ), w, h );
		cv::Rect around = rect;
		// Growing the rectangle by 8 pixels on every side keeps that gap between pasted blocks.
		around -= cv::Point( 8, 8 );
		around += cv::Size( 16, 16 );
		if( overlaps( around ) ) {
			continue;
		}
		const size_t k = page.Blocks.size();
		CBlockRequest block;
		block.Kind = kinds[k % 4];
		block.Width = w;
		block.Height = h;
		block.Lpi = rulings[k % 6];
		block.AngleDegrees = angles[( k / 2 ) % 3];
		block.Dot = ( k / 3 ) % 2 == 0 ? TDotShape::Round : TDotShape::Elliptical;
		// Indices 1, 9, 17 and 25 all fall on a screened kind, so these are the flat-tone screens.
		block.Flat = k % 8 == 1;
		block.Tone = 0.15 + 0.1 * static_cast<double>( k % 6 );
		block.Seed = seed * 1000u + static_cast<unsigned>( k );
		// The block has the size and type of the page region, so copyTo writes into the page and
		// does not allocate a new mat.
		RenderBlock( block ).copyTo( page.Gray( rect ) );
		page.Blocks.push_back( CPlacedBlock{ rect, block.Kind } );
	}
	// Rectangles of three text lines that no block touches.
	const size_t blocks = page.Blocks.size();
	for( size_t i = 0; i + 3 < text.Lines.size() && page.Blocks.size() < blocks + 10; i += 7 ) {
		const CTextBox& first = text.Lines[i].Box;
		const CTextBox& last = text.Lines[i + 2].Box;
		const cv::Rect rect( cv::Point( std::min( first.Left, last.Left ), first.Top ), cv::Point( std::max( first.Right, last.Right ), last.Bottom ) );
		// Three consecutive lines may run over a column break; then the last one starts higher or
		// far to the side, and the triple is dropped.
		const bool oneColumn = std::abs( first.Left - last.Left ) < 50 && last.Top > first.Top;
		if( oneColumn && rect.width >= 10 && rect.height >= 10 && !overlaps( rect ) ) {
			page.Blocks.push_back( CPlacedBlock{ rect, TBlockKind::Text } );
		}
	}
	return page;
}

} // namespace RenderedPages
