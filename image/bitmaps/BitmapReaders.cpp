// The bitmap fetchers: each fetch asks GetDIBits for the band of rows that
// holds the wanted row, top-down, in the fetcher's format, and writes every
// row of it into the cached image.
#include "image/bitmaps/BitmapReaders.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ImageServices.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

// Bytes of pixel data that one GetDIBits call reads, at least one row.
constexpr int64_t BandBytes = 260000;

// Clamps instead of wrapping: 2147483648, the negated height of INT32_MIN, comes out as
// 2147483647.
int SaturatedInt( int64_t value )
{
	return static_cast<int>( std::clamp<int64_t>( value, INT32_MIN, INT32_MAX ) );
}

// The assertion on the resolutions comes before GDI is asked at all. Both the reader constructor
// and CreateImageFromBitmap call this, so a bitmap that enters through the latter is checked
// twice.
Win::BITMAPINFOHEADER ReadHeader( Win::HBITMAP bitmap, int xResolution, int yResolution )
{
	TWK_ASSERT( xResolution >= 0 && yResolution >= 0 );
	Win::BITMAPINFOHEADER header;
	Drennix::BitmapTools::GetBitmapInfoHeader( header, bitmap );
	CheckReadableBitmapHeader( header );
	return header;
}

} // namespace

// The added 63 turns floor division by 127 into rounding to the nearest: 96 dpi gives 480063 / 127
// = 3780, 300 dpi gives 1500063 / 127 = 11811.
int RequestPixelsPerMeter( int dpi )
{
	if( dpi == 0 ) {
		return 0;
	}
	// Widened first, because 5000 x dpi leaves the int range above 429496 dpi.
	const int64_t numerator = 5000 * static_cast<int64_t>( dpi ) + 63;
	// Floor division, also for a negative resolution.
	const int64_t quotient = numerator / 127 - ( numerator % 127 < 0 ? 1 : 0 );
	return SaturatedInt( quotient );
}

void CheckReadableBitmapHeader( const Win::BITMAPINFOHEADER& header )
{
	if( header.biCompression != Win::BI_RGB ) {
		TWK_INTERNAL_ERROR( "a compressed bitmap is not read" );
	}
	if( header.biPlanes != 1 ) {
		TWK_INTERNAL_ERROR( "a bitmap of several planes is not read" );
	}
}

// CBitmapReaderBase

CBitmapReaderBase::CBitmapReaderBase( Win::HBITMAP bitmap, int xResolution, int yResolution ) : bitmap( bitmap )
{
	const Win::BITMAPINFOHEADER header = ReadHeader( bitmap, xResolution, yResolution );
	// ReadBand needs the row order to number its scan lines; height keeps only the absolute value.
	bottomUp = header.biHeight > 0;
	width = header.biWidth;
	height = SaturatedInt( header.biHeight < 0 ? -static_cast<int64_t>( header.biHeight ) : header.biHeight );
	info = Twk::CPtr<IImageInfo>( new CImageInfo( width, height, xResolution, yResolution ) );
	// The screen DC is taken last: a constructor that raises never reaches its own destructor, so
	// a step that can fail after a successful GetDC would leak it.
	screenDC = Win::GetDC( nullptr );
	if( screenDC == nullptr ) {
		Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
	}
}

CBitmapReaderBase::~CBitmapReaderBase()
{
	Win::ReleaseDC( nullptr, screenDC );
}

// Uses width and height, so it runs from the derived constructors, once the base constructor has
// set them.
void CBitmapReaderBase::PrepareBitmapInfo( int xResolution, int yResolution, int bitsPerPixel )
{
	Drennix::BitmapTools::CreateBitmapInfo( requestInfo, Twk::CSize( width, height ), bitsPerPixel, RequestPixelsPerMeter( xResolution ),
		RequestPixelsPerMeter( yResolution ), false, false );
}

// DIB rows are padded to a multiple of 4 bytes. A 101-pixel RGB row has 303 bytes, so the stride
// is 304 and a band has 260000 / 303 = 858 rows. Bands are counted in unpadded bytes, so the
// buffer may slightly exceed BandBytes (858 x 304 = 260832). A row longer than BandBytes still
// gets a band of one.
void CBitmapReaderBase::SetRowBytes( int64_t bytes )
{
	// Also refuses a bitmap of width 0, which would otherwise divide by zero below.
	TWK_ASSERT( bytes >= 1 );
	rowBytes = bytes;
	stride = ( bytes + 3 ) / 4 * 4;
	bandRows = static_cast<int>( std::max<int64_t>( 1, std::min<int64_t>( BandBytes / bytes, INT32_MAX ) ) );
}

