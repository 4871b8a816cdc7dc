// Fixtures of the format-module tests: pages as plain pixel arrays, synthetic
// text, gray and colour pages, images made from them through the factory,
// files written to memory and opened from memory through the format modules,
// and a row sink that keeps what a decoder gives.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "siblings/formats/FormatCommon.h"

#include "framework/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace FormatFixtures {

using Image::TImageColorType;

// A page: one byte a pixel (black-white: 1 black, gray: ink, RGB: three
// bytes blue, green, red), with its resolutions.
struct CPixels {
	int Width = 0;
	int Height = 0;
	TImageColorType ColorType = Image::ICT_BlackWhite;
	int XResolution = 0;
	int YResolution = 0;
	// Rows lie from the top down with no padding between them, so row y starts at y * Width *
	// PixelSize(). A colour page 5 wide has 15 bytes a row and its row 2 starts at byte 30.
	std::vector<uint8_t> Bytes;

	CPixels() = default;
	// The bytes start at zero, which is white or no ink, and the resolutions stay 0 until the
	// caller sets them. Width becomes size_t before the product, so that a large page does not
	// overflow int.
	CPixels( int width, int height, TImageColorType colorType ) :
		Width( width ),
		Height( height ),
		ColorType( colorType ),
		Bytes( static_cast<size_t>( width ) * height * ( colorType == Image::ICT_Color ? 3 : 1 ), 0 )
	{
	}
	int PixelSize() const { return ColorType == Image::ICT_Color ? 3 : 1; }
	uint8_t* Row( int y ) { return Bytes.data() + static_cast<size_t>( y ) * Width * PixelSize(); }
	const uint8_t* Row( int y ) const { return Bytes.data() + static_cast<size_t>( y ) * Width * PixelSize(); }
	// Compares size, kind, both resolutions and all bytes, so a round trip that loses only the
	// resolution is unequal too.
	friend bool operator==( const CPixels&, const CPixels& ) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It leaves the pixels
// out, so two pages that differ only in Bytes print the same text.
inline void PrintTo( const CPixels& p, std::ostream* os )
{
	*os << p.Width << " x " << p.Height << " type " << p.ColorType << " at " << p.XResolution << " x " << p.YResolution;
}

// A page given row by row from the top, at the resolution on both axes.
inline CPixels PageOfRows( TImageColorType colorType, int width, const std::vector<std::vector<uint8_t>>& rows, int resolution )
{
	CPixels page( width, static_cast<int>( rows.size() ), colorType );
	for( int y = 0; y < page.Height; y++ ) {
		// A row may hold at most width * PixelSize() bytes: a shorter one leaves zeros at its
		// right end, a longer one would run into the next row, or past the buffer from the last.
		std::copy( rows[y].begin(), rows[y].end(), page.Row( y ) );
	}
	page.XResolution = page.YResolution = resolution;
	return page;
}

// The image's pixels and resolutions, read through its reader.
inline CPixels ReadPixels( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	// The kind comes from the image and not from the image info. It fixes the row size here and
	// the reader interface that each row is cast to below.
	CPixels pixels( info->GetWidth(), info->GetHeight(), image->GetColorType() );
	pixels.XResolution = info->GetHorizontalResolution();
	pixels.YResolution = info->GetVerticalResolution();
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	const size_t rowBytes = static_cast<size_t>( pixels.Width ) * pixels.PixelSize();
	for( int y = 0; y < pixels.Height; y++ ) {
		uint8_t* row = pixels.Row( y );
		if( pixels.ColorType == Image::ICT_BlackWhite ) {
			auto* rle = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() );
			// A line lists only its black runs and ends with a terminator stroke. The row is zero
			// beforehand, so the gaps stay white; End is exclusive, so a stroke from 2 to 5 sets
			// pixels 2, 3 and 4.
			for( const Image::CRleStroke* s = rle->GetLine( y ); !Image::IsTerminator( *s ); s++ ) {
				std::fill( row + s->Start, row + s->End, 1 );
			}
		} else if( pixels.ColorType == Image::ICT_Gray ) {
			std::memcpy( row, Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ), rowBytes );
		} else {
			std::memcpy( row, Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ), rowBytes );
		}
		// The line is given back only after its pixels are copied out, and once for each row
		// whatever its kind.
		reader->ReleaseLine( y );
	}
	return pixels;
}

