// Lazy transformation results: cached images over row fetchers. A fetcher
// asked for row y writes the whole band of rows that holds it, about 260000
// bytes of result.
#pragma once

#include "image/module/Image.h"

#include <algorithm>

namespace Image {

// Rows per band of a result of that kind and width: 260000 bytes over the
// width for gray rows, three times the width for colour rows, and the longest
// stroke line (4 x ((width + 3) / 2) bytes) for black-white rows; at least 1.
inline int RowBandHeight( TImageColorType colorType, int width )
{
	constexpr int BandBytes = 260000;
	TWK_ASSERT( width >= 1 );
	switch( colorType ) {
		case ICT_BlackWhite:
			return std::max( 1, BandBytes / ( 4 * ( ( width + 3 ) / 2 ) ) );
		case ICT_Gray:
			return std::max( 1, BandBytes / width );
		case ICT_Color:
			return std::max( 1, BandBytes / ( 3 * width ) );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

// Rows [First, Last) of the band of bandHeight rows that holds row y of an
// image of that height; y outside the image is the internal error.
struct CRowBand {
	int First = 0;
	int Last = 0;
};

inline CRowBand RowBandOf( int y, int bandHeight, int height )
{
	TWK_ASSERT( y >= 0 && y < height && bandHeight >= 1 );
	const int first = y - y % bandHeight;
	return CRowBand{ first, std::min( first + bandHeight, height ) };
}

// A cached image of that info over the fetcher of its element T, made by the
// image services.
template<class T>
Twk::CPtr<IImage> CreateCachedResult( IImageInfo* info, typename CLineTraits<T>::TFetcher* fetcher );

extern template Twk::CPtr<IImage> CreateCachedResult<CRleStroke>( IImageInfo*, IRLEImageFetcher* );
extern template Twk::CPtr<IImage> CreateCachedResult<CGrayColor>( IImageInfo*, IGrayImageFetcher* );
extern template Twk::CPtr<IImage> CreateCachedResult<CRGBColor>( IImageInfo*, IRGBImageFetcher* );

} // namespace Image
