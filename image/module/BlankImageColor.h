// The colour record of blank and filled images and of fill and paint colours:
// one colour in the form of each image kind, and its archive form, the packed
// colour word. The image factory, the auxiliary image and the paint region
// lists use it.
#pragma once

#include "image/module/RleStroke.h"

#include <cstdint>

namespace Twk {
class CArchive;
}

namespace Image {

struct CBlankImageColor {
	// RGB images: blue, green, red.
	CRGBColor Rgb{ 0, 0, 0 };
	// Gray images: ink density, 0 white.
	CGrayColor Gray = 0;
	// Black-white images: 0 black, any other value white.
	uint32_t BlackWhite = 0;
	// 0x00BBGGRR; carried unchanged.
	uint32_t ColorRef = 0;

	friend bool operator==( const CBlankImageColor&, const CBlankImageColor& ) = default;
};
static_assert( sizeof( CBlankImageColor ) == 12 );

// Black in every form.
constexpr CBlankImageColor BlackBlankImageColor{ { 0, 0, 0 }, 255, 0, 0 };
// White in every form.
constexpr CBlankImageColor WhiteBlankImageColor{ { 255, 255, 255 }, 0, 1, 0x00FFFFFF };
// The answer of the colour finders for a colour they cannot tell.
constexpr CBlankImageColor UndeterminedBlankImageColor{ { 255, 255, 255 }, 0, 1, 0xFFFFFFFF };

// The consistent record of the packed colour word 0x00BBGGRR.
CBlankImageColor BlankImageColorFromColorRef( uint32_t colorRef );
// The consistent record of an RGB colour.
CBlankImageColor BlankImageColorFromRgb( uint8_t red, uint8_t green, uint8_t blue );
// The consistent record of a gray ink density (0 white).
CBlankImageColor BlankImageColorFromGray( CGrayColor gray );
// The consistent record of a black-white value (0 black, else white).
CBlankImageColor BlankImageColorFromBlackWhite( uint32_t blackWhite );

// Stores the packed colour word; loading rebuilds the whole record from it.
void SerializeColor( Twk::CArchive& archive, CBlankImageColor& color );

} // namespace Image
