// The sink that writes decoded rows into a new page image.
#include "siblings/formats/FormatCommon.h"

#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/model/WholeLineWriter.h"

#include "framework/Factory.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace ImageFormats {

namespace {

// out = 255 - in, that is every bit flipped, 64 bytes a step.
void InvertBytes( const uint8_t* in, uint8_t* out, size_t count )
{
	// Every byte of the mask is 0xFF, and x XOR 0xFF equals 255 - x, so 200 becomes 55.
	const __m128i ones = _mm_set1_epi8( -1 );
	size_t i = 0;
	// Each step reads its bytes before it writes them, so in and out may be the same pointer, as
	// CommitRow passes them. Loads and stores are the unaligned kind because rows can start at any
	// address. A count of 100 takes one 64-byte step, two 16-byte steps and four single bytes; a
	// count of 0 does nothing.
	for( ; i + 64 <= count; i += 64 ) {
		const __m128i a = _mm_loadu_si128( reinterpret_cast<const __m128i*>( in + i ) );
		const __m128i b = _mm_loadu_si128( reinterpret_cast<const __m128i*>( in + i + 16 ) );
		const __m128i c = _mm_loadu_si128( reinterpret_cast<const __m128i*>( in + i + 32 ) );
		const __m128i d = _mm_loadu_si128( reinterpret_cast<const __m128i*>( in + i + 48 ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i ), _mm_xor_si128( a, ones ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i + 16 ), _mm_xor_si128( b, ones ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i + 32 ), _mm_xor_si128( c, ones ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i + 48 ), _mm_xor_si128( d, ones ) );
	}
	for( ; i + 16 <= count; i += 16 ) {
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i ), _mm_xor_si128( _mm_loadu_si128( reinterpret_cast<const __m128i*>( in + i ) ), ones ) );
	}
	for( ; i < count; i++ ) {
		out[i] = static_cast<uint8_t>( ~in[i] );
	}
}

Twk::CPtr<Image::IMetadataEntry> IntegerEntry( int64_t value, Image::TMetadataEntryType type )
{
	Twk::CPtr<Image::IMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( value, type );
	return entry;
}

} // namespace

CImagePageSink::CImagePageSink( Image::TImageFileFormat sourceFormat ) : sourceFormat( sourceFormat )
{
}

CImagePageSink::~CImagePageSink()
{
	// The writer is let go here, ahead of the members' own destruction, so it does not outlast the
	// image it writes into.
	writer.Release();
}

// Must run before any row is put: it creates the image and picks the row writers from
// layout.ColorType. The assert refuses a second Begin while an image is still held.
void CImagePageSink::Begin( const CPageLayout& pageLayout )
{
	TWK_ASSERT( image == nullptr );
	layout = pageLayout;
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<Image::CImageInfo> info( new Image::CImageInfo( layout.Width, layout.Height, layout.XResolution, layout.YResolution ) );
	Twk::CPtr<Image::IMetadata> metadata = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	metadata->SetEntry( u"img/sourceFileFormat", IntegerEntry( sourceFormat, Image::MET_SLong ).Ptr() );
	// An orientation of 0 means the source stated none, and then no entry is made.
	if( layout.Orientation != 0 ) {
		// The orientation tag of the first IFD, which "orientation" reads.
		metadata->SetEntry( u"ifd/{id=274}", IntegerEntry( layout.Orientation, Image::MET_Short ).Ptr() );
	}
	info->ShareMetadata( metadata.Ptr() );
	image = Image::CreateMemoryImageFromInfo( info.Ptr(), layout.ColorType, 4 );
	writer = image->GetImageWriter();
	// A black-white page sets none of these pointers; its row methods cast the writer to the
	// run-length interface on each call instead.
	if( layout.ColorType == Image::ICT_Gray ) {
		grayWriter = Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() );
		// The cast gives null when the writer has no whole-line interface, and GrayLineToOverwrite
		// then falls back to the ordinary line buffer. The colour branch works the same way.
		wholeGrayWriter = dynamic_cast<Image::IWholeLineWriter<CGrayColor>*>( grayWriter );
	} else if( layout.ColorType == Image::ICT_Color ) {
		rgbWriter = Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() );
		wholeRgbWriter = dynamic_cast<Image::IWholeLineWriter<CRGBColor>*>( rgbWriter );
	}
}

// Rows written whole: not cleared first where the writer allows it.
CGrayColor* CImagePageSink::GrayLineToOverwrite( int y )
{
	TWK_ASSERT( grayWriter != nullptr );
	return wholeGrayWriter != nullptr ? wholeGrayWriter->GetLineBufferToOverwrite( y ) : grayWriter->GetLineBuffer( y );
}

CRGBColor* CImagePageSink::RgbLineToOverwrite( int y )
{
	TWK_ASSERT( rgbWriter != nullptr );
	return wholeRgbWriter != nullptr ? wholeRgbWriter->GetLineBufferToOverwrite( y ) : rgbWriter->GetLineBuffer( y );
}

