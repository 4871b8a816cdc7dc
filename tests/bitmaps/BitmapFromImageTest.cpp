// Images to bitmaps: headers, colour tables, resolutions, the row encodings
// of every colour type against a plain encoder, row orders, bands, the
// refused images and the bitmaps too large to make.
#include "image/bitmaps/BitmapConstructionCallback.h"
#include "image/bitmaps/BitmapFromImage.h"
#include "image/model/ImagesCreator.h"
#include "tests/bitmaps/BitmapFixtures.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace BitmapFixtures;
using Image::BCF_BandMode;
using Image::BCF_Inverted;
using Image::BCF_Rgb16;
using Image::BCF_TopDown;
using Twk::CPtr;

// The colour types with the flag that picks 16-bit RGB.
struct CFormat {
	// This value also picks the pixel depth, since Bits() gives 1 for black-white, 8 for gray and
	// 16 or 24 for the rest.
	Image::TImageColorType ColorType;
	// Either 0 or BCF_Rgb16. The tests OR it with a row order, so it must not carry row-order or
	// inversion bits of its own.
	uint32_t Flags;
};
// Colour stands here twice because only its depth depends on the flag: 24 bits without BCF_Rgb16
// and 16 bits with it.
const CFormat Formats[] = { { Image::ICT_BlackWhite, 0 }, { Image::ICT_Gray, 0 }, { Image::ICT_Color, 0 }, { Image::ICT_Color, BCF_Rgb16 } };
// The four combinations of the two independent flags. BCF_Inverted changes 1-bit and 8-bit rows
// only; ExpectedRow writes the same 16-bit and 24-bit bytes with or without it.
const uint32_t RowOrders[] = { 0, BCF_TopDown, BCF_Inverted, BCF_TopDown | BCF_Inverted };

TEST( BitmapFromImageTest, BitsPerPixelFollowTheColourType )
{
	// The 16-bit choice counts for colour alone: black-white stays at 1 bit and gray at 8
	// whichever way the second value is set.
	for( const auto& [type, rgb16, bits] : { std::tuple{ Image::ICT_BlackWhite, false, 1 }, std::tuple{ Image::ICT_BlackWhite, true, 1 },
			 std::tuple{ Image::ICT_Gray, false, 8 }, std::tuple{ Image::ICT_Gray, true, 8 }, std::tuple{ Image::ICT_Color, false, 24 },
			 std::tuple{ Image::ICT_Color, true, 16 } } )
	{
		const CPtr<Image::IImage> image = FormatFixtures::MakeImage( TestPage( type, 3, 2, 1 ) );
		EXPECT_EQ( Image::GetBitmapBitsPerPixel( image.Ptr(), rgb16 ), bits ) << type << " " << rgb16;
	}
	EXPECT_INTERNAL_ERROR( Image::GetBitmapBitsPerPixel( nullptr, false ) );
}

