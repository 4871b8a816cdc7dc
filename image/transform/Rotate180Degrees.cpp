// Half turns over a memory copy of the source.
#include "image/transform/Rotate180Degrees.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/RleLine.h"
#include "image/module/ImageServices.h"
#include "image/transform/LazyResult.h"

#include <algorithm>

namespace Image {

namespace {

// Requests each row once, top to bottom, and drops what it reads, holding one lock at a time. T
// has to match the image's colour type, hence the switch in the constructor below.
template<class T>
void ReadEveryLine( IImage* image, int height )
{
	const auto reader = GetTypedImageReader<T>( image );
	for( int y = 0; y < height; y++ ) {
		reader->GetLine( y );
		reader->ReleaseLine( y );
	}
}

} // namespace

CRotate180DegreesBase::CRotate180DegreesBase( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	sourceCopy = GetImageServices()->CreateMemoryImage( source, 4 );
	const Twk::CPtr<IImageInfo> info = sourceCopy->GetImageInfo();
	W = info->GetWidth();
	H = info->GetHeight();
	switch( sourceCopy->GetColorType() ) {
		case ICT_BlackWhite:
			ReadEveryLine<CRleStroke>( sourceCopy.Ptr(), H );
			break;
		case ICT_Gray:
			ReadEveryLine<CGrayColor>( sourceCopy.Ptr(), H );
			break;
		case ICT_Color:
			ReadEveryLine<CRGBColor>( sourceCopy.Ptr(), H );
			break;
		default:
			TWK_INTERNAL_ERROR( "unknown colour type" );
	}
	const Twk::CPtr<IImageInfoEditor> editor = GetImageInfoEditor();
	resultInfo = editor->CreateImageInfoCopy( info.Ptr(), false, false );
	// A half turn keeps width and height in place, unlike a quarter turn, which would swap them.
	editor->SetSize( resultInfo.Ptr(), W, H );
}

CRotate180DegreesBase::~CRotate180DegreesBase() = default;

template<class T>
CRotate180Degrees<T>::CRotate180Degrees( IImage* source ) : CRotate180DegreesBase( source )
{
	// Rotate180 picks T from the source, but Fetch reads the copy, so the copy's type is the one
	// that has to agree.
	TWK_ASSERT( sourceCopy->GetColorType() == CLineTraits<T>::ColorType );
	bandHeight = RowBandHeight( CLineTraits<T>::ColorType, W );
}

// Result pixel (x, y) is source pixel (W - 1 - x, H - 1 - y): rows are taken from the bottom up
// and each is reversed. With H = 10, the band of rows 0 to 3 reads source rows 9 down to 6.
template<class T>
void CRotate180Degrees<T>::Fetch( int y, TWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const CRowBand band = RowBandOf( y, bandHeight, H );
	const auto reader = GetTypedImageReader<T>( sourceCopy.Ptr() );
	for( int row = band.First; row < band.Last; row++ ) {
		const int sourceRow = H - 1 - row;
		const T* line = reader->GetLine( sourceRow );
		if constexpr( std::is_same_v<T, CRleStroke> ) {
			CRleStroke* out = writer->GetLineBuffer( row );
			// The mirrored stroke ends are 16-bit, so W has to fit in that range. With W = 10, a
			// stroke [2, 5) belongs at [5, 8) after the turn.
			CRleStroke* end = MirrorRleLine( line, out, static_cast<int16_t>( W ) );
			reader->ReleaseLine( sourceRow );
			// A run line varies in length, so the writer is told where it ends before the row is
			// released; pixel rows always fill W values and need no commit.
			writer->CommitLine( row, end );
		} else {
			T* out = writer->GetLineBuffer( row );
			std::reverse_copy( line, line + W, out );
			reader->ReleaseLine( sourceRow );
		}
		writer->ReleaseLine( row );
	}
}

// The member templates are defined here, so other sources can link only against these three; a
// further colour type needs a line here and a case in both switches.
template class CRotate180Degrees<CRleStroke>;
template class CRotate180Degrees<CGrayColor>;
template class CRotate180Degrees<CRGBColor>;

Twk::CPtr<IImage> Rotate180( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	// The argument only carries the type T; its value is never read.
	const auto make = [source]<class T>( T ) {
		const Twk::CPtr<CRotate180Degrees<T>> fetcher( new CRotate180Degrees<T>( source ) );
		return CreateCachedResult<T>( fetcher->GetResultInfo(), fetcher.Ptr() );
	};
	switch( source->GetColorType() ) {
		case ICT_BlackWhite:
			return make( CRleStroke() );
		case ICT_Gray:
			return make( CGrayColor() );
		case ICT_Color:
			return make( CRGBColor() );
		default:
			TWK_INTERNAL_ERROR( "unknown colour type" );
	}
}

} // namespace Image
