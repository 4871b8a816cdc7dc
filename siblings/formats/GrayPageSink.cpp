/*
 * Begin settles whether the page is grayed and sizes the one row buffer that PutRgbRow reuses, so
 * it must come before the rows.
 */
#include "siblings/formats/GrayPageSink.h"

namespace ImageFormats {

void CGrayPageSink::Begin( const CPageLayout& layout )
{
	graying = layout.ColorType == Image::ICT_Color;
	CPageLayout gray = layout;
	if( graying ) {
		gray.ColorType = Image::ICT_Gray;
		ink.resize( static_cast<size_t>( layout.Width ) );
	}
	target.Begin( gray );
}

void CGrayPageSink::PutRgbRow( int y, const uint8_t* row, bool rgbOrder )
{
	if( !graying ) {
		target.PutRgbRow( y, row, rgbOrder );
		return;
	}
	const int red = rgbOrder ? 0 : 2;
	const int blue = 2 - red;
	for( size_t x = 0; x < ink.size(); x++, row += 3 ) {
		// The weights add up to 32768, so white gives exactly 255 and ink 0, and black gives ink
		// 255.
		ink[x] = static_cast<uint8_t>( 255 - ( ( 9798 * row[red] + 19235 * row[1] + 3735 * row[blue] + 16384 ) >> 15 ) );
	}
	target.PutGrayRow( y, ink.data(), false );
}

} // namespace ImageFormats
