#include "tests/support/DegradedPages.h"

#include "tests/support/TextPages.h"

#include "examples/pages/PageDefects.h"

#include <algorithm>
#include <cmath>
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

} // namespace

CDegradedPage RenderDegradedPage( const CDegradation& d )
{
	CTextPageStyle style;
	style.Width = d.Width;
	style.Height = d.Height;
	style.PointSize = d.PointSize;
	style.Margin = std::min( d.Width, d.Height ) / 12;
	const CTextPage text = RenderTextPage( d.Seed, style );
	const int width = text.Width;
	const int height = text.Height;
	std::mt19937 random( d.Seed * 7919u + 17u );

	// Ink over paper, then the optics.
	std::vector<float> ink( static_cast<size_t>( width ) * height );
	for( size_t i = 0; i < ink.size(); i++ ) {
		ink[i] = text.Ink[i] / 255.0f;
	}
	PageDefects::BlurPlane( ink, width, height, d.BlurSigma );
	std::vector<float> texture;
	if( d.TextureDepth > 0 ) {
		const std::vector<float> grain = ValueNoise( width, height, 3, random );
		const std::vector<float> cloud = ValueNoise( width, height, 24, random );
		texture.resize( ink.size() );
		for( size_t i = 0; i < ink.size(); i++ ) {
			texture[i] = d.TextureDepth * ( 0.6f * grain[i] + 0.8f * cloud[i] );
		}
		// Fibres: short dark strokes of the paper.
		std::uniform_int_distribution<int> column( 0, width - 1 );
		std::uniform_int_distribution<int> row( 0, height - 1 );
		std::uniform_real_distribution<float> angle( 0, 3.14159265f );
		const int fibres = width * height / 4000;
		for( int f = 0; f < fibres; f++ ) {
			const float a = angle( random );
			const int x0 = column( random );
			const int y0 = row( random );
			for( int t = 0; t < 25; t++ ) {
				const int x = x0 + static_cast<int>( t * std::cos( a ) );
				const int y = y0 + static_cast<int>( t * std::sin( a ) );
				if( x >= 0 && x < width && y >= 0 && y < height ) {
					texture[static_cast<size_t>( y ) * width + x] -= 0.8f * d.TextureDepth;
				}
			}
		}
	}
	std::normal_distribution<float> noise( 0, static_cast<float>( d.NoiseSigma ) );
	CDegradedPage page;
	page.Width = width;
	page.Height = height;
	page.Brightness.resize( ink.size() );
	page.Truth.resize( ink.size() );
	const double diagonal = static_cast<double>( width ) + height;
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			const size_t i = static_cast<size_t>( y ) * width + x;
			const double shadow = d.ShadowDepth * std::exp( -0.5 * x * x / ( d.ShadowWidth * d.ShadowWidth ) );
			const double light = 1.0 - ( d.RampDepth * ( x + y ) / diagonal + shadow ) / d.Paper;
			double paper = d.Paper + ( texture.empty() ? 0.0 : texture[i] );
			double value = ( paper - d.InkDepth * ink[i] ) * light;
			if( d.NoiseSigma > 0 ) {
				value += noise( random );
			}
			page.Brightness[i] = static_cast<uint8_t>( std::clamp( std::lround( value ), 0L, 255L ) );
			page.Truth[i] = text.Ink[i] >= 128 ? 1 : 0;
		}
	}
	return page;
}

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

const CDegradedPage& StandardDegradedPage( size_t index )
{
	static std::mutex lock;
	static std::map<size_t, CDegradedPage> pages;
	const std::lock_guard<std::mutex> guard( lock );
	auto found = pages.find( index );
	if( found == pages.end() ) {
		found = pages.emplace( index, RenderDegradedPage( StandardDegradations().at( index ) ) ).first;
	}
	return found->second;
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
	quality.Precision = truePositive + falsePositive > 0 ? static_cast<double>( truePositive ) / ( truePositive + falsePositive ) : 0;
	quality.Recall = truePositive + falseNegative > 0 ? static_cast<double>( truePositive ) / ( truePositive + falseNegative ) : 0;
	quality.FMeasure = quality.Precision + quality.Recall > 0 ? 2 * quality.Precision * quality.Recall / ( quality.Precision + quality.Recall ) : 0;
	const double wrong = static_cast<double>( falsePositive + falseNegative ) / static_cast<double>( black.size() );
	quality.Psnr = wrong > 0 ? 10 * std::log10( 1 / wrong ) : 99;
	return quality;
}

} // namespace TextPages
