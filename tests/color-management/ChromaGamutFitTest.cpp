// The gamut fit of one YCbCr sample and the contrast colours of samples
// shared by two or four pixels: worked cases, and properties over every
// sample of a coarse lattice of the YCbCr cube.
#include "image/color/ChromaGamutFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using TColor = std::array<uint8_t, 3>; // blue, green, red

struct CFit {
	TColor Color;
	double Scale;
};

CFit Fit( int y, int cb, int cr )
{
	const uint8_t in[3] = { static_cast<uint8_t>( y ), static_cast<uint8_t>( cb ), static_cast<uint8_t>( cr ) };
	CFit fit{ {}, -1 };
	Image::GetChromaScaleToFitGamut( in, fit.Color.data(), fit.Scale );
	return fit;
}

TColor Plain( int y, int cb, int cr )
{
	TColor color;
	Image::ConvertYCbCrToRGB( y, cb, cr, color.data() );
	return color;
}

// The unclamped channels red, green, blue of Y with the chroma offsets scaled
// (the coefficients of 15 fraction bits).
std::array<double, 3> Exact( int y, int cb, int cr, double scale )
{
	const double q = 32768;
	return { y + 45940 / q * ( cr - 128 ) * scale, y - ( 23401 / q * ( cr - 128 ) + 11275 / q * ( cb - 128 ) ) * scale,
		y + 58066 / q * ( cb - 128 ) * scale };
}

TEST( ChromaGamutFitTest, WorkedCases )
{
	// Neutral chroma: gray of the luma, nothing lowered.
	for( const int y : { 0, 1, 127, 254, 255 } ) {
		const CFit fit = Fit( y, 128, 128 );
		EXPECT_EQ( fit.Color, ( TColor{ static_cast<uint8_t>( y ), static_cast<uint8_t>( y ), static_cast<uint8_t>( y ) } ) ) << y;
		EXPECT_EQ( fit.Scale, 1.0 ) << y;
	}
	// Y = 0 with chroma that drives a channel below -1: scale 0, black.
	for( const auto& [cb, cr] : { std::pair{ 0, 128 }, std::pair{ 128, 0 }, std::pair{ 255, 255 }, std::pair{ 10, 250 } } ) {
		const CFit fit = Fit( 0, cb, cr );
		EXPECT_EQ( fit.Scale, 0.0 ) << cb << " " << cr;
		EXPECT_EQ( fit.Color, ( TColor{ 0, 0, 0 } ) ) << cb << " " << cr;
	}
	// Red of 200 + 1.402 x 71 = 299.5: scale (255 - 200) 32768 / (45940 x 71);
	// the other channels move toward Y by the same factor.
	{
		const CFit fit = Fit( 200, 128, 199 );
		const double scale = ( 255.0 - 200 ) * 32768 / ( 45940.0 * 71 );
		EXPECT_DOUBLE_EQ( fit.Scale, scale );
		EXPECT_EQ( fit.Color[2], 255 );
		const int green = static_cast<int>( std::lround( 200 - 23401.0 * 71 * scale / 32768 ) );
		EXPECT_NEAR( fit.Color[1], green, 1 );
		EXPECT_EQ( fit.Color[0], 200 );
		// The plain conversion only clamps: red 255, green unmoved.
		EXPECT_EQ( Plain( 200, 128, 199 ), ( TColor{ 200, 149, 255 } ) );
	}
	// Channels that overshoot by one unit (256, -1) are clamped, not fitted.
	{
		// Y 254 with Cb 129 gives blue 256.
		const CFit fit = Fit( 254, 129, 128 );
		EXPECT_EQ( fit.Scale, 1.0 );
		EXPECT_EQ( fit.Color[0], 255 );
	}
}

// Over a lattice of the cube: a lowered scale lies in [0, 1), keeps every
// channel within one unit of the cube and puts one channel on its side;
// the colour is the exact conversion with the scaled chroma within a unit;
// an unlowered one is the plain conversion.
TEST( ChromaGamutFitTest, FitsEverySampleIntoTheCube )
{
	int lowered = 0;
	for( int y = 0; y < 256; y += 3 ) {
		for( int cb = 0; cb < 256; cb += 5 ) {
			for( int cr = 0; cr < 256; cr += 5 ) {
				const CFit fit = Fit( y, cb, cr );
				if( fit.Scale == 1.0 ) {
					ASSERT_EQ( fit.Color, Plain( y, cb, cr ) ) << y << " " << cb << " " << cr;
					const std::array<double, 3> exact = Exact( y, cb, cr, 1.0 );
					for( const double channel : exact ) {
						ASSERT_GE( channel, -1.5 );
						ASSERT_LT( channel, 256.5 );
					}
					continue;
				}
				lowered++;
				ASSERT_GE( fit.Scale, 0.0 );
				ASSERT_LT( fit.Scale, 1.0 );
				const std::array<double, 3> exact = Exact( y, cb, cr, fit.Scale );
				const int order[3] = { 2, 1, 0 };
				bool onSide = false;
				for( int i = 0; i < 3; i++ ) {
					ASSERT_GE( exact[i], -1.5 ) << y << " " << cb << " " << cr;
					ASSERT_LT( exact[i], 256.5 ) << y << " " << cb << " " << cr;
					ASSERT_NEAR( fit.Color[order[i]], std::clamp( exact[i], 0.0, 255.0 ), 1.0 ) << y << " " << cb << " " << cr;
					onSide = onSide || fit.Color[order[i]] == 0 || fit.Color[order[i]] == 255;
				}
				ASSERT_TRUE( onSide ) << y << " " << cb << " " << cr;
			}
		}
	}
	EXPECT_GT( lowered, 10000 );
}

