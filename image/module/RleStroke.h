// The three pixel kinds of the image model: a black run of a run-length line
// (CRleStroke), an 8-bit ink density (CGrayColor) and a 24-bit colour in bitmap
// byte order (CRGBColor). Every image kind and black-white algorithm uses them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Image {

static_assert( std::endian::native == std::endian::little, "stroke words are little-endian" );

// One black run [Start, End) of a line. As a 32-bit word Start is the low half
// and End the high half; lines are stored and archived in this word form.
struct CRleStroke {
	int16_t Start;
	int16_t End;

	friend bool operator==( const CRleStroke&, const CRleStroke& ) = default;
};
static_assert( sizeof( CRleStroke ) == 4 );

// The stroke that closes every line; no real stroke starts at 32767.
constexpr int16_t RleTerminatorStart = 0x7FFF;
constexpr int16_t RleTerminatorEnd = -1;
constexpr uint32_t RleTerminatorWord = 0xFFFF7FFFu;
constexpr CRleStroke RleTerminator{ RleTerminatorStart, RleTerminatorEnd };
// Widths and line counts of run-length images run from 1 to this.
constexpr int MaxRleWidth = 32766;

inline uint32_t StrokeWord( CRleStroke stroke )
{
	uint32_t word;
	std::memcpy( &word, &stroke, sizeof( word ) );
	return word;
}

inline CRleStroke StrokeFromWord( uint32_t word )
{
	CRleStroke stroke;
	std::memcpy( &stroke, &word, sizeof( word ) );
	return stroke;
}

inline bool IsTerminator( CRleStroke stroke )
{
	return StrokeWord( stroke ) == RleTerminatorWord;
}

// Words of the longest line of the given width, terminator included.
constexpr int MaxRleLineWords( int width )
{
	return ( width + 3 ) / 2;
}

// Ink density: 0 is white, 255 black.
using CGrayColor = uint8_t;

// Bytes in memory order blue, green, red; 0 is dark, 255 full intensity. A row
// of CRGBColor is laid out as a 24-bit bitmap row.
struct CRGBColor {
	uint8_t Blue;
	uint8_t Green;
	uint8_t Red;

	friend bool operator==( const CRGBColor&, const CRGBColor& ) = default;
};
static_assert( sizeof( CRGBColor ) == 3 );

} // namespace Image
