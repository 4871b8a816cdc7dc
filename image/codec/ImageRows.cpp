/*
 * Moves images line by line between their own line layout and byte streams, and feeds a cached
 * image from such a stream on demand. The general calls pick a function by colour type; each of
 * these goes through CheckedSize, then takes typed lines from a reader or writer and releases each
 * once its bytes have been moved. Raster lines have a length fixed by the width, while a stroke
 * line ends at its terminator and is validated after reading. The fetcher tracks the band its
 * stream stands at, so that fetches in rising order within a pass need no reset.
 */
#include "image/codec/ImageRows.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/module/SourceCheck.h"

#include "framework/Errors.h"
#include "framework/Geometry.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <type_traits>

#define ROWS_CHECK( condition ) IMAGE_SOURCE_CHECK( "ImageRows", condition )

namespace Image {

namespace {

[[noreturn]] void RaiseInvalidData( CReadImageStream& stream )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName() );
}

// Width and height of an image with lines to move, after the argument checks.
template<class T>
Twk::CSize CheckedSize( IImage* image, const void* stream )
{
	ROWS_CHECK( image != nullptr && stream != nullptr );
	// The lines are handed over as T, so the image must really hold that type.
	ROWS_CHECK( image->GetColorType() == CLineTraits<T>::ColorType );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	ROWS_CHECK( info->GetWidth() >= 1 && info->GetHeight() >= 1 );
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

template<class T>
void WriteLines( IImage* image, CWriteImageStream* stream )
{
	const Twk::CSize size = CheckedSize<T>( image, stream );
	const auto reader = GetTypedImageReader<T>( image );
	stream->Begin();
	for( int y = 0; y < size.cy; y++ ) {
		const T* line = reader->GetLine( y );
		if constexpr( std::is_same_v<T, CRleStroke> ) {
			// The terminator goes out too: 3 strokes of 4 bytes make ( 3 + 1 ) * 4 = 16 bytes.
			stream->Write( line, ( RleStrokeCount( line ) + 1 ) * static_cast<int>( sizeof( CRleStroke ) ) );
		} else {
			stream->Write( line, size.cx * static_cast<int>( sizeof( T ) ) );
		}
		reader->ReleaseLine( y );
	}
	stream->End();
}

template<class T>
void ReadRasterLines( IImage* image, CReadImageStream* stream )
{
	const Twk::CSize size = CheckedSize<T>( image, stream );
	const auto writer = GetTypedImageWriter<T>( image );
	const int lineBytes = size.cx * static_cast<int>( sizeof( T ) );
	for( int y = 0; y < size.cy; y++ ) {
		T* line = writer->GetLineBuffer( y );
		if( stream->Read( line, lineBytes ) != lineBytes ) {
			RaiseInvalidData( *stream );
		}
		writer->ReleaseLine( y );
	}
}

// The form of the image's colour type, black-white, gray or RGB.
template<class TStream>
void ByColorType( IImage* image, TStream* stream, std::initializer_list<void ( * )( IImage*, TStream* )> forms )
{
	ROWS_CHECK( image != nullptr && stream != nullptr );
	const TImageColorType colorType = image->GetColorType();
	ROWS_CHECK( colorType >= ICT_BlackWhite && colorType <= ICT_Color );
	// The colour type is the index, so the lists below must keep the order black-white, gray,
	// colour.
	forms.begin()[colorType]( image, stream );
}

} // namespace

void WriteImageToStream( IImage* image, CWriteImageStream* stream )
{
	ByColorType( image, stream, { WriteRLEImageToStream, WriteGrayImageToStream, WriteRGBImageToStream } );
}

void WriteRLEImageToStream( IImage* image, CWriteImageStream* stream )
{
	WriteLines<CRleStroke>( image, stream );
}

void WriteGrayImageToStream( IImage* image, CWriteImageStream* stream )
{
	WriteLines<CGrayColor>( image, stream );
}

void WriteRGBImageToStream( IImage* image, CWriteImageStream* stream )
{
	WriteLines<CRGBColor>( image, stream );
}

void ReadImageFromStream( IImage* image, CReadImageStream* stream )
{
	ByColorType( image, stream, { ReadRLEImageFromStream, ReadGrayImageFromStream, ReadRGBImageFromStream } );
}

