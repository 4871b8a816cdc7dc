// Fragment copies row by row: raster rows with one block copy per row or per
// region run, black-white rows combined from their runs without expanding
// them to pixels.
#include "image/services/CopyImages.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include "framework/Containers.h"

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

// The source pixels that land in the destination: a rectangle, or a region
// (a clipped copy of the caller's) with its bounding rectangle, in source
// coordinates.
struct CFragment {
	Twk::CRect Rect;
	Twk::CPtr<IRegion> Region;
	// Added to a source column or row to get the destination's; either may be negative.
	int Dx = 0;
	int Dy = 0;
	// The two widths size the run buffers of black-white copies; the destination's also bounds its
	// rows there.
	int DestinationWidth = 0;
	int SourceWidth = 0;

	// With a region its own emptiness decides. Without one, including after the early return of
	// ClipFragment, the rectangle does.
	bool IsEmpty() const { return Region != nullptr ? Region->IsEmpty() : Rect.IsEmpty(); }
};

// Clips in destination coordinates and moves the result back, so that callers loop over source
// rows. For a source 100 wide, a destination 50 wide and offset.x -30, the moved source covers
// [-30, 70), the clip leaves [0, 50), and moving back gives source columns [30, 80).
CFragment ClipFragment( IImage* source, IImage* destination, const Twk::CPoint& offset, IRegion* region )
{
	const Twk::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
	const Twk::CPtr<IImageInfo> destinationInfo = destination->GetImageInfo();
	CFragment fragment;
	fragment.Dx = offset.x;
	fragment.Dy = offset.y;
	fragment.SourceWidth = sourceInfo->GetWidth();
	fragment.DestinationWidth = destinationInfo->GetWidth();
	const Twk::CRect sourceRect( 0, 0, sourceInfo->GetWidth(), sourceInfo->GetHeight() );
	const Twk::CRect destinationRect( 0, 0, destinationInfo->GetWidth(), destinationInfo->GetHeight() );
	// An offset that misses the destination copies nothing (and keeps the
	// arithmetic below within 32 bits).
	if( offset.x >= destinationRect.right || offset.x <= -sourceRect.right || offset.y >= destinationRect.bottom
		|| offset.y <= -sourceRect.bottom )
	{
		// Equality already misses: at offset.x equal to the destination width, source column 0
		// lands one past the last column, and at minus the source width the last source column
		// lands at -1.
		return fragment;
	}
	if( region == nullptr ) {
		Twk::CRect moved = sourceRect;
		moved.Offset( offset.x, offset.y );
		fragment.Rect = Twk::CRect::Intersection( moved, destinationRect );
		fragment.Rect.Offset( -offset.x, -offset.y );
		return fragment;
	}
	fragment.Region = region->Clone();
	// Cut to the source before moving, so only coordinates inside the source are shifted by the
	// offset, which the test above has bounded.
	fragment.Region->Intersect( sourceRect );
	fragment.Region->Offset( offset.x, offset.y );
	fragment.Region->Intersect( destinationRect );
	fragment.Region->Offset( -offset.x, -offset.y );
	// Gives the row range of the copy loops and, for black-white images, the columns to cut. Rows
	// inside it may still have gaps, which the runs of the region describe.
	fragment.Rect = fragment.Region->GetBoundingRect();
	return fragment;
}

template<class T>
void CopyRasterFragment( IImage* source, IImage* destination, const CFragment& fragment )
{
	TWK_ASSERT( source != nullptr && destination != nullptr );
	const Twk::CPtr<typename CLineTraits<T>::TReader> reader = GetTypedImageReader<T>( source );
	const Twk::CPtr<typename CLineTraits<T>::TWriter> writer = GetTypedImageWriter<T>( destination );
	const Twk::CRect& rect = fragment.Rect;
	for( int y = rect.top; y < rect.bottom; y++ ) {
		const T* from = reader->GetLine( y );
		// The pointer is shifted by Dx so that one source column indexes both rows. With Dx -30
		// and rect.left 30, to + 30 is the first pixel of the destination row.
		T* to = writer->GetLineBuffer( y + fragment.Dy ) + fragment.Dx;
		if( fragment.Region == nullptr ) {
			std::memcpy( static_cast<void*>( to + rect.left ), from + rect.left, sizeof( T ) * static_cast<size_t>( rect.Width() ) );
		} else {
			// The runs are in source coordinates with End exclusive, and ClipFragment has already
			// cut them to both images, so no bounds test is needed here.
			for( const CRleStroke* run = fragment.Region->GetRLELine( y ); !IsTerminator( *run ); run++ ) {
				std::memcpy( static_cast<void*>( to + run->Start ), from + run->Start, sizeof( T ) * static_cast<size_t>( run->End - run->Start ) );
			}
		}
		reader->ReleaseLine( y );
		writer->ReleaseLine( y + fragment.Dy );
	}
}

// The gaps of a line within [0, width): the white runs as strokes.
CRleStroke* ComplementRleLine( const CRleStroke* line, int width, CRleStroke* output )
{
	// The end of the last black run passed, where the next gap would start. For width 10 and runs
	// [2, 4) and [7, 10) the output is [0, 2) and [4, 7); a line without runs gives [0, 10).
	int x = 0;
	for( ; !IsTerminator( *line ); line++ ) {
		if( line->Start > x ) {
			*output++ = CRleStroke{ static_cast<int16_t>( x ), line->Start };
		}
		x = line->End;
	}
	if( x < width ) {
		*output++ = CRleStroke{ static_cast<int16_t>( x ), static_cast<int16_t>( width ) };
	}
	*output++ = RleTerminator;
	// One past the terminator, so the terminator counts as part of the line's length.
	return output;
}