// A memory image of the pixels, made through the factory.
inline Twk::CPtr<Image::IImage> MakeImage( const CPixels& pixels )
{
	const Twk::CPtr<Image::IImageInfo> info(
		new Image::CImageInfo( pixels.Width, pixels.Height, pixels.XResolution, pixels.YResolution ) );
	Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( info.Ptr(), pixels.ColorType, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	const size_t rowBytes = static_cast<size_t>( pixels.Width ) * pixels.PixelSize();
	// One packed row, rounded up to whole bytes: a width of 61 takes 8 bytes and leaves 3 bits
	// spare.
	std::vector<uint8_t> bits( static_cast<size_t>( pixels.Width + 7 ) / 8 );
	for( int y = 0; y < pixels.Height; y++ ) {
		const uint8_t* row = pixels.Row( y );
		if( pixels.ColorType == Image::ICT_BlackWhite ) {
			// The buffer serves all rows and the loop below only sets bits, so black pixels of the
			// row above would stay without this.
			std::fill( bits.begin(), bits.end(), 0 );
			for( int x = 0; x < pixels.Width; x++ ) {
				if( row[x] != 0 ) {
					// The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte
					// 1.
					bits[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
			}
			auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
			Image::CRleStroke* line = rle->GetLineBuffer( y );
			// Black-white rows need this extra step: the packed bits are turned into strokes
			// inside the writer's own buffer, and the result of that conversion is committed. Gray
			// and colour rows are copied straight into the line buffer and then only released.
			rle->CommitLine( y, Image::PackedBitsToRleLine( bits.data(), pixels.Width, true, line ) );
		} else if( pixels.ColorType == Image::ICT_Gray ) {
			std::memcpy( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ), row, rowBytes );
		} else {
			// The cast to void pointer lets memcpy fill the typed colour pixels as plain bytes,
			// which CPixels holds in blue, green, red order.
			std::memcpy( static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) ), row, rowBytes );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

// Black glyph-like blocks and strokes on white, reproducible from the seed.
inline CPixels TextPage( int width, int height, unsigned seed, int resolution = 300 )
{
	CPixels page( width, height, Image::ICT_BlackWhite );
	page.XResolution = page.YResolution = resolution;
	// The standard fixes the numbers of mt19937, and the code below takes remainders instead of
	// using a distribution, whose results may differ between standard libraries. One seed thus
	// gives one page everywhere.
	std::mt19937 random( seed );
	const int lineHeight = std::max( 4, height / 40 );
	// Lines of text alternate with gaps of the same height. A page 16 high has lineHeight 4 and
	// gets a single line, at rows 4 to 7; a page of 8 rows or fewer gets none and stays white.
	for( int top = lineHeight; top + lineHeight < height; top += 2 * lineHeight ) {
		int x = width / 20;
		while( x < width - width / 20 ) {
			// Glyphs are 1 to lineHeight columns wide.
			const int glyph = 1 + static_cast<int>( random() % static_cast<unsigned>( std::max( 2, lineHeight ) ) );
			for( int y = top; y < top + lineHeight; y++ ) {
				// The last glyph may start just left of the right margin and reach past the page,
				// so it is clipped to the width.
				for( int gx = x; gx < std::min( width, x + glyph ); gx++ ) {
					// About a third of a glyph's pixels stay white, which breaks it into many
					// short runs for the run-length and fax coders.
					if( random() % 3 != 0 ) {
						page.Row( y )[gx] = 1;
					}
				}
			}
			x += glyph + 1 + static_cast<int>( random() % 3 );
		}
	}
	return page;
}

// Gradients, with sharp cells and shapes unless smooth: gray (ink) or colour.
inline CPixels TonePage( int width, int height, TImageColorType colorType, unsigned seed, int resolution = 200, bool smooth = false )
{
	CPixels page( width, height, colorType );
	page.XResolution = page.YResolution = resolution;
	std::mt19937 random( seed );
	const int size = page.PixelSize();
	for( int y = 0; y < height; y++ ) {
		uint8_t* row = page.Row( y );
		for( int x = 0; x < width; x++ ) {
			for( int c = 0; c < size; c++ ) {
				// Each channel has its own slopes. Smooth values run from 40 to 199 and fall back
				// to 40 when the sum reaches 160, which a page of 16 x 16 never does. Otherwise a
				// chessboard of cells 9 wide and 7 high adds 90: in row 0 of channel 0, x = 8
				// gives 24 and x = 9 gives 27 + 90 = 117.
				row[x * size + c] = smooth ? static_cast<uint8_t>( 40 + ( x * ( 1 + c ) + y * ( 3 - c ) ) % 160 )
										   : static_cast<uint8_t>( ( x * ( 3 + c ) + y * ( 5 - c ) + ( ( x / 9 + y / 7 ) % 2 ) * 90 ) % 256 );
			}
		}
	}
	for( int i = 0; i < ( smooth ? 0 : 4 ); i++ ) {
		// The remainder needs a width and height above zero; a smooth page never gets here.
		const int x0 = static_cast<int>( random() % static_cast<unsigned>( width ) );
		const int y0 = static_cast<int>( random() % static_cast<unsigned>( height ) );
		for( int y = y0; y < std::min( height, y0 + height / 5 + 1 ); y++ ) {
			// The value is drawn once a row, so the rectangle becomes horizontal stripes, and on a
			// colour page all three channels of a stripe are equal. The right edge is clipped to
			// the page.
			std::fill( page.Row( y ) + x0 * size, page.Row( y ) + std::min( width, x0 + width / 5 + 1 ) * size,
				static_cast<uint8_t>( random() ) );
		}
	}
	return page;
}

// Keeps a file that a test made as a seed of the fuzz target's corpus when
// $FUZZ_CORPUS_DIR names a folder (scripts/fuzz sets it); does nothing else.
inline void KeepSeed( const std::string& kind, const std::vector<uint8_t>& bytes )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	if( folder == nullptr || folder[0] == '\0' || bytes.empty() || bytes.size() > 65536 ) {
		return;
	}
	// One counter serves the whole program, as the function is inline, so two files of one kind
	// from one test get different names.
	static int count = 0;
	// GoogleTest has a current test only while one runs, so this must be called from a test and
	// not from static set-up.
	const std::string name = std::string( folder ) + "/" + kind + "-" + testing::UnitTest::GetInstance()->current_test_info()->name() + "-"
		+ std::to_string( count++ );
	std::ofstream( name, std::ios::binary ).write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
}

inline Image::IImageFileFormat* Format( Image::TImageFileFormat id )
{
	// EXPECT_NE records a failure without leaving the function, so the caller still receives the
	// pointer, even a null one.
	Image::IImageFileFormat* format = Image::GetImageServices()->GetFileFormats()->GetFormatById( id );
	EXPECT_NE( format, nullptr ) << "format " << id;
	return format;
}

// The bytes of a file that the format's writer makes of the images.
inline std::vector<uint8_t> WriteFile( Image::TImageFileFormat id, const std::vector<Twk::CPtr<Image::IImage>>& pages,
	Image::IImageWriteParams* params = nullptr )
{
	Twk::CMemoryFile file;
	file.SetFileName( u"written" );
	{
		// The inner block releases the writer before the bytes are detached, so that whatever a
		// writer completes at its end is in the result. All pages go through one writer, in order
		// and with the same params.
		const Twk::CPtr<Image::IImageFileWriter> writer = Format( id )->CreateWriter( &file );
		for( const Twk::CPtr<Image::IImage>& page : pages ) {
			writer->WriteImage( page.Ptr(), params );
		}
	}
	return file.DetachBytes();
}

// The name is the one that errors about the file report; tests that look for it in an error pass
// their own.
inline Twk::CPtr<Image::IBaseFileOpener> MemoryOpener( std::vector<uint8_t> bytes, const Twk::CUnicodeString& name = u"page.bin" )
{
	return Twk::CPtr<Image::IBaseFileOpener>(
		new ImageFormats::CMemoryFileOpener( std::make_shared<const std::vector<uint8_t>>( std::move( bytes ) ), name ) );
}

// The file opened through the facade, its format chosen by content.
inline Twk::CPtr<Image::IImageFile> OpenFile( std::vector<uint8_t> bytes, const Twk::CUnicodeString& name = u"page.bin" )
{
	return Image::GetImageServices()->OpenImageFile( MemoryOpener( std::move( bytes ), name ).Ptr(), Image::IFF_None );
}

// A JPEG file of the page whose EXIF block records the orientation (6: RightTop).
inline std::vector<uint8_t> JpegWithOrientation( const CPixels& page, int orientation )
{
	std::vector<uint8_t> jpeg = WriteFile( Image::IFF_Jpeg, { MakeImage( page ) } );
	const std::vector<uint8_t> exif = ImageFormats::MakeExif( 0, 0, orientation );
	// A JPEG segment's length counts its own two bytes but not the marker: an EXIF block of 100
	// bytes states 102, written high byte first.
	const size_t length = exif.size() + 2;
	std::vector<uint8_t> marker = { 0xFF, 0xE1, static_cast<uint8_t>( length >> 8 ), static_cast<uint8_t>( length ) };
	marker.insert( marker.end(), exif.begin(), exif.end() );
	// The segment goes right behind the two-byte start marker, ahead of all that the writer put
	// there.
	jpeg.insert( jpeg.begin() + 2, marker.begin(), marker.end() );
	return jpeg;
}

// Page numbers start at 0. The file is opened by content, so a test that reads through this also
// checks that the format is recognised.
inline CPixels ReadPage( std::vector<uint8_t> bytes, int page = 0 )
{
	const Twk::CPtr<Image::IImageFile> file = OpenFile( std::move( bytes ) );
	return ReadPixels( file->GetPageImage( page ).Ptr() );
}

// The largest difference of two pages' bytes (of one size and kind).
inline int MaxDifference( const CPixels& a, const CPixels& b )
{
	int worst = 0;
	for( size_t i = 0; i < a.Bytes.size() && i < b.Bytes.size(); i++ ) {
		// The bytes are promoted to int before the subtraction, so 3 - 5 gives 2 and does not
		// wrap. Bytes past the shorter page are left out, so sizes must be compared separately.
		worst = std::max( worst, std::abs( a.Bytes[i] - b.Bytes[i] ) );
	}
	return worst;
}

// The sum is divided by the byte count of the first page: differences of 0 and 4 over two bytes
// give 2. An empty first page gives 0 instead of a division by zero.
inline double MeanDifference( const CPixels& a, const CPixels& b )
{
	double sum = 0;
	for( size_t i = 0; i < a.Bytes.size() && i < b.Bytes.size(); i++ ) {
		sum += std::abs( a.Bytes[i] - b.Bytes[i] );
	}
	return a.Bytes.empty() ? 0 : sum / static_cast<double>( a.Bytes.size() );
}

// Keeps what a decoder gives, as pixels.
class CRowsSink : public ImageFormats::CPageSink {
public:
	// Must come before any row, as it sizes the page and the row counters. A second call drops the
	// page collected before.
	void Begin( const ImageFormats::CPageLayout& pageLayout ) override
	{
		layout = pageLayout;
		pixels = CPixels( layout.Width, layout.Height, layout.ColorType );
		pixels.XResolution = layout.XResolution;
		pixels.YResolution = layout.YResolution;
		rowsPut.assign( static_cast<size_t>( layout.Height ), 0 );
	}
	void PutBitsRow( int y, const uint8_t* bits, bool blackIsOne ) override
	{
		// A row of the wrong kind fails the test and returns at once, so it is neither stored nor
		// counted in rowsPut.
		ASSERT_EQ( layout.ColorType, Image::ICT_BlackWhite );
		for( int x = 0; x < layout.Width; x++ ) {
			// The highest bit is the leftmost pixel. A pixel is black when its bit agrees with
			// blackIsOne, so a clear bit with blackIsOne false is stored as 1.
			pixels.Row( y )[x] = ( ( bits[x / 8] >> ( 7 - x % 8 ) & 1 ) != 0 ) == blackIsOne ? 1 : 0;
		}
		Put( y );
	}
	void PutGrayRow( int y, const uint8_t* row, bool brightness ) override
	{
		ASSERT_EQ( layout.ColorType, Image::ICT_Gray );
		for( int x = 0; x < layout.Width; x++ ) {
			// Pages hold ink, so brightness is turned over: 255, white, becomes 0.
			pixels.Row( y )[x] = brightness ? static_cast<uint8_t>( 255 - row[x] ) : row[x];
		}
		Put( y );
	}
	void PutRgbRow( int y, const uint8_t* row, bool rgbOrder ) override
	{
		ASSERT_EQ( layout.ColorType, Image::ICT_Color );
		for( int x = 0; x < layout.Width; x++ ) {
			for( int c = 0; c < 3; c++ ) {
				// Pages hold blue first, so for RGB input channel 0 is taken from the pixel's
				// third byte.
				pixels.Row( y )[3 * x + c] = row[3 * x + ( rgbOrder ? 2 - c : c )];
			}
		}
		Put( y );
	}

	ImageFormats::CPageLayout layout;
	CPixels pixels;
	// Times each row was put.
	std::vector<int> rowsPut;

private:
	// Counts instead of flagging, so that a test can tell a row put twice from one never put.
	void Put( int y )
	{
		ASSERT_TRUE( y >= 0 && y < layout.Height );
		rowsPut[static_cast<size_t>( y )]++;
	}
};

} // namespace FormatFixtures
