/*
 * Computes the edge strength of a gray image on demand, one band of rows at a time.
 * CreateRobertsFilteredImage puts the fetcher behind a cached gray image, and a Fetch fills the
 * whole band that holds the asked row. An output row needs its own source row and the one above,
 * so Fetch walks downwards and carries the upper row's lock from step to step.
 */
#include "image/transform/RobertsFilter.h"

#include "image/model/ImageInfo.h"
#include "image/transform/LazyResult.h"

#include <algorithm>
#include <cstdlib>
#include <emmintrin.h>

namespace Image {

CRobertsFilterImpl::CRobertsFilterImpl( IImage* image ) : source( image )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	TWK_ASSERT( width >= 1 && height >= 1 );
	bandHeight = RowBandHeight( ICT_Gray, width );
}

void CRobertsFilterImpl::Fetch( int y, IGrayImageWriter* writer )
{
	const CRowBand band = RowBandOf( y, bandHeight, height );
	int first = band.First;
	if( first == 0 ) {
		std::fill_n( writer->GetLineBuffer( 0 ), width, CGrayColor{ 0 } );
		writer->ReleaseLine( 0 );
		first = 1;
	}
	if( first >= band.Last ) {
		return;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( source.Ptr() );
	// The source row still locked, which the handlers below rely on. A band of rows 8 to 15 reads
	// source rows 7 to 15.
	int held = first - 1;
	const CGrayColor* previous = reader->GetLine( held );
	try {
		for( int r = first; r < band.Last; r++ ) {
			CGrayColor* out = writer->GetLineBuffer( r );
			try {
				const CGrayColor* row = reader->GetLine( r );
				out[0] = 0;
				int x = 1;
				// Sixteen at a time: |p - q| as the two saturated differences
				// or-ed, the sum saturated at 255.
				for( ; x + 16 <= width; x += 16 ) {
					// The loads span x - 1 to x + 15, inside the row because x starts at 1. For
					// bytes 10 and 200 the two differences are 0 and 190, or-ed to 190.
					const __m128i upLeft = _mm_loadu_si128( reinterpret_cast<const __m128i*>( previous + x - 1 ) );
					const __m128i up = _mm_loadu_si128( reinterpret_cast<const __m128i*>( previous + x ) );
					const __m128i left = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x - 1 ) );
					const __m128i here = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) );
					const __m128i d1 = _mm_or_si128( _mm_subs_epu8( upLeft, here ), _mm_subs_epu8( here, upLeft ) );
					const __m128i d2 = _mm_or_si128( _mm_subs_epu8( up, left ), _mm_subs_epu8( left, up ) );
					_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), _mm_adds_epu8( d1, d2 ) );
				}
				for( ; x < width; x++ ) {
					const int d1 = static_cast<int>( previous[x - 1] ) - row[x];
					const int d2 = static_cast<int>( previous[x] ) - row[x - 1];
					out[x] = static_cast<CGrayColor>( std::min( 255, std::abs( d1 ) + std::abs( d2 ) ) );
				}
				// The upper row is released only after its last use; the current row stays locked
				// as the next upper row.
				reader->ReleaseLine( held );
				previous = row;
				held = r;
			} catch( ... ) {
				// Gives back the output row alone; the outer handler releases held.
				writer->ReleaseLine( r );
				throw;
			}
			writer->ReleaseLine( r );
		}
	} catch( ... ) {
		reader->ReleaseLine( held );
		throw;
	}
	reader->ReleaseLine( held );
}

Twk::CPtr<IImage> CreateRobertsFilteredImage( IImage* image )
{
	const Twk::CPtr<CRobertsFilterImpl> fetcher( new CRobertsFilterImpl( image ) );
	return CreateCachedResult<CGrayColor>( image->GetImageInfo().Ptr(), fetcher.Ptr() );
}

} // namespace Image