// Rebuilds each touched destination row completely as runs, because a pasted piece can change the
// number of runs and so the length of the row. The pieces are combined in scratch lines and only
// the finished row goes to the writer.
void CopyRleFragment( IImage* source, IImage* destination, const CFragment& fragment )
{
	TWK_ASSERT( source != nullptr && destination != nullptr );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( source );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( destination );
	// Sized by the wider image, since lines of both are cut into these buffers, and doubled
	// because one buffer can take two pieces or the merge of two lines.
	const size_t capacity = static_cast<size_t>( 2 * MaxRleLineWords( std::max( fragment.SourceWidth, fragment.DestinationWidth ) ) + 2 );
	Twk::CArray<CRleStroke> a( capacity );
	Twk::CArray<CRleStroke> b( capacity );
	Twk::CArray<CRleStroke> c( capacity );
	Twk::CArray<CRleStroke> d( capacity );
	Twk::CArray<CRleStroke> result( capacity );
	const Twk::CRect& rect = fragment.Rect;
	const int width = fragment.DestinationWidth;
	for( int y = rect.top; y < rect.bottom; y++ ) {
		const int target = y + fragment.Dy;
		const CRleStroke* end = nullptr;
		if( fragment.Region == nullptr ) {
			// The source's columns, moved, over the destination without them.
			Image::CutRleLine( reader->GetLine( y ), rect.left, rect.right, a.data(), fragment.Dx );
			reader->ReleaseLine( y );
			const CRleStroke* kept = writer->LockLine( target );
			// The destination is kept in two pieces around the pasted columns. The right piece is
			// written from keptEnd - 1, over the terminator of the left one, so that b reads as a
			// single line. With columns [10, 30), Dx 5 and width 100 the pieces are [0, 15) and
			// [35, 100).
			CRleStroke* keptEnd = Image::CutRleLine( kept, 0, rect.left + fragment.Dx, b.data(), 0 );
			Image::CutRleLine( kept, rect.right + fragment.Dx, width, keptEnd - 1, 0 );
			// The old row is released only after both cuts have read it, and before a new buffer
			// for the same row is requested below.
			writer->ReleaseLine( target );
			end = UniteRleLines( a.data(), b.data(), result.data() );
		} else {
			// Inside the moved region row the source pixel, outside it the
			// destination's: (destination | mask) & (not mask | source).
			Image::CutRleLine( reader->GetLine( y ), rect.left, rect.right, a.data(), fragment.Dx );
			reader->ReleaseLine( y );
			Image::CutRleLine( fragment.Region->GetRLELine( y ), rect.left, rect.right, b.data(), fragment.Dx );
			UniteRleLines( writer->LockLine( target ), b.data(), c.data() );
			writer->ReleaseLine( target );
			// Taken over the full destination width, so that pixels outside the bounding columns
			// also count as outside the mask and keep their values.
			ComplementRleLine( b.data(), width, d.data() );
			// The mask in b is overwritten here, which is possible only because c and d were
			// already derived from it. For a black destination and a white source, a pixel inside
			// the mask gives 1 & 0, white; one outside gives 1 & 1, black.
			UniteRleLines( d.data(), a.data(), b.data() );
			end = IntersectRleLines( c.data(), b.data(), result.data() );
		}
		// Includes the terminator, which is copied and committed with the runs.
		const int words = static_cast<int>( end - result.data() );
		CRleStroke* buffer = writer->GetLineBuffer( target, words );
		std::copy( result.data(), result.data() + words, buffer );
		writer->CommitLine( target, buffer + words );
		writer->ReleaseLine( target );
	}
}

} // namespace

void CopyImageFragment( IImage* source, IImage* destination, const Twk::CPoint& offset, IRegion* region )
{
	TWK_ASSERT( source != nullptr && destination != nullptr );
	const TImageColorType colorType = source->GetColorType();
	// Rows are copied without conversion, so both images must store the same kind of pixels or
	// runs.
	TWK_ASSERT( colorType == destination->GetColorType() );
	TWK_ASSERT( colorType == ICT_BlackWhite || colorType == ICT_Gray || colorType == ICT_Color );
	const CFragment fragment = ClipFragment( source, destination, offset, region );
	// Returns before a reader or writer is made, so a copy that misses leaves the destination
	// untouched.
	if( fragment.IsEmpty() ) {
		return;
	}
	switch( colorType ) {
		case ICT_BlackWhite:
			CopyRleFragment( source, destination, fragment );
			return;
		case ICT_Gray:
			CopyRasterFragment<CGrayColor>( source, destination, fragment );
			return;
		case ICT_Color:
			CopyRasterFragment<CRGBColor>( source, destination, fragment );
			return;
	}
}

Twk::CPtr<IImage> CreateImageWithModifiedInfo( IImage* image, IImageInfo* info )
{
	TWK_ASSERT( image != nullptr && info != nullptr );
	Twk::CPtr<CImageWithModifiedInfo> wrapper( new CImageWithModifiedInfo( image ) );
	// The wrapper gets its own info, so the caller's info object is not the one attached to the
	// result.
	Twk::CPtr<CImageInfo> copy( new CImageInfo( info, true ) );
	wrapper->SetImageInfo( copy.Ptr() );
	return wrapper;
}

} // namespace Image
