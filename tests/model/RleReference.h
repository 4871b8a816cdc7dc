// A plain reference model of run-length lines for the tests: a line as one
// byte a pixel, conversions both ways, and seeded random lines of every shape.
#pragma once

#include "image/module/RleStroke.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace RleReference {

using CBits = std::vector<uint8_t>;
using CLine = std::vector<Image::CRleStroke>;

// A line from its strokes, terminator added.
inline CLine Line( std::initializer_list<std::pair<int, int>> strokes )
{
	CLine line;
	for( const auto& [start, end] : strokes ) {
		line.push_back( { static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
	}
	line.push_back( Image::RleTerminator );
	return line;
}

// The strokes of a stored line, its terminator included.
inline CLine Copy( const Image::CRleStroke* line )
{
	CLine strokes;
	do {
		strokes.push_back( *line );
	} while( !Image::IsTerminator( *line++ ) );
	return strokes;
}

// The maximal black runs of the pixels, terminator added.
inline CLine Encode( const CBits& bits )
{
	CLine line;
	const int width = static_cast<int>( bits.size() );
	for( int x = 0; x < width; ) {
		if( bits[x] == 0 ) {
			x++;
			continue;
		}
		const int start = x;
		while( x < width && bits[x] != 0 ) {
			x++;
		}
		line.push_back( { static_cast<int16_t>( start ), static_cast<int16_t>( x ) } );
	}
	line.push_back( Image::RleTerminator );
	return line;
}

inline CBits Decode( const Image::CRleStroke* line, int width )
{
	CBits bits( static_cast<size_t>( width ), 0 );
	for( ; line->Start != Image::RleTerminatorStart; line++ ) {
		for( int x = line->Start; x < line->End; x++ ) {
			bits.at( static_cast<size_t>( x ) ) = 1;
		}
	}
	return bits;
}

// A width from 1 to 32766: often a boundary value, else log-uniform.
inline int RandomWidth( std::mt19937& random )
{
	static const int special[] = { 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255, 32765, 32766 };
	if( random() % 8 == 0 ) {
		return special[random() % std::size( special )];
	}
	std::uniform_real_distribution<double> exponent( 0.0, 15.0 );
	return std::min( 32766, 1 + static_cast<int>( std::exp2( exponent( random ) ) ) );
}

// Pixels of random runs: empty, full, alternating, or runs of a random mean length.
inline CBits RandomBits( std::mt19937& random, int width )
{
	CBits bits( static_cast<size_t>( width ), 0 );
	switch( random() % 10 ) {
		case 0:
			return bits;
		case 1:
			std::fill( bits.begin(), bits.end(), 1 );
			return bits;
		case 2:
			for( int x = random() % 2; x < width; x += 2 ) {
				bits[x] = 1;
			}
			return bits;
		default:
			break;
	}
	std::geometric_distribution<int> whiteRun( 1.0 / ( 1 + random() % 64 ) );
	std::geometric_distribution<int> blackRun( 1.0 / ( 1 + random() % 64 ) );
	int x = static_cast<int>( random() % 3 == 0 ? 0 : whiteRun( random ) );
	while( x < width ) {
		const int end = std::min( width, x + 1 + blackRun( random ) );
		std::fill( bits.begin() + x, bits.begin() + end, 1 );
		x = end + 1 + whiteRun( random );
	}
	return bits;
}

} // namespace RleReference