// A dark red sample that a black pixel cannot carry.
constexpr uint8_t StrongCb = 90;
constexpr uint8_t StrongCr = 230;

TEST( ContrastColorsTest, TheMoreExtremePixelTakesTheChromaFirst )
{
	struct CCase {
		uint8_t A;
		uint8_t B;
		bool AFirst;
	};
	// 0 lies 127 from 127, 255 lies 128: the black pixel is first; a tie goes to a.
	const CCase cases[] = { { 0, 255, false }, { 255, 0, true }, { 200, 200, true }, { 10, 250, false }, { 250, 4, true }, { 127, 128, false } };
	for( const CCase& c : cases ) {
		TColor outA;
		TColor outB;
		Image::MakeContrastColors( c.A, c.B, StrongCb, StrongCr, outA.data(), outB.data() );
		const uint8_t first = c.AFirst ? c.A : c.B;
		const uint8_t second = c.AFirst ? c.B : c.A;
		const CFit fit = Fit( 255 - first, StrongCb, StrongCr );
		EXPECT_EQ( c.AFirst ? outA : outB, fit.Color ) << int( c.A ) << " " << int( c.B );
		if( fit.Scale < 1 ) {
			// The other takes the offsets times 2 - scale, rounded and clamped.
			const double factor = 2 - fit.Scale;
			const int cb = std::clamp( static_cast<int>( std::lround( ( StrongCb - 128.0 ) * factor ) ), -128, 127 ) + 128;
			const int cr = std::clamp( static_cast<int>( std::lround( ( StrongCr - 128.0 ) * factor ) ), -128, 127 ) + 128;
			EXPECT_EQ( c.AFirst ? outB : outA, Plain( 255 - second, cb, cr ) ) << int( c.A ) << " " << int( c.B );
		} else {
			EXPECT_EQ( c.AFirst ? outB : outA, Plain( 255 - second, StrongCb, StrongCr ) ) << int( c.A ) << " " << int( c.B );
		}
	}
	// Chroma both can carry: both get it unchanged.
	TColor outA;
	TColor outB;
	Image::MakeContrastColors( 100, 100, 120, 135, outA.data(), outB.data() );
	EXPECT_EQ( outA, Plain( 155, 120, 135 ) );
	EXPECT_EQ( outB, outA );
}

TEST( ContrastColorsTest, FourPixelsInTheOrderOfTheirDistanceFrom127 )
{
	struct CCase {
		std::array<uint8_t, 4> Levels;
		int First;
	};
	const CCase cases[] = {
		{ { 200, 200, 200, 200 }, 0 }, // all equal: a, b, c, d
		{ { 10, 255, 255, 10 }, 1 },   // b and c tie: the upper pair's first
		{ { 10, 20, 255, 30 }, 2 },
		{ { 10, 20, 30, 255 }, 3 },
		{ { 10, 255, 20, 30 }, 1 },
	};
	for( const CCase& c : cases ) {
		std::array<TColor, 4> outs;
		Image::MakeContrastColorsEx( c.Levels[0], c.Levels[1], c.Levels[2], c.Levels[3], StrongCb, StrongCr, outs[0].data(), outs[1].data(),
			outs[2].data(), outs[3].data() );
		const CFit fit = Fit( 255 - c.Levels[c.First], StrongCb, StrongCr );
		ASSERT_LT( fit.Scale, 1.0 );
		EXPECT_EQ( outs[c.First], fit.Color ) << c.First;
	}
	// Equal levels: the last pixel, only clamped, carries the chroma the
	// others lost and lies farther from gray than the first.
	std::array<TColor, 4> outs;
	Image::MakeContrastColorsEx( 200, 200, 200, 200, StrongCb, StrongCr, outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data() );
	const auto spread = []( const TColor& c ) { return std::max( { c[0], c[1], c[2] } ) - std::min( { c[0], c[1], c[2] } ); };
	EXPECT_LT( spread( outs[0] ), spread( outs[3] ) );

	// In-gamut chroma is shared unchanged.
	Image::MakeContrastColorsEx( 90, 100, 110, 120, 125, 133, outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data() );
	EXPECT_EQ( outs[0], Plain( 165, 125, 133 ) );
	EXPECT_EQ( outs[3], Plain( 135, 125, 133 ) );
}

} // namespace
