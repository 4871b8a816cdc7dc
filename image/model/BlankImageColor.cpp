// The colour record from its packed word, and its archive form.
#include "image/module/BlankImageColor.h"

#include "framework/Archive.h"

namespace Image {

// The low byte is red and bits 16 to 23 are blue, while CRGBColor is filled blue first. Bits 24 to
// 31 affect no channel but stay in ColorRef.
CBlankImageColor BlankImageColorFromColorRef( uint32_t colorRef )
{
	const uint32_t red = colorRef & 0xFF;
	const uint32_t green = colorRef >> 8 & 0xFF;
	const uint32_t blue = colorRef >> 16 & 0xFF;
	// Ink density from the luminance in 15-bit fixed point.
	const uint32_t gray = 255 - ( ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15 );
	CBlankImageColor color;
	color.Rgb = CRGBColor{ static_cast<uint8_t>( blue ), static_cast<uint8_t>( green ), static_cast<uint8_t>( red ) };
	color.Gray = static_cast<CGrayColor>( gray );
	// Gray runs from 0 for white to 255 for black, so light colours get 1. Pure red has luminance
	// 76, hence gray 179 and BlackWhite 0.
	color.BlackWhite = gray < 127 ? 1 : 0;
	color.ColorRef = colorRef;
	return color;
}

CBlankImageColor BlankImageColorFromRgb( uint8_t red, uint8_t green, uint8_t blue )
{
	return BlankImageColorFromColorRef( red + 256u * green + 65536u * blue );
}

CBlankImageColor BlankImageColorFromGray( CGrayColor gray )
{
	const auto intensity = static_cast<uint8_t>( 255 - gray );
	CBlankImageColor color;
	color.Rgb = CRGBColor{ intensity, intensity, intensity };
	color.Gray = gray;
	color.BlackWhite = gray < 127 ? 1 : 0;
	// Repeats the byte in all three channels: gray 200 gives intensity 55, which is 0x37, and so
	// 0x373737.
	color.ColorRef = intensity * 0x010101u;
	return color;
}

CBlankImageColor BlankImageColorFromBlackWhite( uint32_t blackWhite )
{
	const bool white = blackWhite != 0;
	const uint8_t intensity = white ? 255 : 0;
	CBlankImageColor color;
	color.Rgb = CRGBColor{ intensity, intensity, intensity };
	color.Gray = white ? 0 : 255;
	color.BlackWhite = blackWhite;
	color.ColorRef = white ? 0xFFFFFFu : 0;
	return color;
}

void SerializeColor( Twk::CArchive& archive, CBlankImageColor& color )
{
	if( archive.IsStoring() ) {
		// Only the packed word is stored; loading derives the other fields from it again.
		archive << color.ColorRef;
		return;
	}
	uint32_t colorRef = 0;
	archive >> colorRef;
	color = BlankImageColorFromColorRef( colorRef );
}

} // namespace Image
