// Conversions of black-white images. Lines are read through the image's
// run-length reader one at a time, each released after use, and written
// through its writer one at a time, each committed and released.
#include "image/regions/BWImageConversions.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleImageData.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWLineAccess.h"

#include <algorithm>
#include <cstdint>

namespace Image {

// Converts black-white images to and from runs of strokes, either packed into one block or held by
// a region. In packed form the lines follow each other from the top row down, each closed by its
// terminator, and no index of line starts is kept, so readers must walk them in order. Packing
// passes over the image twice, first to size the block and then to fill it. Each conversion
// assigns its output argument last, after the whole result is built.
void CreateRLEImageData( Twk::CPtr<::CRLEImageData>& block, IImage* image )
{
	CheckBlackWhiteImage( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	// The words of all lines, one terminator each.
	int64_t wordCount = 0;
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&wordCount]( const CRleStroke* line ) { wordCount += RleStrokeCount( line ) + 1; } );
	}
	// The sum is kept in 64 bits and checked here because Create takes an int; the cast below
	// would otherwise lose high bits.
	if( wordCount > INT32_MAX ) {
		TWK_INTERNAL_ERROR( "an image of too many runs" );
	}
	Twk::CPtr<::CRLEImageData> result = ::CRLEImageData::Create( static_cast<int>( wordCount ) );
	result->SetWidth( width );
	result->SetLineCount( height );
	CRleStroke* out = result->Lines();
	CRleStroke* const end = out + wordCount;
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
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

void CreateBWImageFromRLEImageData( Twk::CPtr<IImage>& image, const Twk::CPtr<::CRLEImageData>& block, int resolution )
{
	TWK_ASSERT( block != nullptr );
	Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( block->Width(), block->LineCount(), resolution );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	const CRleStroke* line = block->Lines();
	const CRleStroke* const end = line + block->WordCount();
	const ptrdiff_t capacity = MaxRleLineWords( block->Width() );
	for( int y = 0; y < block->LineCount(); y++ ) {
		// The terminator within the block's words and the line's capacity.
		const CRleStroke* terminator = line;
		// The end of the block is tested before the word is read, so a block that lacks its last
		// terminator is not read past its end.
		while( terminator < end && terminator - line < capacity && !IsTerminator( *terminator ) ) {
			terminator++;
		}
		// Stopping on a terminator leaves both comparisons false; reaching either limit means none
		// was found.
		if( terminator == end || terminator - line == capacity ) {
			TWK_INTERNAL_ERROR( "a packed line without its terminator" );
		}
		// Two strokes and a terminator put the terminator at offset 2, so count is 3 and the next
		// line starts 3 words on.
		const int count = static_cast<int>( terminator - line ) + 1;
		WriteRleLine( *writer, y, line, count );
		line += count;
	}
	image = result;
}

void CreateBWImageFromRegion( Twk::CPtr<IImage>& image, const IRegion* region, Twk::CSize size, int resolution )
{
	TWK_ASSERT( region != nullptr );
	const Twk::CRect bounds = region->GetBoundingRect();
	TWK_ASSERT( Twk::CRect( 0, 0, size.cx, size.cy ).Contains( bounds ) );
	Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( size.cx, size.cy, resolution );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		// Rows beyond the region become white lines of a lone terminator, and the region is asked
		// only for rows inside its bounds: with top 10 and bottom 12, rows 10 and 11.
		if( bounds.IsEmpty() || y < bounds.top || y >= bounds.bottom ) {
			WriteRleLine( *writer, y, &RleTerminator, 1 );
			continue;
		}
		const CRleStroke* line = region->GetRLELine( y );
		WriteRleLine( *writer, y, line, RleStrokeCount( line ) + 1 );
	}
	image = result;
}

void CreateRegionFromBWImage( Twk::CPtr<IRegion>& region, IImage* image )
{
	CheckBlackWhiteImage( image );
	const int height = image->GetImageInfo()->GetHeight();
	Twk::CArray<CRleStroke> words;
	{
		const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
		for( int y = 0; y < height; y++ ) {
			// The strokes are copied with their terminator, since the line is released once the
			// callback returns.
			UseRow( *reader, y, [&words]( const CRleStroke* line ) { words.insert( words.end(), line, line + RleStrokeCount( line ) + 1 ); } );
		}
	}
	Twk::CPtr<IRegion> result = CreateObject<IRegion>( u"Image.Region" );
	// The origin (0, 0) keeps region coordinates equal to image pixels; words holds exactly height
	// terminated lines.
	result->AssignRLELines( words.data(), height, Twk::CPoint( 0, 0 ) );
	region = result;
}

} // namespace Image