void CBitmapReaderBase::ReadBand( int y, int& first, int& end )
{
	TWK_ASSERT( y >= 0 && y < height );
	TWK_ASSERT( !requestInfo.IsEmpty() && stride > 0 );
	first = y / bandRows * bandRows;
	end = static_cast<int>( std::min<int64_t>( height, static_cast<int64_t>( first ) + bandRows ) );
	const int count = end - first;
	bandBuffer.resize( static_cast<size_t>( stride * count ) );
	// Scan lines count from the bottom of a bottom-up bitmap.
	const int firstScan = bottomUp ? height - end : first;
	const int copied = Win::GetDIBits( screenDC, bitmap, static_cast<Win::UINT>( firstScan ), static_cast<Win::UINT>( count ),
		bandBuffer.data(), requestInfo.Ptr(), Win::DIB_RGB_COLORS );
	// GetDIBits answers the number of scan lines copied, 0 on failure. A partly filled band is
	// refused, since the callers write every row of it to the image.
	if( copied != count ) {
		Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
	}
}

// CBitmapRGBReader

CBitmapRGBReader::CBitmapRGBReader( Win::HBITMAP bitmap, int xResolution, int yResolution ) :
	CBitmapReaderBase( bitmap, xResolution, yResolution )
{
	PrepareBitmapInfo( xResolution, yResolution, 24 );
	SetRowBytes( static_cast<int64_t>( Width() ) * 3 );
}

// Only the RowBytes() of pixel data are copied, never the padding up to the stride. The pixels
// keep the DIB's order of blue, green, red.
void CBitmapRGBReader::Fetch( int y, IRGBImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	int first = 0;
	int end = 0;
	ReadBand( y, first, end );
	for( int row = first; row < end; row++ ) {
		std::memcpy( static_cast<void*>( writer->GetLineBuffer( row ) ), BandRow( row - first ), static_cast<size_t>( RowBytes() ) );
		writer->ReleaseLine( row );
	}
}

// CBitmapRLEReader

CBitmapRLEReader::CBitmapRLEReader( Win::HBITMAP bitmap, int xResolution, int yResolution ) :
	CBitmapReaderBase( bitmap, xResolution, yResolution )
{
	PrepareBitmapInfo( xResolution, yResolution, 1 );
	// Eight pixels a byte, rounded up: 10 pixels take 2 bytes, which the stride pads to 4.
	SetRowBytes( ( static_cast<int64_t>( Width() ) + 7 ) / 8 );
}

// The colour table may be looked at only after ReadBand, because GetDIBits fills it in. Only the
// red part of entry 0 is tested: with a table of white, black, blackIsOne is true and set bits
// come out black.
void CBitmapRLEReader::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	int first = 0;
	int end = 0;
	ReadBand( y, first, end );
	// GetDIBits left the bitmap's own table: when it starts with black, set
	// bits are white.
	const bool blackIsOne = Win::ColorTable( RequestInfo() )[0].rgbRed != 0;
	for( int row = first; row < end; row++ ) {
		CRleStroke* line = writer->GetLineBuffer( row );
		// The conversion fills the line buffer and its result goes to CommitLine, so this must
		// come before the line is released.
		writer->CommitLine( row, PackedBitsToRleLine( BandRow( row - first ), Width(), blackIsOne, line ) );
		writer->ReleaseLine( row );
	}
}

// The header read here only chooses the reader, which reads its own again. Bitmaps of 4, 8, 16 or
// 32 bits take the RGB way, where GetDIBits converts them to 24 bits.
Twk::CPtr<IImage> CreateImageFromBitmap( Win::HBITMAP bitmap, int xResolution, int yResolution )
{
	const Win::BITMAPINFOHEADER header = ReadHeader( bitmap, xResolution, yResolution );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	if( header.biBitCount == 1 ) {
		const Twk::CPtr<CBitmapRLEReader> reader( new CBitmapRLEReader( bitmap, xResolution, yResolution ) );
		return services->CreateCachedRLEImage( reader->Info().Ptr(), reader.Ptr() );
	}
	const Twk::CPtr<CBitmapRGBReader> reader( new CBitmapRGBReader( bitmap, xResolution, yResolution ) );
	return services->CreateCachedRGBImage( reader->Info().Ptr(), reader.Ptr() );
}

} // namespace Image
