// Images to bitmaps: one pass over the image's rows through one reader,
// each row written at its place in the DIB section (or in the 16-row band
// buffer), each finished band copied into a band bitmap for the callback.
#include "image/bitmaps/BitmapFromImage.h"
#include "image/bitmaps/BitmapConstructionCallback.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"

#include "core/drennix/runtime/BitmapTools.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Image {

namespace {

using Drennix::BitmapTools::CGdiObjectOwner;

// The largest bitmap the GDI layer makes; a band beyond it cannot be handed out.
constexpr int64_t MaxBandBytes = INT32_MAX;

void WriteGrayRow( const CGrayColor* row, uint8_t* destination, int width, bool invert )
{
	if( !invert ) {
		std::memcpy( destination, row, static_cast<size_t>( width ) );
		return;
	}
	for( int x = 0; x < width; x++ ) {
		destination[x] = static_cast<uint8_t>( 255 - row[x] );
	}
}

void WriteRGBRow( const CRGBColor* row, uint8_t* destination, int width, bool rgb16 )
{
	if( !rgb16 ) {
		// CRGBColor rows are 24-bit bitmap rows.
		std::memcpy( destination, row, static_cast<size_t>( width ) * sizeof( CRGBColor ) );
		return;
	}
	for( int x = 0; x < width; x++ ) {
		const CRGBColor c = row[x];
		const int word = ( c.Red >> 3 ) << 10 | ( c.Green >> 3 ) << 5 | ( c.Blue >> 3 );
		destination[2 * x] = static_cast<uint8_t>( word );
		destination[2 * x + 1] = static_cast<uint8_t>( word >> 8 );
	}
}

// Reads row y, writes it and releases it. The writes cannot fail.
template<class TReader, class TWrite>
void CopyRow( TReader& reader, int y, TWrite&& write )
{
	write( reader.GetLine( y ) );
	reader.ReleaseLine( y );
}

// Writes the rows of one image in bitmap form, through the one reader taken.
class CBitmapRowWriter {
public:
	CBitmapRowWriter( IImage* image, uint32_t flags, int width ) :
		colorType( image->GetColorType() ),
		reader( image->GetImageReader() ),
		width( width ),
		inverted( ( flags & BCF_Inverted ) != 0 ),
		rgb16( ( flags & BCF_Rgb16 ) != 0 )
	{
		TWK_ASSERT( reader != nullptr );
		switch( colorType ) {
			case ICT_BlackWhite:
				rle = Twk::CheckedCast<IRLEImageReader>( reader.Ptr() );
				break;
			case ICT_Gray:
				gray = Twk::CheckedCast<IGrayImageReader>( reader.Ptr() );
				break;
			case ICT_Color:
				rgb = Twk::CheckedCast<IRGBImageReader>( reader.Ptr() );
				break;
		}
	}

	void Write( int y, uint8_t* destination )
	{
		switch( colorType ) {
			case ICT_BlackWhite:
				// Set bits are black unless inverted; bits past the width white.
				CopyRow( *rle, y, [&]( const CRleStroke* line ) { RleLineToPackedBits( line, destination, width, !inverted ); } );
				break;
			case ICT_Gray:
				CopyRow( *gray, y, [&]( const CGrayColor* row ) { WriteGrayRow( row, destination, width, inverted ); } );
				break;
			case ICT_Color:
				CopyRow( *rgb, y, [&]( const CRGBColor* row ) { WriteRGBRow( row, destination, width, rgb16 ); } );
				break;
		}
	}

private:
	const TImageColorType colorType;
	const Twk::CPtr<IImageReader> reader;
	// The reader under the interface of the colour type, not counted.
	IRLEImageReader* rle = nullptr;
	IGrayImageReader* gray = nullptr;
	IRGBImageReader* rgb = nullptr;
	const int width;
	const bool inverted;
	const bool rgb16;
};

} // namespace

int GetBitmapBitsPerPixel( const IImage* image, bool rgb16 )
{
	TWK_ASSERT( image != nullptr );
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			return 1;
		case ICT_Gray:
			return 8;
		case ICT_Color:
			return rgb16 ? 16 : 24;
	}
	TWK_INTERNAL_ERROR( "an image of an unknown colour type" );
}