// Each bitmap is checked twice over: the header fields first, then the raw bytes against
// ExpectedRow, which sets them pixel by pixel and includes the row padding.
TEST( BitmapFromImageTest, RowsHaveTheirEncodingPaddingAndPlaceInMemory )
{
	for( const CFormat& format : Formats ) {
		// The widths lie around the byte edge (7, 8), the 16-bit word edge (15, 16, 17) and just
		// past 32 pixels, where a 1-bit row needs a second 32-bit unit.
		for( const int width : { 1, 7, 8, 15, 16, 17, 33 } ) {
			const CPixels page = TestPage( format.ColorType, width, 5, static_cast<unsigned>( width ) );
			const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
			for( const uint32_t order : RowOrders ) {
				const uint32_t flags = format.Flags | order;
				const CBitmapHolder bitmap( Image::CreateBitmapFromImage( image.Ptr(), flags, nullptr ) );
				ASSERT_NE( bitmap.Get(), nullptr );
				const CDib dib = Describe( bitmap.Get() );
				const std::string where = std::to_string( format.ColorType ) + " flags " + std::to_string( flags ) + " width " + std::to_string( width );
				EXPECT_EQ( dib.Header.biSize, 40u ) << where;
				EXPECT_EQ( dib.Header.biWidth, width ) << where;
				// The sign of the height carries the row order: -5 means that memory starts with
				// the top row, 5 that it starts with the bottom row.
				EXPECT_EQ( dib.Header.biHeight, ( order & BCF_TopDown ) != 0 ? -5 : 5 ) << where;
				EXPECT_EQ( dib.Header.biPlanes, 1 ) << where;
				EXPECT_EQ( dib.Header.biBitCount, Bits( page, flags ) ) << where;
				EXPECT_EQ( dib.Header.biCompression, Win::BI_RGB ) << where;
				EXPECT_EQ( dib.Header.biClrUsed, 0u ) << where;
				EXPECT_EQ( dib.Stride, Win::DibStride( width, Bits( page, flags ) ) ) << where;
				// The first image row starts the memory top-down and ends it bottom-up.
				const uint8_t* firstInMemory = ( order & BCF_TopDown ) != 0 ? dib.Bits : dib.Bits + dib.Stride * 4;
				// This finds row 0 from the flag and not through CDib::Row, which trusts the sign
				// in the header. A bitmap whose header and memory order disagreed would pass one
				// of the two checks but not both. With 5 rows, the top row of a bottom-up bitmap
				// is 4 strides in.
				EXPECT_EQ( std::vector<uint8_t>( firstInMemory, firstInMemory + dib.Stride ), ExpectedRow( page, 0, flags ) ) << where;
				for( int y = 0; y < 5; y++ ) {
					// RowBytes takes a whole stride, so the padding is compared too. An inverted
					// 1-bit row has set bits up to the next 16-bit edge and zeros after it: at
					// width 17 bits 17 to 31 are set.
					EXPECT_EQ( dib.RowBytes( y ), ExpectedRow( page, y, flags ) ) << where << " row " << y;
				}
			}
		}
	}
	// The strides of a 1 and a 33 pixel wide black-white image; 16-bit
	// RGB is uncompressed with the 5-5-5 masks.
	const CBitmapHolder narrow( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_BlackWhite, 1, 2, 1 ) ).Ptr(), 0, nullptr ) );
	// One pixel takes 1 bit, and rows are filled up to 32 bits, hence 4 bytes.
	EXPECT_EQ( Describe( narrow.Get() ).Stride, 4 );
	const CBitmapHolder wide( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_BlackWhite, 33, 2, 1 ) ).Ptr(), 0, nullptr ) );
	// 33 bits do not fit in 32, so the row grows to 64 bits, which is 8 bytes.
	EXPECT_EQ( Describe( wide.Get() ).Stride, 8 );
	const CBitmapHolder rgb16( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_Color, 3, 2, 1 ) ).Ptr(), BCF_Rgb16, nullptr ) );
	const CDib dib16 = Describe( rgb16.Get() );
	EXPECT_EQ( dib16.Header.biCompression, Win::BI_RGB );
	// The masks are for red, green and blue in that order: bits 10 to 14, 5 to 9 and 0 to 4. They
	// match the word that ExpectedRow puts together.
	EXPECT_EQ( std::vector<Win::DWORD>( dib16.Masks, dib16.Masks + 3 ), ( std::vector<Win::DWORD>{ 0x7C00, 0x03E0, 0x001F } ) );
}

