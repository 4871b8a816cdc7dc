// What the page makers share of FreeType: the library's lifetime and
// the kerning of two characters.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace TextPages {

struct CFreeTypeLibrary {
	FT_Library Library = nullptr;
	CFreeTypeLibrary()
	{
		if( FT_Init_FreeType( &Library ) != 0 ) {
			throw std::runtime_error( "FreeType cannot be initialised" );
		}
	}
	~CFreeTypeLibrary() { FT_Done_FreeType( Library ); }
	CFreeTypeLibrary( const CFreeTypeLibrary& ) = delete;
	CFreeTypeLibrary& operator=( const CFreeTypeLibrary& ) = delete;
};

// The kerning of right after left in 26.6 pixels; 0 without kerning or
// without a left character.
inline long Kerning( FT_Face face, unsigned char left, unsigned char right, FT_UInt mode )
{
	if( !FT_HAS_KERNING( face ) || left == 0 ) {
		return 0;
	}
	FT_Vector kerning{};
	FT_Get_Kerning( face, FT_Get_Char_Index( face, left ), FT_Get_Char_Index( face, right ), mode, &kerning );
	return kerning.x;
}

} // namespace TextPages