void CopyGrayRowToBitmap( IImageReader* reader, int y, uint8_t* destination, int width, bool invert )
{
	TWK_ASSERT( reader != nullptr && destination != nullptr );
	auto* gray = Twk::CheckedCast<IGrayImageReader>( reader );
	CopyRow( *gray, y, [&]( const CGrayColor* row ) { WriteGrayRow( row, destination, width, invert ); } );
}

void CopyRGBRowToBitmap( IImageReader* reader, int y, uint8_t* destination, int width, bool rgb16 )
{
	TWK_ASSERT( reader != nullptr && destination != nullptr );
	auto* rgb = Twk::CheckedCast<IRGBImageReader>( reader );
	CopyRow( *rgb, y, [&]( const CRGBColor* row ) { WriteRGBRow( row, destination, width, rgb16 ); } );
}

Win::HBITMAP CreateBitmapFromImage( IImage* image, uint32_t flags, IBitmapConstructionCallback* callback )
{
	const bool bandMode = ( flags & BCF_BandMode ) != 0;
	if( bandMode && callback == nullptr ) {
		TWK_INTERNAL_ERROR( "band mode hands the bitmap only to a callback" );
	}
	const int bits = GetBitmapBitsPerPixel( image, ( flags & BCF_Rgb16 ) != 0 );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const int xDpi = info->GetHorizontalResolution();
	const int yDpi = info->GetVerticalResolution();
	const bool bottomUp = ( flags & BCF_TopDown ) == 0;
	const bool inverted = ( flags & BCF_Inverted ) != 0;
	// Offsets and sizes in 64 bits: a whole bitmap may pass 2 GiB.
	const int64_t stride = Win::DibStride( width, bits );

	// Rows in memory: the whole bitmap's, or the band buffer's.
	void* pixels = nullptr;
	CGdiObjectOwner whole( bandMode ? nullptr
									: Drennix::BitmapTools::CreateDIBSection( Twk::CSize( width, height ), bits, xDpi, yDpi, &pixels,
										  bottomUp, inverted ) );
	std::unique_ptr<uint8_t[]> bandBuffer;
	uint8_t* memory = nullptr;
	int memoryRows = 0;
	if( !bandMode ) {
		if( pixels == nullptr ) {
			TWK_INTERNAL_ERROR( "a DIB section without pixels" );
		}
		memory = static_cast<uint8_t*>( pixels );
		memoryRows = height;
	} else {
		if( stride * std::min( height, BitmapBandRows ) > MaxBandBytes ) {
			Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
		}
		bandBuffer = std::make_unique<uint8_t[]>( static_cast<size_t>( stride * BitmapBandRows ) );
		memory = bandBuffer.get();
		memoryRows = BitmapBandRows;
	}
	// Top-down rows go forward from the first row in memory, bottom-up ones
	// backward from the last.
	const int64_t firstOffset = bottomUp ? ( memoryRows - 1 ) * stride : 0;
	const int64_t step = bottomUp ? -stride : stride;

	CBitmapRowWriter rows( image, flags, width );
	int64_t offset = firstOffset;
	int bandTop = 0;
	for( int y = 0; y < height; y++ ) {
		rows.Write( y, memory + offset );
		if( ( y + 1 ) % BitmapBandRows != 0 && y != height - 1 ) {
			offset += step;
			continue;
		}
		const int bandRows = y + 1 - bandTop;
		if( callback != nullptr ) {
			// The band in memory starts at its first row (top-down) or at
			// the row just written (bottom-up).
			const uint8_t* bandStart = memory + ( bottomUp ? offset : offset - ( bandRows - 1 ) * stride );
			const Win::HBITMAP band = Drennix::BitmapTools::CreateFilledDIBSection( Twk::CSize( width, bandRows ), bits, xDpi, yDpi,
				bandStart, static_cast<int>( stride ), bottomUp, inverted );
			callback->OnBandReady( Twk::CRect( 0, bandTop, width, y + 1 ), band );
		}
		bandTop = y + 1;
		// Every band of band mode is assembled at the same place.
		offset = bandMode ? firstOffset : offset + step;
	}
	return static_cast<Win::HBITMAP>( whole.Detach() );
}

} // namespace Image
