#include "image/color/ChromaGamutFit.h"

#include <cstdlib>

namespace Image {

namespace {

using namespace ChromaGamut;

// Half away from zero, then truncated toward zero.
int32_t Nearest( double value )
{
	return static_cast<int32_t>( value > 0 ? value + 0.5 : value - 0.5 );
}

// A chroma offset back to a byte: rounded, clamped to -128..127, plus 128.
int ChromaByte( double offset )
{
	return std::clamp( Nearest( offset ), -128, 127 ) + 128;
}

int Distance( uint8_t level )
{
	return std::abs( static_cast<int>( level ) - 127 );
}

// Fits the pixel of gray level `level` (Y = 255 - level) with the chroma
// bytes; answers the scale.
double FitLevel( uint8_t level, int cb, int cr, uint8_t out[3] )
{
	const uint8_t in[3] = { static_cast<uint8_t>( 255 - level ), static_cast<uint8_t>( cb ), static_cast<uint8_t>( cr ) };
	double scale = 1.0;
	GetChromaScaleToFitGamut( in, out, scale );
	return scale;
}

} // namespace

void GetChromaScaleToFitGamut( const uint8_t in[3], uint8_t out[3], double& scale )
{
	scale = 1.0;
	const int32_t y15 = static_cast<int32_t>( in[0] ) * 32768;
	const int32_t terms[3] = { RedTerm( in[2] ), GreenTerm( in[1], in[2] ), BlueTerm( in[1] ) };
	int32_t channels[3];
	double limit = 1.0;
	bool fitted = false;
	for( int i = 0; i < 3; i++ ) {
		channels[i] = ( y15 + 16384 + terms[i] ) >> 15;
		// Below -1 the term is negative, above 256 positive: never 0 here.
		double t;
		if( channels[i] < -1 ) {
			t = ( 0.0 - y15 ) / terms[i];
		} else if( channels[i] > 256 ) {
			t = ( 255.0 * 32768 - y15 ) / terms[i];
		} else {
			continue;
		}
		if( t < limit ) {
			scale = t;
			limit = t;
			fitted = true;
		}
	}
	if( fitted ) {
		for( int i = 0; i < 3; i++ ) {
			channels[i] = ( Nearest( terms[i] * limit ) + 16384 + y15 ) >> 15;
		}
	}
	out[2] = Clamp( channels[0] );
	out[1] = Clamp( channels[1] );
	out[0] = Clamp( channels[2] );
}

void MakeContrastColors( uint8_t a, uint8_t b, uint8_t cb, uint8_t cr, uint8_t outA[3], uint8_t outB[3] )
{
	const bool aFirst = Distance( a ) >= Distance( b );
	const uint8_t first = aFirst ? a : b;
	const uint8_t second = aFirst ? b : a;
	uint8_t* firstOut = aFirst ? outA : outB;
	uint8_t* secondOut = aFirst ? outB : outA;
	const double scale = FitLevel( first, cb, cr, firstOut );
	int cb2 = cb;
	int cr2 = cr;
	if( scale < 1 ) {
		const double factor = ( 1 - scale ) + 1;
		cb2 = ChromaByte( ( cb - 128.0 ) * factor );
		cr2 = ChromaByte( ( cr - 128.0 ) * factor );
	}
	ConvertYCbCrToRGB( 255 - second, cb2, cr2, secondOut );
}

void MakeContrastColorsEx( uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t cb, uint8_t cr, uint8_t outA[3], uint8_t outB[3],
	uint8_t outC[3], uint8_t outD[3] )
{
	const uint8_t levels[4] = { a, b, c, d };
	uint8_t* outs[4] = { outA, outB, outC, outD };
	const int distance[4] = { Distance( a ), Distance( b ), Distance( c ), Distance( d ) };
	// The comparison network: the more extreme of each pair (the first member
	// on a tie), the more extreme of those first (the upper pair's on a tie),
	// the less extreme of the less extreme ones last (the lower pair's on a
	// tie), and of the remaining two the more extreme second (the one that
	// was the less extreme of its pair on a tie).
	const int upperMore = distance[1] > distance[0] ? 1 : 0;
	const int upperLess = 1 - upperMore;
	const int lowerMore = distance[3] > distance[2] ? 3 : 2;
	const int lowerLess = 5 - lowerMore;
	const int first = distance[lowerMore] > distance[upperMore] ? lowerMore : upperMore;
	const int high = first == upperMore ? lowerMore : upperMore;
	const int fourth = distance[upperLess] < distance[lowerLess] ? upperLess : lowerLess;
	const int low = fourth == upperLess ? lowerLess : upperLess;
	const int second = distance[high] > distance[low] ? high : low;
	const int third = second == high ? low : high;
	const int order[3] = { first, second, third };

	// The offsets keep their exact values; only the bytes handed to the next
	// pixel are rounded and clamped.
	double offsetCb = cb - 128.0;
	double offsetCr = cr - 128.0;
	int currentCb = cb;
	int currentCr = cr;
	for( int step = 0; step < 3; step++ ) {
		const double scale = FitLevel( levels[order[step]], currentCb, currentCr, outs[order[step]] );
		if( scale < 1 ) {
			const double lost = 1 - scale;
			const double factor = step == 0 ? 1 + lost / 3 : ( step == 1 ? 1 + lost * 0.5 : 1 + lost );
			offsetCb *= factor;
			offsetCr *= factor;
			currentCb = ChromaByte( offsetCb );
			currentCr = ChromaByte( offsetCr );
		}
	}
	ConvertYCbCrToRGB( 255 - levels[fourth], currentCb, currentCr, outs[fourth] );
}

} // namespace Image
