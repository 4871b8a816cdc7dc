// Black-white image to packed run block: the lines are counted, then copied
// through the image's run-length reader one at a time, each released after
// use.
#include "image/toolkit/BWImageConversions.h"

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleImageData.h"
#include "image/model/RleLine.h"

#include <algorithm>
#include <cstdint>

namespace Image {

namespace {

// Reads line y, hands it to use and releases it, also when use raises.
template<class TUse>
void UseLine( IRLEImageReader& reader, int y, TUse&& use )
{
	const CRleStroke* line = reader.GetLine( y );
	try {
		use( line );
	} catch( ... ) {
		reader.ReleaseLine( y );
		throw;
	}
	reader.ReleaseLine( y );
}

} // namespace

void CreateRLEImageData( Twk::CPtr<::CRLEImageData>& block, IImage* image )
{
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "not a black-white image" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	// The words of all lines, one terminator each.
	int64_t wordCount = 0;
	for( int y = 0; y < height; y++ ) {
		UseLine( *reader, y, [&wordCount]( const CRleStroke* line ) { wordCount += RleStrokeCount( line ) + 1; } );
	}
	if( wordCount > INT32_MAX ) {
		TWK_INTERNAL_ERROR( "an image of too many runs" );
	}
	Twk::CPtr<::CRLEImageData> result = ::CRLEImageData::Create( static_cast<int>( wordCount ) );
	result->SetWidth( width );
	result->SetLineCount( height );
	CRleStroke* out = result->Lines();
	CRleStroke* const end = out + wordCount;
	for( int y = 0; y < height; y++ ) {
		UseLine( *reader, y, [&]( const CRleStroke* line ) {
			const int words = RleStrokeCount( line ) + 1;
			// A line that grew since it was counted would not fit.
			if( words > end - out ) {
				TWK_INTERNAL_ERROR( "the image changed while it was read" );
			}
			out = std::copy( line, line + words, out );
		} );
	}
	if( !::CRLEImageData::IsValid( result.Ptr() ) ) {
		TWK_INTERNAL_ERROR( "the packed run block fails its check" );
	}
	block = result;
}

} // namespace Image