// The rows and the table are inverted together, so the shown colour stays the same. Gray ink 10 is
// stored as 10 and entry 10 has level 245; inverted it is stored as 245 and entry 245 has level
// 245.
TEST( BitmapFromImageTest, ColourTablesAreGrayFromWhiteUnlessInverted )
{
	// Checks that the entry is a neutral gray with a zero reserved byte, after which one channel
	// is enough to stand for its level.
	const auto level = []( const Win::RGBQUAD& entry ) {
		EXPECT_TRUE( entry.rgbBlue == entry.rgbRed && entry.rgbGreen == entry.rgbRed && entry.rgbReserved == 0 );
		return entry.rgbRed;
	};
	for( const bool inverted : { false, true } ) {
		const uint32_t flags = inverted ? BCF_Inverted : 0;
		const CBitmapHolder bw( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_BlackWhite, 4, 2, 1 ) ).Ptr(), flags, nullptr ) );
		const std::vector<Win::RGBQUAD> two = ColorTable( bw.Get(), 1 );
		// A clear bit is a white pixel in the normal table, as ink 0 means no ink. The inverted
		// table swaps the two entries.
		EXPECT_EQ( level( two[0] ), inverted ? 0 : 255 );
		EXPECT_EQ( level( two[1] ), inverted ? 255 : 0 );
		const CBitmapHolder gray( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_Gray, 4, 2, 1 ) ).Ptr(), flags, nullptr ) );
		const std::vector<Win::RGBQUAD> all = ColorTable( gray.Get(), 8 );
		for( int k = 0; k < 256; k++ ) {
			// Entry k of the normal table is the level left by ink k: entry 0 is 255 and entry 255
			// is 0. The inverted table is the plain ramp.
			EXPECT_EQ( level( all[static_cast<size_t>( k )] ), inverted ? k : 255 - k ) << k;
		}
	}
}

TEST( BitmapFromImageTest, PixelsPerMetreRoundUpTheExactProduct )
{
	// (dpi, pixels per metre): ceil(dpi x 39.37); resolutions beyond 32-bit
	// fractions stay exact, and the field saturates.
	for( const auto& [dpi, perMetre] : { std::pair{ 300, 11811 }, std::pair{ 96, 3780 }, std::pair{ 72, 2835 }, std::pair{ 1, 40 },
			 std::pair{ 0, 0 }, std::pair{ 1000003, 39370119 }, std::pair{ INT32_MAX, INT32_MAX } } )
	{
		// Twenty rows make two bands, of 16 and 4 rows, so the resolution is checked on a full
		// band and on a short one.
		CPixels page = TestPage( Image::ICT_Gray, 3, 20, 1 );
		page.XResolution = dpi;
		// The vertical value stays at 96 while the horizontal one changes, so exchanged axes would
		// show. 96 x 39.37 = 3779.52, which rounds up to 3780.
		page.YResolution = 96;
		CBandCollector bands;
		// With a callback but without BCF_BandMode the call hands out the bands and also returns
		// the whole bitmap. The holder owns the whole one, the collector the bands.
		const CBitmapHolder bitmap( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( page ).Ptr(), 0, &bands ) );
		const CDib dib = Describe( bitmap.Get() );
		// 300 x 39.37 is exactly 11811 and must not be pushed to 11812, while 1000003 x 39.37 =
		// 39370118.11 goes up to 39370119.
		EXPECT_EQ( dib.Header.biXPelsPerMeter, perMetre ) << dpi;
		EXPECT_EQ( dib.Header.biYPelsPerMeter, 3780 ) << dpi;
		ASSERT_EQ( bands.bands.size(), 2u );
		for( const CBandCollector::CBand& band : bands.bands ) {
			EXPECT_EQ( Describe( band.Bitmap ).Header.biXPelsPerMeter, perMetre ) << dpi;
			EXPECT_EQ( Describe( band.Bitmap ).Header.biYPelsPerMeter, 3780 ) << dpi;
		}
	}
}

TEST( BitmapFromImageTest, SeventeenRowsGiveTwoBandsInEitherMode )
{
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( TestPage( Image::ICT_Color, 9, 17, 3 ) );
	for( const uint32_t mode : { BCF_BandMode, 0u } ) {
		CBandCollector bands;
		const CBitmapHolder bitmap( Image::CreateBitmapFromImage( image.Ptr(), mode, &bands ) );
		// Band mode returns null because the bands are the whole result. Without it the bitmap
		// comes back as well.
		EXPECT_EQ( bitmap.Get() == nullptr, mode == BCF_BandMode );
		ASSERT_EQ( bands.bands.size(), 2u );
		EXPECT_EQ( bands.bands[0].Rect, Twk::CRect( 0, 0, 9, 16 ) );
		// The rectangles are half-open, so the bottom of one band is the top of the next, and the
		// last band holds the one remaining row, 16.
		EXPECT_EQ( bands.bands[1].Rect, Twk::CRect( 0, 16, 9, 17 ) );
		EXPECT_EQ( Describe( bands.bands[0].Bitmap ).Header.biHeight, 16 );
		EXPECT_EQ( Describe( bands.bands[1].Bitmap ).Header.biHeight, 1 );
	}
	// Band mode without a callback would have nowhere to put its result, so the call raises an
	// internal error.
	EXPECT_INTERNAL_ERROR( Image::CreateBitmapFromImage( image.Ptr(), BCF_BandMode, nullptr ) );
}

