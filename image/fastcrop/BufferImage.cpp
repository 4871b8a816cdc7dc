/*
 * Allocates zeroed pixel buffers and turns a filled gray one into a read-only image by moving its
 * bytes, not copying them.
 */
#include "image/fastcrop/BufferImage.h"

#include "image/model/ImageHolders.h"

#include "framework/Errors.h"

#include <climits>
#include <utility>

namespace Image::FastCrop {

void CImageBuffer::Create( int width, int height, int bitsPerPixel, int stride )
{
	TWK_ASSERT( width >= 0 && height >= 0 && ( bitsPerPixel == 8 || bitsPerPixel == 24 ) );
	TWK_ASSERT( int64_t{ stride } >= int64_t{ width } * ( bitsPerPixel / 8 ) );
	// The 64-bit product is checked first so that the int product below cannot overflow: 50000 x
	// 50000 gives 2500000000, past INT_MAX, and is refused.
	TWK_ASSERT( int64_t{ stride } * height <= INT_MAX );
	// Emptying first keeps bytes of an earlier raster from surviving when a buffer is reused.
	Data.SetSize( 0 );
	Data.SetSize( stride * height );
	Width = width;
	Height = height;
	BitsPerPixel = bitsPerPixel;
	Stride = stride;
}

CBufferImageWrapper::CBufferImageWrapper( CImageBuffer& source )
{
	TWK_ASSERT( source.BitsPerPixel == 8 && source.Stride >= source.Width );
	TWK_ASSERT( int64_t{ source.Data.Size() } >= int64_t{ source.Stride } * source.Height );
	// Only the bytes move: the source keeps its old sizes, so call Create on it before using its
	// rows again.
	buffer.Data = std::move( source.Data );
	buffer.Width = source.Width;
	buffer.Height = source.Height;
	buffer.BitsPerPixel = source.BitsPerPixel;
	buffer.Stride = source.Stride;
}

Twk::CPtr<IImageInfo> CBufferImageWrapper::GetImageInfo() const
{
	// The wrapper is its own info object, hence the cast.
	return Twk::CPtr<IImageInfo>( const_cast<CBufferImageWrapper*>( this ) );
}

Twk::CPtr<IImageReader> CBufferImageWrapper::GetImageReader()
{
	return Twk::CPtr<IImageReader>( new CProxyImageReader<CBufferImageWrapper, CGrayColor>( this ) );
}

Twk::CPtr<IImageWriter> CBufferImageWrapper::GetImageWriter()
{
	TWK_INTERNAL_ERROR( "a buffer image is read-only" );
}

const CGrayColor* CBufferImageWrapper::ReadLine( int y ) const
{
	TWK_ASSERT( y >= 0 && y < buffer.Height && buffer.Width > 0 );
	return buffer.Row( y );
}

} // namespace Image::FastCrop
