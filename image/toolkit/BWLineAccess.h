// Line access shared by the black-white helpers of the toolkit: the colour
// type check, whole lines read in order (each read and released around its
// use with the toolkit's UseRow), and one line written through a run-length
// writer.
#pragma once

#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Geometry.h"

namespace Image {

// Internal error unless the image is a black-white image.
void CheckBlackWhiteImage( const IImage* image );
// The size of a black-white image (internal error for any other).
Twk::CSize BlackWhiteImageSize( const IImage* image );

// Hands every line of the black-white image to use( y, line ), top to bottom,
// one line locked at a time.
template<class TUse>
void ForEachRleLine( IImage* image, TUse&& use )
{
	const int height = BlackWhiteImageSize( image ).cy;
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CRleStroke* line ) { use( y, line ); } );
	}
}

// Writes line y of count words (the terminator included) through the writer.
void WriteRleLine( IRLEImageWriter& writer, int y, const CRleStroke* words, int count );

} // namespace Image