TEST( BitmapFromImageTest, TopDownBandsHoldTheirRowsInImageOrder )
{
	const CPixels page = TestPage( Image::ICT_Gray, 5, 40, 4 );
	CBandCollector bands;
	EXPECT_EQ( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( page ).Ptr(), BCF_BandMode | BCF_TopDown, &bands ), nullptr );
	ASSERT_EQ( bands.bands.size(), 3u );
	// The tops of the three bands followed by the height of the image, so that entries b and b + 1
	// bound band b. The last band has 40 - 32 = 8 rows.
	const int tops[] = { 0, 16, 32, 40 };
	for( int b = 0; b < 3; b++ ) {
		EXPECT_EQ( bands.bands[b].Rect, Twk::CRect( 0, tops[b], 5, tops[b + 1] ) );
		const CDib dib = Describe( bands.bands[b].Bitmap );
		EXPECT_EQ( dib.Header.biHeight, -( tops[b + 1] - tops[b] ) );
		for( int i = 0; i < tops[b + 1] - tops[b]; i++ ) {
			// Walks the memory from its start without CDib::Row. Row i of band b must be image row
			// tops[b] + i: the last row of band 2 is 32 + 7 = 39.
			EXPECT_EQ( std::vector<uint8_t>( dib.Bits + dib.Stride * i, dib.Bits + dib.Stride * ( i + 1 ) ), ExpectedRow( page, tops[b] + i, 0 ) )
				<< "band " << b << " row " << i;
		}
	}
}

TEST( BitmapFromImageTest, BandsHoldTheRowsOfTheWholeBitmap )
{
	for( const CFormat& format : Formats ) {
		// The heights give a single short band, one full band, a full band with one row over, and
		// longer runs that end in bands of 8 and 2 rows.
		for( const int height : { 1, 16, 17, 40, 50 } ) {
			const CPtr<Image::IImage> image = FormatFixtures::MakeImage( TestPage( format.ColorType, 19, height, static_cast<unsigned>( height ) ) );
			for( const uint32_t order : RowOrders ) {
				const uint32_t flags = format.Flags | order;
				const std::string where = std::to_string( format.ColorType ) + " flags " + std::to_string( flags ) + " height " + std::to_string( height );
				// The reference bitmap is made without a callback, so the bands below are compared
				// with a result that came from a separate call.
				const CBitmapHolder whole( Image::CreateBitmapFromImage( image.Ptr(), flags, nullptr ) );
				const CDib wholeDib = Describe( whole.Get() );
				CBandCollector bands;
				ASSERT_EQ( Image::CreateBitmapFromImage( image.Ptr(), flags | BCF_BandMode, &bands ), nullptr );
				// The count rounds up to whole bands of 16 rows: 16 gives 1, 17 gives 2 and 50
				// gives 4.
				ASSERT_EQ( static_cast<int>( bands.bands.size() ), ( height + 15 ) / 16 ) << where;
				for( const CBandCollector::CBand& band : bands.bands ) {
					const CDib dib = Describe( band.Bitmap );
					const int rows = band.Rect.bottom - band.Rect.top;
					EXPECT_EQ( dib.Header.biBitCount, wholeDib.Header.biBitCount ) << where;
					EXPECT_EQ( dib.Header.biHeight, ( order & BCF_TopDown ) != 0 ? -rows : rows ) << where;
					// Only depths of 8 bits or fewer have a colour table. ColorTable sizes its
					// block for 2^bits entries and must not be called for the deeper formats.
					if( wholeDib.Header.biBitCount <= 8 ) {
						const std::vector<Win::RGBQUAD> wholeTable = ColorTable( whole.Get(), wholeDib.Header.biBitCount );
						const std::vector<Win::RGBQUAD> bandTable = ColorTable( band.Bitmap, wholeDib.Header.biBitCount );
						EXPECT_EQ( std::memcmp( wholeTable.data(), bandTable.data(), wholeTable.size() * sizeof( Win::RGBQUAD ) ), 0 ) << where;
					}
					for( int i = 0; i < rows; i++ ) {
						// Both sides are addressed by image row, each through the sign of its own
						// height. In a bottom-up bitmap the rows of a band lie elsewhere in memory
						// than in the whole bitmap, yet must hold the same bytes.
						EXPECT_EQ( dib.RowBytes( i ), wholeDib.RowBytes( band.Rect.top + i ) ) << where << " row " << band.Rect.top + i;
					}
				}
			}
		}
	}
}

