// Full-range YCbCr (BT.601, 15 fraction bits) to RGB: the plain conversion
// with each channel clamped, the conversion that scales the chroma down just
// enough to keep the pixel inside the RGB cube, and the conversions of two or
// four pixels sharing one chroma sample, where the chroma that the pixel
// farthest from mid-gray cannot carry is handed on to the others. Colours
// are three bytes blue, green, red (the CRGBColor order); gray levels handed
// to the contrast functions are ink densities (Y = 255 - level).
#pragma once

#include <algorithm>
#include <cstdint>

namespace Image {

namespace ChromaGamut {

// Chroma terms of the three channels, times 32768.
inline int32_t RedTerm( int cr )
{
	return 45940 * ( cr - 128 );
}
inline int32_t GreenTerm( int cb, int cr )
{
	return -23401 * ( cr - 128 ) - 11275 * ( cb - 128 );
}
inline int32_t BlueTerm( int cb )
{
	return 58066 * ( cb - 128 );
}

inline uint8_t Clamp( int32_t value )
{
	return static_cast<uint8_t>( std::clamp( value, 0, 255 ) );
}

} // namespace ChromaGamut

// (Y, Cb, Cr) to blue, green, red, each channel clamped to 0..255.
inline void ConvertYCbCrToRGB( int y, int cb, int cr, uint8_t out[3] )
{
	const int32_t y15 = y * 32768 + 16384;
	out[2] = ChromaGamut::Clamp( ( y15 + ChromaGamut::RedTerm( cr ) ) >> 15 );
	out[1] = ChromaGamut::Clamp( ( y15 + ChromaGamut::GreenTerm( cb, cr ) ) >> 15 );
	out[0] = ChromaGamut::Clamp( ( y15 + ChromaGamut::BlueTerm( cb ) ) >> 15 );
}

// in: Y, Cb, Cr; out: blue, green, red. A channel below -1 or above 256
// lowers scale to the factor of the chroma terms that brings it to 0 or 255;
// when scale fell below 1 the channels are computed with the scaled terms.
// scale is 1 when nothing was lowered; -1 and 256 are only clamped.
void GetChromaScaleToFitGamut( const uint8_t in[3], uint8_t out[3], double& scale );

// GetChromaScaleToFitGamut's colour without the scale: inline for the
// pixels whose channels all lie within -1..256, which need no fitting.
inline void FitChromaToGamut( const uint8_t in[3], uint8_t out[3] )
{
	const int32_t y15 = in[0] * 32768 + 16384;
	const int32_t red = ( y15 + ChromaGamut::RedTerm( in[2] ) ) >> 15;
	const int32_t green = ( y15 + ChromaGamut::GreenTerm( in[1], in[2] ) ) >> 15;
	const int32_t blue = ( y15 + ChromaGamut::BlueTerm( in[1] ) ) >> 15;
	if( static_cast<uint32_t>( red + 1 ) <= 257 && static_cast<uint32_t>( green + 1 ) <= 257 && static_cast<uint32_t>( blue + 1 ) <= 257 ) {
		out[2] = ChromaGamut::Clamp( red );
		out[1] = ChromaGamut::Clamp( green );
		out[0] = ChromaGamut::Clamp( blue );
		return;
	}
	double scale = 1;
	GetChromaScaleToFitGamut( in, out, scale );
}

// Two pixels of gray levels a and b sharing (cb, cr): the one farther from
// 127 (a on a tie) is fitted into the gamut; when it lost chroma the other
// takes the chroma offsets times 2 - scale, and is only clamped.
void MakeContrastColors( uint8_t a, uint8_t b, uint8_t cb, uint8_t cr, uint8_t outA[3], uint8_t outB[3] );

// Four pixels (a 2 x 2 block: a, b the upper pair, c, d the lower) sharing
// (cb, cr): taken by distance from 127, the farthest first; each of the
// first three is fitted, and the chroma it lost is spread over the pixels
// still to come; the last is only clamped.
void MakeContrastColorsEx( uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t cb, uint8_t cr, uint8_t outA[3], uint8_t outB[3],
	uint8_t outC[3], uint8_t outD[3] );

} // namespace Image
