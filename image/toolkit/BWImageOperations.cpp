// Line-wise operations and counts of black-white images. Lines are read one
// at a time through the images' run-length readers; new images are written
// line by line through their writers, straight into the line buffers.
#include "image/toolkit/BWImageOperations.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ImageServices.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWLineAccess.h"

#include "framework/Containers.h"

#include <algorithm>
#include <cstdint>

namespace Image {

namespace {

// A new memory image of a's info whose line y is combine (line a, line b,
// output buffer) for every y.
template<class TCombine>
void CombineLines( Twk::CPtr<IImage>& result, IImage* a, IImage* b, TCombine&& combine )
{
	// The size lookup rejects a null or non-black-white image, for a here and for b in the next
	// test, so nothing is created for bad input.
	const Twk::CSize size = BlackWhiteImageSize( a );
	if( BlackWhiteImageSize( b ) != size ) {
		TWK_INTERNAL_ERROR( "black-white images of different sizes" );
	}
	// The new image stays local until every line is written, so result keeps its old value up to
	// the last statement. The inner block ends the readers and the writer before that handover.
	Twk::CPtr<IImage> combined = GetImageServices()->CreateBWMemoryImage( a->GetImageInfo().Ptr() );
	{
		const Twk::CPtr<IRLEImageReader> readerA = GetTypedImageReader<CRleStroke>( a );
		const Twk::CPtr<IRLEImageReader> readerB = GetTypedImageReader<CRleStroke>( b );
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( combined.Ptr() );
		for( int y = 0; y < size.cy; y++ ) {
			UseRow( *readerA, y, [&]( const CRleStroke* lineA ) {
				UseRow( *readerB, y, [&]( const CRleStroke* lineB ) {
					CRleStroke* buffer = writer->GetLineBuffer( y );
					// The operation must return the word after the terminator it wrote, because
					// that pointer is committed as the end of the line.
					CRleStroke* end = combine( lineA, lineB, buffer );
					writer->CommitLine( y, end );
					writer->ReleaseLine( y );
				} );
			} );
		}
	}
	result = combined;
}

// Runs are half-open, so a run from 3 to 7 adds 4 pixels. The sum is kept in 64 bits and narrowed
// only by CheckedCount.
int64_t StrokePixels( const CRleStroke* line )
{
	int64_t pixels = 0;
	for( ; !IsTerminator( *line ); line++ ) {
		pixels += line->End - line->Start;
	}
	return pixels;
}

int CheckedCount( int64_t count )
{
	if( count > INT32_MAX ) {
		TWK_INTERNAL_ERROR( "a count beyond 32 bits" );
	}
	return static_cast<int>( count );
}

} // namespace

// Walks the gaps between the black runs: with width 10, the runs 2-4 and 7-10 give 0-2 and 4-7. An
// all-white line gives the single run 0-10, an all-black one just the terminator. The width must
// fit in 16 bits.
CRleStroke* ComplementRleLine( const CRleStroke* line, int width, CRleStroke* output )
{
	int start = 0;
	for( ; !IsTerminator( *line ); line++ ) {
		// A run that begins where the last one ended, or at column 0, leaves no gap; without the
		// test an empty run would be written.
		if( line->Start > start ) {
			*output++ = CRleStroke{ static_cast<int16_t>( start ), line->Start };
		}
		start = line->End;
	}
	if( start < width ) {
		*output++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( width ) };
	}
	*output++ = RleTerminator;
	return output;
}

void CombineBWImagesWith( Twk::CPtr<IImage>& result, IImage* a, IImage* b, TRleLineOperation operation )
{
	TWK_ASSERT( operation != nullptr );
	CombineLines( result, a, b, operation );
}

// Subtracts by intersecting a with the complement of b. With width 10, a = 2-8 and b = 4-6, the
// complement is 0-4 and 6-10 and the result 2-4 and 6-8.
void CombineBWImages( Twk::CPtr<IImage>& result, IImage* a, IImage* b )
{
	const int width = BlackWhiteImageSize( a ).cx;
	// One scratch line serves all rows, since each complement is written from the start with its
	// own terminator.
	Twk::CArray<CRleStroke> complement( static_cast<size_t>( MaxRleLineWords( width ) ) );
	CombineLines( result, a, b, [&]( const CRleStroke* lineA, const CRleStroke* lineB, CRleStroke* output ) {
		ComplementRleLine( lineB, width, complement.data() );
		return IntersectRleLines( lineA, complement.data(), output );
	} );
}

int GetRLEWordCount( IImage* image )
{
	int64_t words = 0;
	// The added word is the terminator, so an all-white line still counts as one word.
	ForEachRleLine( image, [&words]( int, const CRleStroke* line ) { words += RleStrokeCount( line ) + 1; } );
	return CheckedCount( words );
}

int GetBlackPixelCount( IImage* image )
{
	int64_t pixels = 0;
	ForEachRleLine( image, [&pixels]( int, const CRleStroke* line ) { pixels += StrokePixels( line ); } );
	return CheckedCount( pixels );
}

int GetBlackPixelCountInRegion( IImage* image, const IRegion* region )
{
	const Twk::CSize size = BlackWhiteImageSize( image );
	TWK_ASSERT( region != nullptr );
	const Twk::CRect bounds = region->GetBoundingRect();
	if( !Twk::CRect( Twk::CPoint(), size ).Contains( bounds ) ) {
		TWK_INTERNAL_ERROR( "the region leaves the image" );
	}
	if( bounds.IsEmpty() ) {
		return 0;
	}
	// Rows outside the bounding rectangle hold no pixel of the region.
	Twk::CArray<CRleStroke> common( static_cast<size_t>( MaxRleLineWords( size.cx ) ) );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	int64_t pixels = 0;
	for( int y = bounds.top; y < bounds.bottom; y++ ) {
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
			// The region's line is intersected with the image's line without any shift, so both
			// must use the same column origin.
			IntersectRleLines( line, region->GetRLELine( y ), common.data() );
			pixels += StrokePixels( common.data() );
		} );
	}
	return CheckedCount( pixels );
}

bool HasMostlyWhitePixels( IImage* image )
{
	const Twk::CSize size = BlackWhiteImageSize( image );
	// One factor is widened before the multiplication, so the area of a large image does not
	// overflow.
	const int64_t area = int64_t{ size.cx } * size.cy;
	// The half is rounded up: of 9 pixels, 5 may be black and the answer is still true, while 6
	// make it false.
	return GetBlackPixelCount( image ) <= ( area + 1 ) / 2;
}

} // namespace Image
