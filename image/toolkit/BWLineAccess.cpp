// The colour-type check and the line writing of the black-white toolkit.
#include "image/toolkit/BWLineAccess.h"

#include "image/model/ImageInfo.h"

#include <algorithm>

namespace Image {

void CheckBlackWhiteImage( const IImage* image )
{
	// The null test must stay first, since the second half reads through the pointer.
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "not a black-white image" );
	}
}

Twk::CSize BlackWhiteImageSize( const IImage* image )
{
	CheckBlackWhiteImage( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

void WriteRleLine( IRLEImageWriter& writer, int y, const CRleStroke* words, int count )
{
	// Space is asked for exactly count words. The terminator is among them, so an all-white line
	// comes with a count of 1, not 0.
	CRleStroke* buffer = writer.GetLineBuffer( y, count );
	std::copy( words, words + count, buffer );
	// The end pointer tells the writer how much of the buffer is used; the line is released only
	// after that.
	writer.CommitLine( y, buffer + count );
	writer.ReleaseLine( y );
}

} // namespace Image