// Converts packed bits straight into the writer's own stroke buffer. PackedBitsToRleLine returns
// the pointer that CommitLine needs as the end of the line, so the commit has to come between
// filling the buffer and releasing it.
void CImagePageSink::PutBitsRow( int y, const uint8_t* bits, bool blackIsOne )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_BlackWhite );
	auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
	Image::CRleStroke* line = rle->GetLineBuffer( y );
	rle->CommitLine( y, Image::PackedBitsToRleLine( bits, layout.Width, blackIsOne, line ) );
	rle->ReleaseLine( y );
	rowsPut++;
}

void CImagePageSink::PutGrayRow( int y, const uint8_t* row, bool brightness )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_Gray );
	CGrayColor* line = GrayLineToOverwrite( y );
	const size_t width = static_cast<size_t>( layout.Width );
	// The image's gray scale runs opposite to brightness: with the flag set, a source value of 255
	// is stored as 0. Without the flag the row is already in the image's sense and is copied as it
	// is.
	if( brightness ) {
		InvertBytes( row, line, width );
	} else {
		std::memcpy( line, row, width );
	}
	grayWriter->ReleaseLine( y );
	rowsPut++;
}

void CImagePageSink::PutRgbRow( int y, const uint8_t* row, bool rgbOrder )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_Color );
	CRGBColor* line = RgbLineToOverwrite( y );
	const size_t width = static_cast<size_t>( layout.Width );
	// CRGBColor takes its bytes in the reverse of RGB order, so the outer two are swapped for each
	// pixel. The plain copy below needs a row already in CRGBColor's order, packed at 3 bytes a
	// pixel.
	if( rgbOrder ) {
		for( size_t x = 0; x < width; x++, row += 3 ) {
			line[x] = CRGBColor{ row[2], row[1], row[0] };
		}
	} else {
		std::memcpy( static_cast<void*>( line ), row, width * 3 );
	}
	rgbWriter->ReleaseLine( y );
	rowsPut++;
}

// Hands out the image's own line so that a decoder can write into it without a copy in between.
// Each call must be followed by CommitRow for the same y, which releases the line and counts it.
// Colour rows have to be filled in CRGBColor's byte order, since CommitRow does not reorder them.
uint8_t* CImagePageSink::RowToFill( int y )
{
	TWK_ASSERT( layout.ColorType != Image::ICT_BlackWhite );
	if( layout.ColorType == Image::ICT_Gray ) {
		return GrayLineToOverwrite( y );
	}
	return reinterpret_cast<uint8_t*>( RgbLineToOverwrite( y ) );
}

void CImagePageSink::CommitRow( int y, uint8_t* row, bool brightness )
{
	if( layout.ColorType == Image::ICT_Gray ) {
		// The inversion is done in place, on the buffer that RowToFill gave out. For colour pages
		// the brightness flag has no effect.
		if( brightness ) {
			InvertBytes( row, row, static_cast<size_t>( layout.Width ) );
		}
		grayWriter->ReleaseLine( y );
	} else {
		TWK_ASSERT( layout.ColorType == Image::ICT_Color );
		rgbWriter->ReleaseLine( y );
	}
	rowsPut++;
}

// The base sink has no line to lend, and null says so; a caller then has to pass its rows through
// the Put methods.
uint8_t* CPageSink::RowToFill( int )
{
	return nullptr;
}

// Unreachable for a sink that keeps the base RowToFill, as there is no lent row to commit.
void CPageSink::CommitRow( int, uint8_t*, bool )
{
	TWK_ASSERT( false );
}

// Fallback for sinks that take only packed bits. The base class does not know the page's width, so
// it expands the line to MaxPageSide pixels, and PutBitsRow then uses as many as it needs. The
// flag is true in both calls so that black keeps the same bit value.
void CPageSink::PutRunsRow( int y, const Image::CRleStroke* line )
{
	std::vector<uint8_t> bits( static_cast<size_t>( Image::PackedBitRowSize( MaxPageSide ) ) );
	Image::RleLineToPackedBits( line, bits.data(), MaxPageSide, true );
	PutBitsRow( y, bits.data(), true );
}

void CImagePageSink::PutRunsRow( int y, const Image::CRleStroke* line )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_BlackWhite );
	auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
	// One element beyond the counted strokes is copied too, so a line of 3 strokes takes 4
	// elements and is committed at stored + 4. The buffer is requested with that size before the
	// copy.
	const int words = Image::RleStrokeCount( line ) + 1;
	Image::CRleStroke* stored = rle->GetLineBuffer( y, words );
	std::memcpy( stored, line, sizeof( Image::CRleStroke ) * static_cast<size_t>( words ) );
	rle->CommitLine( y, stored + words );
	rle->ReleaseLine( y );
	rowsPut++;
}

Twk::CPtr<Image::IImage> CImagePageSink::TakeImage()
{
	// Call this once, after the last row: every row of the layout must have been put. The writer
	// is released first so that none is left open on the image handed to the caller.
	TWK_ASSERT( image != nullptr && rowsPut >= layout.Height );
	writer.Release();
	return std::move( image );
}

} // namespace ImageFormats
