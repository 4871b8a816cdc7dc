// Helpers of the libFuzzer targets.
#pragma once

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"

#include "framework/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace FuzzSupport {

// Check errors are the expected answer to damaged input; anything else stops
// the fuzzer.
inline void Try( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& ) {
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
}

// Reads every line of the image once, whatever its colour type.
inline void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < height; y++ ) {
		switch( image->GetColorType() ) {
			case Image::ICT_BlackWhite:
				Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y );
				break;
			case Image::ICT_Gray:
				Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y );
				break;
			case Image::ICT_Color:
				Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y );
				break;
		}
		reader->ReleaseLine( y );
	}
}

} // namespace FuzzSupport