// An image that shows another's info and reader under any colour type.
class CDisguisedImage : public Image::IImage {
public:
	CDisguisedImage( Image::IImage* image, Image::TImageColorType colorType ) : image( image ), colorType( colorType ) {}

	CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	// The one answer that differs from the wrapped image. Code that picks a row copier by this
	// type then meets a reader of another kind.
	Image::TImageColorType GetColorType() const override { return colorType; }
	CPtr<Image::IImageReader> GetImageReader() override { return image->GetImageReader(); }
	CPtr<Image::IImageWriter> GetImageWriter() override { return image->GetImageWriter(); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	CPtr<Image::IImage> image;
	Image::TImageColorType colorType;
};

// Gray rows of a constant, one row a fetch; rows from failAt on raise.
class CFailingFetcher : public Image::IGrayImageFetcher {
public:
	explicit CFailingFetcher( int width, int failAt ) : width( width ), failAt( failAt ) {}
	// Fills just the row it is asked for, so rows below failAt can be read one after another
	// before the first failing one is reached.
	void Fetch( int y, Image::IGrayImageWriter* writer ) override
	{
		// Raises before a line buffer is requested, so no row is left taken without its
		// ReleaseLine.
		if( y >= failAt ) {
			Twk::GenerateCheck( Twk::ERR_NO_GDI_RESOURCE );
		}
		std::fill( writer->GetLineBuffer( y ), writer->GetLineBuffer( y ) + width, Image::CGrayColor{ 9 } );
		writer->ReleaseLine( y );
	}

private:
	int width;
	int failAt;
};

TEST( BitmapFromImageTest, RefusedImagesLeaveNoBitmapBehind )
{
	// Counted before a bitmap is made. The later checks compare with this number, so the cases in
	// between must not keep a GDI object.
	const int objects = Win::GetGdiObjectCount();
	const CPtr<Image::IImage> bw = FormatFixtures::MakeImage( TestPage( Image::ICT_BlackWhite, 6, 3, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateBitmapFromImage( nullptr, 0, nullptr ) );
	const CPtr<Image::IImage> unknown( new CDisguisedImage( bw.Ptr(), static_cast<Image::TImageColorType>( 3 ) ) );
	EXPECT_INTERNAL_ERROR( Image::CreateBitmapFromImage( unknown.Ptr(), 0, nullptr ) );
	// A reader without the interface of the colour type.
	const CPtr<Image::IImage> grayLooking( new CDisguisedImage( bw.Ptr(), Image::ICT_Gray ) );
	// The reader of a black-white image does not offer the gray interface, so the mismatch ends in
	// an internal error and not in a wrongly read row.
	EXPECT_INTERNAL_ERROR( Image::CreateBitmapFromImage( grayLooking.Ptr(), 0, nullptr ) );
	EXPECT_EQ( Win::GetGdiObjectCount(), objects );

	// A row that cannot be read: the whole bitmap goes, the first band stays the callback's.
	const CPtr<Image::IImage> failing = Image::GetImagesCreator()->CreateCachedGrayImage( 8, 40, 300, new CFailingFetcher( 8, 20 ) );
	{
		CBandCollector bands;
		// Rows 0 to 15 fill the first band and go to the callback. The second band would need row
		// 20, whose fetch raises, and the error passes through to the caller.
		EXPECT_CHECK_ERROR( Image::CreateBitmapFromImage( failing.Ptr(), 0, &bands ), Twk::ERR_NO_GDI_RESOURCE );
		ASSERT_EQ( bands.bands.size(), 1u );
		// The one extra object is the delivered band, which the collector owns. The whole bitmap
		// and the band in progress are already gone.
		EXPECT_EQ( Win::GetGdiObjectCount(), objects + 1 );
		EXPECT_EQ( Describe( bands.bands[0].Bitmap ).Row( 3 )[0], 9 );
	}
	// The collector deleted its band when the block ended, so the count is back to where it began.
	EXPECT_EQ( Win::GetGdiObjectCount(), objects );
}

TEST( BitmapFromImageTest, LargestImagesAreMadeOrRefusedWithinTheirBytes )
{
	const int objects = Win::GetGdiObjectCount();
	const Image::CBlankImageColor color = Image::BlankImageColorFromRgb( 10, 20, 30 );
	// 32512 x 32512 x 3 bytes is beyond what one DIB section may hold.
	const CPtr<Image::IImage> largest = Image::GetImagesCreator()->CreateBlankImage( 32512, 32512, 300, color, Image::ICT_Color );
	// The pixels would take 97536 x 32512 = 3171090432 bytes, more than a signed 32-bit size can
	// count. The call must raise and not return a null bitmap.
	EXPECT_CHECK_ERROR( Image::CreateBitmapFromImage( largest.Ptr(), 0, nullptr ), Twk::ERR_NO_GDI_RESOURCE );
	EXPECT_EQ( Win::GetGdiObjectCount(), objects );
	// In bands the widest rows go through.
	const CPtr<Image::IImage> strip = Image::GetImagesCreator()->CreateBlankImage( 32512, 20, 300, color, Image::ICT_Color );
	CBandCollector bands;
	EXPECT_EQ( Image::CreateBitmapFromImage( strip.Ptr(), BCF_BandMode, &bands ), nullptr );
	ASSERT_EQ( bands.bands.size(), 2u );
	const CDib last = Describe( bands.bands[1].Bitmap );
	// The last pixel of the last row: the second band has 20 - 16 = 4 rows, and byte 3 x 32511 =
	// 97533 starts the final three bytes of a 97536-byte row.
	const uint8_t* end = last.Row( 3 ) + 3 * 32511;
	// Pixels are stored blue, green, red, so the colour made from RGB 10, 20, 30 reads back in
	// reverse.
	EXPECT_EQ( std::vector<uint8_t>( end, end + 3 ), ( std::vector<uint8_t>{ 30, 20, 10 } ) );
}

TEST( BitmapFromImageTest, RowCopiesTakeTheReaderOfTheirKindAndReleaseTheRow )
{
	const CPtr<TestSupport::CStoredGrayImage> gray = TestSupport::StoredGrayImage( 5, 3 );
	const CPtr<Image::IImageReader> reader = gray->GetImageReader();
	// Shared by the copies below; the longest writes 6 bytes, two pixels of 24 bits. Later copies
	// overwrite only what they need, so each check looks just at the bytes of its own call.
	uint8_t row[8] = {};
	Image::CopyGrayRowToBitmap( reader.Ptr(), 2, row, 5, false );
	EXPECT_EQ( std::vector<uint8_t>( row, row + 5 ), ( std::vector<uint8_t>{ 14, 15, 16, 17, 18 } ) );
	Image::CopyGrayRowToBitmap( reader.Ptr(), 2, row, 5, true );
	// The inverted copy writes 255 minus the ink: 14 becomes 241 and 18 becomes 237.
	EXPECT_EQ( std::vector<uint8_t>( row, row + 5 ), ( std::vector<uint8_t>{ 241, 240, 239, 238, 237 } ) );
	// A copy must release the row it took from the reader, or the line would stay locked in the
	// image.
	EXPECT_FALSE( gray->HasLockedLines() );
	// The copier asks the reader for the interface of its own pixel type, and a gray reader cannot
	// give the RGB one.
	EXPECT_INTERNAL_ERROR( Image::CopyRGBRowToBitmap( reader.Ptr(), 0, row, 2, false ) );

	const CPtr<TestSupport::CStoredImage<Image::CRGBColor>> rgb(
		new TestSupport::CStoredImage<Image::CRGBColor>( 2, { { Image::CRGBColor{ 0xFF, 0x08, 0x80 }, Image::CRGBColor{ 1, 2, 3 } } } ) );
	const CPtr<Image::IImageReader> rgbReader = rgb->GetImageReader();
	Image::CopyRGBRowToBitmap( rgbReader.Ptr(), 0, row, 2, false );
	EXPECT_EQ( std::vector<uint8_t>( row, row + 6 ), ( std::vector<uint8_t>{ 0xFF, 0x08, 0x80, 1, 2, 3 } ) );
	// 16 bits: red 0x80 >> 3 = 16, green 8 >> 3 = 1, blue 0xFF >> 3 = 31.
	Image::CopyRGBRowToBitmap( rgbReader.Ptr(), 0, row, 2, true );
	// The low byte comes first in memory. The word is 16384 + 32 + 31 = 0x403F, stored as 0x3F,
	// 0x40.
	EXPECT_EQ( row[0] | row[1] << 8, 16 << 10 | 1 << 5 | 31 );
	// The channels 1, 2 and 3 are all below 8, so the shift by 3 leaves nothing of them.
	EXPECT_EQ( row[2] | row[3] << 8, 0 );
	EXPECT_FALSE( rgb->HasLockedLines() );
	EXPECT_INTERNAL_ERROR( Image::CopyGrayRowToBitmap( rgbReader.Ptr(), 0, row, 2, false ) );
}

TEST( BitmapFromImageTest, WrapperForwardsBandsWithoutCountingItsTarget )
{
	CBandCollector target;
	// The collector lives on the stack, so its count must come back unchanged: a reference still
	// held after the test would point to a dead object.
	const long references = target.RefCount();
	{
		const CPtr<Image::CBitmapConstructionCallbackWrapper> wrapper( new Image::CBitmapConstructionCallbackWrapper( &target ) );
		// The bitmap passes to the collector through OnBandReady and is deleted by its destructor.
		// A holder here would delete it a second time.
		CBandCollector::CBand band{ Twk::CRect( 0, 16, 4, 20 ),
			Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_Gray, 4, 4, 1 ) ).Ptr(), 0, nullptr ) };
		wrapper->OnBandReady( band.Rect, band.Bitmap );
		EXPECT_EQ( target.RefCount(), references );
		ASSERT_EQ( target.bands.size(), 1u );
		EXPECT_EQ( target.bands[0].Rect, band.Rect );
		EXPECT_EQ( target.bands[0].Bitmap, band.Bitmap );
		// Through the conversion, as the facade passes it.
		EXPECT_EQ( Image::CreateBitmapFromImage( FormatFixtures::MakeImage( TestPage( Image::ICT_Gray, 4, 20, 1 ) ).Ptr(), BCF_BandMode, wrapper.Ptr() ),
			nullptr );
		// One band was forwarded by hand, and the 20 rows of the second image add two more.
		EXPECT_EQ( target.bands.size(), 3u );
	}
	EXPECT_EQ( target.RefCount(), references );
	Image::CBitmapConstructionCallbackWrapper empty( nullptr );
	// A wrapper may be built around null; the error comes only when a band has to be forwarded.
	EXPECT_INTERNAL_ERROR( empty.OnBandReady( Twk::CRect( 0, 0, 1, 1 ), nullptr ) );
}

} // namespace
