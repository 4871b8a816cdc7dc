/*
 * Stores or loads a rectangle array as a 32-bit count followed by each rectangle's left, top,
 * right and bottom; loading replaces the old contents.
 */
#include "image/binarization/RectArrayArchive.h"

#include "framework/Archive.h"

namespace Image {

namespace {

constexpr size_t RectBytes = 16;

} // namespace

void SerializeRectArray( Twk::CArray<Twk::CRect>& rects, Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( rects.size() );
		for( Twk::CRect& rect : rects ) {
			archive << rect.left << rect.top << rect.right << rect.bottom;
		}
		return;
	}
	rects.clear();
	int32_t count = 0;
	archive >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// The count is checked against the bytes it implies before resize allocates memory for it.
	archive.CheckCount( static_cast<uint64_t>( count ), RectBytes );
	rects.resize( static_cast<size_t>( count ) );
	for( Twk::CRect& rect : rects ) {
		archive >> rect.left >> rect.top >> rect.right >> rect.bottom;
	}
}

} // namespace Image
