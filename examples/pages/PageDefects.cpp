/*
 * Spoils a page held as darkness bytes, with width x height of them as the caller's duty. The blur
 * runs both its passes in floats and is rounded to bytes once at the end, while noise and glare go
 * pixel by pixel. Blurred and WithNoise return a new page; BlurPlane and AddGlare change theirs in
 * place.
 */
#include "PageDefects.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace PageDefects {

void BlurPlane( std::vector<float>& plane, int width, int height, double sigma )
{
	if( sigma <= 0 ) {
		return;
	}
	// Three deviations hold nearly all of the bell: a sigma of 1.2 gives ceil( 3.6 ) = 4, a kernel
	// of 9 weights.
	const int radius = std::max( 1, static_cast<int>( std::ceil( 3 * sigma ) ) );
	std::vector<float> kernel( static_cast<size_t>( 2 * radius + 1 ) );
	double total = 0;
	for( int i = -radius; i <= radius; i++ ) {
		total += kernel[static_cast<size_t>( i + radius )] = static_cast<float>( std::exp( -0.5 * i * i / ( sigma * sigma ) ) );
	}
	for( float& k : kernel ) {
		k = static_cast<float>( k / total );
	}
	std::vector<float> line( static_cast<size_t>( std::max( width, height ) ) );
	// Each row or column is copied into line first, because writing the result back overwrites
	// values that the next sums still need.
	const auto pass = [&]( int count, int length, auto at ) {
		for( int n = 0; n < count; n++ ) {
			for( int i = 0; i < length; i++ ) {
				line[static_cast<size_t>( i )] = at( n, i );
			}
			for( int i = 0; i < length; i++ ) {
				float sum = 0;
				for( int k = -radius; k <= radius; k++ ) {
					sum += kernel[static_cast<size_t>( k + radius )] * line[static_cast<size_t>( std::clamp( i + k, 0, length - 1 ) )];
				}
				at( n, i ) = sum;
			}
		}
	};
	const size_t stride = static_cast<size_t>( width );
	pass( height, width, [&]( int y, int x ) -> float& { return plane[static_cast<size_t>( y ) * stride + static_cast<size_t>( x )]; } );
	pass( width, height, [&]( int x, int y ) -> float& { return plane[static_cast<size_t>( y ) * stride + static_cast<size_t>( x )]; } );
}

namespace {

uint8_t ToByte( double value )
{
	// Clamped before the cast, which would otherwise wrap: 260 becomes 255, not 4.
	return static_cast<uint8_t>( std::clamp( std::lround( value ), 0L, 255L ) );
}

} // namespace

std::vector<uint8_t> Blurred( const std::vector<uint8_t>& gray, int width, int height, double sigma )
{
	std::vector<float> plane( gray.begin(), gray.end() );
	BlurPlane( plane, width, height, sigma );
	std::vector<uint8_t> blurred( plane.size() );
	std::transform( plane.begin(), plane.end(), blurred.begin(), []( float value ) { return ToByte( value ); } );
	return blurred;
}

std::vector<uint8_t> WithNoise( const std::vector<uint8_t>& gray, int /*width*/, int /*height*/, double sigma, unsigned seed )
{
	std::mt19937 random( seed * 2654435761u + 11u );
	// The distribution needs a positive deviation, so 1 stands in for a sigma of 0 or less and is
	// then not drawn from.
	std::normal_distribution<double> noise( 0, sigma > 0 ? sigma : 1 );
	std::vector<uint8_t> noisy( gray.size() );
	for( size_t i = 0; i < gray.size(); i++ ) {
		noisy[i] = sigma > 0 ? ToByte( gray[i] + noise( random ) ) : gray[i];
	}
	return noisy;
}

void AddGlare( std::vector<uint8_t>& gray, int width, int height, const CGlareSpot& spot )
{
	const double angle = spot.AngleDegrees * std::numbers::pi / 180;
	const double c = std::cos( angle );
	const double s = std::sin( angle );
	for( int y = 0; y < height; y++ ) {
		uint8_t* row = gray.data() + static_cast<size_t>( y ) * static_cast<size_t>( width );
		for( int x = 0; x < width; x++ ) {
			const double dx = x - spot.CentreX;
			const double dy = y - spot.CentreY;
			// The offset is turned into the ellipse's own axes. On the ellipse u * u + v * v is 1
			// and the light 0.5, so a strength of 0.97 takes a darkness of 200 to 200 * 0.515 =
			// 103.
			const double u = ( dx * c + dy * s ) / spot.SemiAxisA;
			const double v = ( -dx * s + dy * c ) / spot.SemiAxisB;
			const double light = std::exp2( -( u * u + v * v ) );
			row[x] = ToByte( row[x] * ( 1 - spot.Strength * light ) );
		}
	}
}

} // namespace PageDefects