void ReadRLEImageFromStream( IImage* image, CReadImageStream* stream )
{
	const Twk::CSize size = CheckedSize<CRleStroke>( image, stream );
	const auto writer = GetTypedImageWriter<CRleStroke>( image );
	const int capacity = MaxRleLineWords( size.cx );
	for( int y = 0; y < size.cy; y++ ) {
		CRleStroke* line = writer->GetLineBuffer( y );
		int count = 0;
		// The stream gives no stroke count, so the terminator alone ends the line.
		for( ;; ) {
			// The room is checked before a stroke is stored.
			if( count == capacity || stream->Read( line + count, sizeof( CRleStroke ) ) != sizeof( CRleStroke ) ) {
				RaiseInvalidData( *stream );
			}
			if( IsTerminator( line[count++] ) ) {
				break;
			}
		}
		if( !CheckRleLines( line, size.cx, 1, static_cast<size_t>( count ) ) ) {
			RaiseInvalidData( *stream );
		}
		// count includes the terminator, so the committed end lies just past it.
		writer->CommitLine( y, line + count );
		writer->ReleaseLine( y );
	}
}

void ReadGrayImageFromStream( IImage* image, CReadImageStream* stream )
{
	ReadRasterLines<CGrayColor>( image, stream );
}

void ReadRGBImageFromStream( IImage* image, CReadImageStream* stream )
{
	ReadRasterLines<CRGBColor>( image, stream );
}

// CSimpleImageFetcher

template<class TFetcher, class TWriter, class T>
CSimpleImageFetcher<TFetcher, TWriter, T>::CSimpleImageFetcher( CReadImageStream* stream, int width, int height, int linesPerBand ) :
	stream( stream ), width( width ), height( height ), linesPerBand( linesPerBand )
{
	ROWS_CHECK( stream != nullptr );
	ROWS_CHECK( width >= 1 && height >= 1 && linesPerBand >= 1 );
}

template<class TFetcher, class TWriter, class T>
void CSimpleImageFetcher<TFetcher, TWriter, T>::MoveTo( int wantedBand )
{
	if( !positionKnown || wantedBand < band ) {
		// Skipping only goes forward, so an earlier band means starting over from the stream's
		// beginning.
		stream->Reset();
		band = 0;
		positionKnown = true;
	}
	// Only bands before the wanted one are skipped, and those are full; just the last band of the
	// image can be shorter.
	const int64_t bandBytes = int64_t{ linesPerBand } * width * static_cast<int64_t>( sizeof( T ) );
	for( ; band < wantedBand; band++ ) {
		for( int64_t left = bandBytes; left > 0; ) {
			// Skip takes an int, while a band may be longer than INT_MAX bytes.
			const int piece = static_cast<int>( std::min<int64_t>( left, INT_MAX ) );
			if( stream->Skip( piece ) != piece ) {
				RaiseInvalidData( *stream );
			}
			left -= piece;
		}
	}
}

template<class TFetcher, class TWriter, class T>
void CSimpleImageFetcher<TFetcher, TWriter, T>::Fetch( int y, TWriter* writer )
{
	ROWS_CHECK( y >= 0 && y < height && writer != nullptr );
	const int wanted = y / linesPerBand;
	try {
		MoveTo( wanted );
		const int first = wanted * linesPerBand;
		const int last = static_cast<int>( std::min<int64_t>( int64_t{ first } + linesPerBand, height ) );
		const int lineBytes = width * static_cast<int>( sizeof( T ) );
		for( int r = first; r < last; r++ ) {
			T* line = writer->GetLineBuffer( r );
			if( stream->Read( line, lineBytes ) != lineBytes ) {
				RaiseInvalidData( *stream );
			}
			writer->ReleaseLine( r );
		}
		band = wanted + 1;
		if( last == height ) {
			stream->Reset();
			band = 0;
		}
	} catch( ... ) {
		// A failure may leave the stream in the middle of a band, so band no longer tells where it
		// stands.
		positionKnown = false;
		throw;
	}
}

// The member definitions are in this .cpp, and the header's extern template relies on this
// instantiation.
template class CSimpleImageFetcher<IRGBImageFetcher, IRGBImageWriter, CRGBColor>;

Twk::CPtr<IImage> CreateCachedRGBImageFromStream( IImageInfo* info, CReadImageStream* stream )
{
	ROWS_CHECK( info != nullptr );
	const Twk::CPtr<CSimpleRGBImageFetcher> fetcher( new CSimpleRGBImageFetcher( stream, info->GetWidth(), info->GetHeight() ) );
	return GetImageServices()->CreateCachedRGBImage( info, fetcher.Ptr() );
}

} // namespace Image
