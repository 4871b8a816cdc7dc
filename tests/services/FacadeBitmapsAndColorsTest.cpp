// The facade's bitmap exchange and the colour of one region: bitmaps and
// packed DIBs in, byte counts of the bitmaps out, and GetRegionColor's
// black-white majority, row sampling, cluster choice and clipping.
#include "image/bitmaps/BitmapFromImage.h"
#include "image/document/ImageModification.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/services/FacadeBitmaps.h"
#include "image/services/RegionColor.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/bitmaps/BitmapFixtures.h"
#include "tests/support/TestSupport.h"

#include "platform/windows/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace BitmapFixtures;
using Twk::CPtr;
using Twk::CRect;

CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// Builds a region from a rectangle whose right and bottom edges are exclusive: CRect( 2, 1, 5, 4 )
// covers columns 2 to 4 and rows 1 to 3, nine pixels.
CPtr<Image::IRegion> RectRegion( const CRect& rect )
{
	CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	return region;
}

// A global block holding the bytes, freed at the end of the test.
class CGlobalBlock {
public:
	// Movable memory is known by a handle and not by an address, so it has to be locked for the
	// copy. It is unlocked again at once, which leaves the code under test to lock it itself.
	explicit CGlobalBlock( const std::vector<uint8_t>& bytes ) : block( Win::GlobalAlloc( Win::GMEM_MOVEABLE, bytes.size() ) )
	{
		std::memcpy( Win::GlobalLock( block ), bytes.data(), bytes.size() );
		Win::GlobalUnlock( block );
	}
	~CGlobalBlock() { Win::GlobalFree( block ); }
	// The handle still belongs to this object, so the block has to outlive the calls that read it,
	// and the receiver must not free it.
	Win::HGLOBAL Get() const { return block; }

private:
	Win::HGLOBAL block;
};

// A packed 24-bit DIB of 2 x 1 pixels, red then blue; the header may claim more rows.
std::vector<uint8_t> PackedDib( int claimedHeight )
{
	// Zeroed fields matter here: a compression of 0 means plain uncompressed pixels, and no colour
	// table follows the header, so the row starts right after it.
	Win::BITMAPINFOHEADER header{};
	header.biSize = sizeof( header );
	header.biWidth = 2;
	header.biHeight = claimedHeight;
	header.biPlanes = 1;
	header.biBitCount = 24;
	// Pixels are stored blue, green, red, so 0, 0, 255 is red and 255, 0, 0 is blue. The six bytes
	// are padded to eight because DIB rows end on a four-byte boundary.
	const uint8_t row[8] = { 0, 0, 255, 255, 0, 0, 0, 0 };
	// Room for one row whatever height is claimed: 40 + 8 = 48 bytes. A claimed height of 2 would
	// need 56.
	std::vector<uint8_t> bytes( sizeof( header ) + sizeof( row ) );
	std::memcpy( bytes.data(), &header, sizeof( header ) );
	std::memcpy( bytes.data() + sizeof( header ), row, sizeof( row ) );
	return bytes;
}

// Sends a page of each colour type out through FillBitmap and reads it back through both forms of
// CreateImageFromBitmap, with two resolutions and with one that serves both directions.
TEST( FacadeBitmapsTest, BitmapsComeBackAsBlackWhiteOrRGBImages )
{
	const CPtr<Image::IImageServices> services = Services();
	// A gray page leaves as an 8-bit bitmap but comes back as a colour image; black-white keeps
	// its type.
	const struct {
		Image::TImageColorType Source;
		Image::TImageColorType Read;
	} cases[] = { { Image::ICT_BlackWhite, Image::ICT_BlackWhite }, { Image::ICT_Gray, Image::ICT_Color }, { Image::ICT_Color, Image::ICT_Color } };
	for( const auto& c : cases ) {
		const CPixels page = TestPage( c.Source, 21, 5, 3 );
		const CBitmapHolder bitmap( services->FillBitmap( FormatFixtures::MakeImage( page ).Ptr(), 0, nullptr ) );
		const CPtr<Image::IImage> two = services->CreateImageFromBitmap( bitmap.Get(), 200, 100 );
		const CPtr<Image::IImage> one = services->CreateImageFromBitmap( bitmap.Get(), 150 );
		EXPECT_EQ( two->GetColorType(), c.Read ) << c.Source;
		EXPECT_EQ( two->GetImageInfo()->GetVerticalResolution(), 100 );
		EXPECT_EQ( one->GetImageInfo()->GetVerticalResolution(), 150 );
		const CPixels back = FormatFixtures::ReadPixels( two.Ptr() );
		if( c.Source == Image::ICT_BlackWhite ) {
			EXPECT_EQ( back.Bytes, page.Bytes );
		} else if( c.Source == Image::ICT_Gray ) {
			// Gray pages count ink, where 0 is white, while colour bytes count light. An ink of 40
			// thus comes back as 215.
			EXPECT_EQ( back.Bytes[0], 255 - page.Bytes[0] );
		}
	}
	EXPECT_INTERNAL_ERROR( services->CreateImageFromBitmap( nullptr, -1, 300 ) );
}

// Reads a DIB from a global block, checks the pixels and both resolutions, then tries a header
// that asks for more than the block holds, negative resolutions and a null handle.
TEST( FacadeBitmapsTest, PackedDibsAreReadWithinTheirBlock )
{
	const CPtr<Image::IImageServices> services = Services();
	const CGlobalBlock good( PackedDib( 1 ) );
	const CPtr<Image::IImage> image = services->CreateImageFromDIB( good.Get(), 96, 72 );
	const CPixels pixels = FormatFixtures::ReadPixels( image.Ptr() );
	// The bytes keep their blue, green, red order, and the two padding bytes of the DIB row are
	// gone.
	EXPECT_EQ( pixels.Bytes, ( std::vector<uint8_t>{ 0, 0, 255, 255, 0, 0 } ) );
	EXPECT_EQ( pixels.XResolution, 96 );
	EXPECT_EQ( pixels.YResolution, 72 );
	EXPECT_EQ( services->CreateImageFromDIB( good.Get(), 120 )->GetImageInfo()->GetVerticalResolution(), 120 );
	// A header that claims a second row the block does not hold.
	const CGlobalBlock claimsMore( PackedDib( 2 ) );
	EXPECT_CHECK_ERROR( services->CreateImageFromDIB( claimsMore.Get(), 96 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	EXPECT_INTERNAL_ERROR( services->CreateImageFromDIB( good.Get(), -1 ) );
	EXPECT_INTERNAL_ERROR( services->CreateImageFromDIB( good.Get(), 96, -1 ) );
	EXPECT_INTERNAL_ERROR( services->CreateImageFromDIB( nullptr, 96 ) );
	// The DIB is read by way of the BMP format from the given list. With an empty list there is
	// nothing to read it with, and that has an error of its own.
	const CPtr<Image::CFileFormats> none( new Image::CFileFormats );
	EXPECT_CHECK_ERROR( Image::CreateImageFromGlobalDIB( none.Ptr(), good.Get(), 96, 96, true ), Image::ERR_IMAGE_BMP_FORMAT_UNAVAILABE );
}

// Each row is rounded up to four bytes before it is multiplied by the height. Ten pixels of 24
// bits take 30 bytes, so 32 per row and 96 for three rows.
TEST( FacadeBitmapsTest, DataSizesCountWholeWordRows )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IImage> rgb = services->CreateRGBMemoryImage( 10, 3, 300, 4 );
	EXPECT_EQ( services->GetBitmapDataSize( rgb.Ptr(), false ), 96 );
	// The flag asks for 16 bits per colour pixel: 10 * 2 = 20 bytes, already a multiple of four,
	// times 3 rows.
	EXPECT_EQ( services->GetBitmapDataSize( rgb.Ptr(), true ), 60 );
	// One pixel past a 32-bit word costs a whole further word: 33 pixels take 8 bytes per row. The
	// gray image below has rows of 5 bytes rounded to 8, and the 16-bit flag does not change that.
	EXPECT_EQ( services->GetBitmapDataSize( services->CreateBWMemoryImage( 33, 2, 300 ).Ptr(), false ), 16 );
	EXPECT_EQ( services->GetBitmapDataSize( services->CreateGrayMemoryImage( 5, 2, 300, 4 ).Ptr(), true ), 16 );
	EXPECT_INTERNAL_ERROR( services->GetBitmapDataSize( nullptr, false ) );
	// The largest page of 24 bits holds 3.2 GB, more than the int result.
	EXPECT_CHECK_ERROR( Image::GetBitmapByteCount( 24, 32512, 32512 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// At one bit the same page takes 32512 / 8 = 4064 bytes per row, about 132 MB in all, and fits
	// the int.
	EXPECT_EQ( Image::GetBitmapByteCount( 1, 32512, 32512 ), 4064 * 32512 );
}

// Checks the size computed from the image, the modification and the options against numbers worked
// out by hand. The size after cut and scale is rounded up first, then the row is rounded up to
// four bytes.
TEST( FacadeBitmapsTest, PredictedSizesFollowCutScaleAndOptions )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IImage> bw = services->CreateBWMemoryImage( 100, 40, 300 );
	const CPtr<Image::IImage> gray = services->CreateGrayMemoryImage( 100, 40, 300, 4 );
	const CPtr<Image::IImage> rgb = services->CreateRGBMemoryImage( 10, 3, 300, 4 );
	const CPtr<Image::CImageModification> quarter( new Image::CImageModification );
	quarter->SetScale( Twk::rational( 1, 4 ) );
	// A cut of 33 x 7 scaled by 3 / 2: 50 x 11 after rounding up.
	const CPtr<Image::CImageModification> cut( new Image::CImageModification );
	cut->GetCutRegion()->AssignRect( CRect( 5, 2, 38, 9 ) );
	cut->SetScale( Twk::rational( 3, 2 ) );
	// CBO_ReduceInGray acts when black-white is scaled down: 100 / 4 = 25 pixels at 8 bits give
	// rows of 28 bytes. Unscaled, or enlarged to 50 pixels, the page stays at one bit, with rows
	// of 16 and 8 bytes. CBO_Rgb16 leaves gray at 8 bits, so the quarter page again has rows of
	// 28.
	const struct {
		Image::IImage* Image;
		Image::IImageModification* Modification;
		uint32_t Options;
		int Bytes;
	} cases[] = {
		{ bw.Ptr(), nullptr, 0, 16 * 40 },
		{ bw.Ptr(), nullptr, Image::CBO_ReduceInGray, 16 * 40 },
		{ bw.Ptr(), quarter.Ptr(), 0, 4 * 10 },
		{ bw.Ptr(), quarter.Ptr(), Image::CBO_ReduceInGray, 28 * 10 },
		{ bw.Ptr(), cut.Ptr(), Image::CBO_ReduceInGray, 8 * 11 },
		{ gray.Ptr(), cut.Ptr(), 0, 52 * 11 },
		{ gray.Ptr(), quarter.Ptr(), Image::CBO_Rgb16, 28 * 10 },
		{ rgb.Ptr(), nullptr, 0, 32 * 3 },
		{ rgb.Ptr(), nullptr, Image::CBO_Rgb16, 20 * 3 },
		// Counted in gray although CreateBitmap writes colour without a modification.
		{ rgb.Ptr(), nullptr, Image::CBO_ToGray | Image::CBO_Rgb16, 12 * 3 },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( services->GetBitmapDataSize( c.Image, c.Modification, c.Options ), c.Bytes ) << c.Bytes;
	}
	EXPECT_INTERNAL_ERROR( services->GetBitmapDataSize( nullptr, nullptr, 0 ) );
}

// In band mode the result is null and the bitmaps reach the caller through the callback. The 40
// rows are split into bands of 16, 16 and 8.
TEST( FacadeBitmapsTest, BandModeHandsBandsToTheCallback )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( TestPage( Image::ICT_Gray, 9, 40, 5 ) );
	CBandCollector collector;
	EXPECT_EQ( services->FillBitmapEx( image.Ptr(), 0, true, &collector ), nullptr );
	// A fatal check, because the lines below index the bands and would read past the end if there
	// were fewer.
	ASSERT_EQ( collector.bands.size(), 3u );
	EXPECT_EQ( collector.bands[0].Rect, CRect( 0, 0, 9, 16 ) );
	EXPECT_EQ( collector.bands[2].Rect, CRect( 0, 32, 9, 40 ) );
	// A callback is required in band mode; without band mode null is accepted, as the next call
	// shows.
	EXPECT_INTERNAL_ERROR( services->FillBitmapEx( image.Ptr(), 0, true, nullptr ) );
	const CBitmapHolder whole( services->FillBitmapEx( image.Ptr(), 0, false, nullptr ) );
	EXPECT_EQ( Describe( whole.Get() ).Header.biBitCount, 8 );
}

// Every row of two bitmaps, byte for byte.
void ExpectSameRows( Win::HBITMAP first, Win::HBITMAP second )
{
	// The sizes are checked fatally because the loop reads the rows of both bitmaps up to the
	// height of the first. A fatal failure leaves this helper but not the test that called it.
	const CDib a = Describe( first );
	const CDib b = Describe( second );
	ASSERT_EQ( a.Width, b.Width );
	ASSERT_EQ( a.Height, b.Height );
	ASSERT_EQ( a.Header.biBitCount, b.Header.biBitCount );
	for( int y = 0; y < a.Height; y++ ) {
		EXPECT_EQ( a.RowBytes( y ), b.RowBytes( y ) ) << y;
	}
}

// Compares CreateBitmap with the same steps done by hand, then its real size with the predicted
// one, and last its band mode. Cut and scale come from the modification, the bit depth from the
// image type and the options.
TEST( FacadeBitmapsTest, CreateBitmapConvertsTheModifiedImage )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IImage> bw = FormatFixtures::MakeImage( TestPage( Image::ICT_BlackWhite, 64, 40, 8 ) );
	const CPtr<Image::IImage> gray = FormatFixtures::MakeImage( TestPage( Image::ICT_Gray, 30, 20, 9 ) );
	const CPtr<Image::IImage> rgb = FormatFixtures::MakeImage( TestPage( Image::ICT_Color, 30, 20, 10 ) );
	const CPtr<Image::CImageModification> quarter( new Image::CImageModification );
	quarter->SetScale( Twk::rational( 1, 4 ) );
	// The same method number is passed to StretchImageByFactor below; with different methods the
	// two bitmaps could differ in their pixels.
	quarter->SetStretchMethod( 1 );
	const CPtr<Image::CImageModification> cut( new Image::CImageModification );
	// The cut is 17 x 15 pixels. Scaled by 3 / 2 that is 25.5 x 22.5, rounded up to 26 x 23, the
	// size the bands at the end of the test add up to.
	cut->GetCutRegion()->AssignRect( CRect( 3, 2, 20, 17 ) );
	cut->SetScale( Twk::rational( 3, 2 ) );

	// A black-white page scaled down in gray: 8 bits, the gray page scaled.
	const CBitmapHolder reduced( services->CreateBitmap( bw.Ptr(), nullptr, quarter.Ptr(), Image::CBO_ReduceInGray, nullptr ) );
	const CDib reducedDib = Describe( reduced.Get() );
	EXPECT_EQ( reducedDib.Header.biBitCount, 8 );
	EXPECT_EQ( reducedDib.Width, 16 );
	EXPECT_EQ( reducedDib.Height, 10 );
	EXPECT_FALSE( reducedDib.TopDown() );
	const CPtr<Image::IImage> grayPage = Image::ConvertColorityToGray( bw.Ptr(), nullptr );
	// The order matters: the page becomes gray first and is scaled afterwards, so black and white
	// pixels can blend into tones between them.
	const CBitmapHolder manual( services->FillBitmap( Image::StretchImageByFactor( grayPage.Ptr(), 0.25, 1, nullptr ).Ptr(), 0, nullptr ) );
	ExpectSameRows( reduced.Get(), manual.Get() );
	// Without the option the page stays black-white.
	const CBitmapHolder oneBit( services->CreateBitmap( bw.Ptr(), nullptr, quarter.Ptr(), 0, nullptr ) );
	EXPECT_EQ( Describe( oneBit.Get() ).Header.biBitCount, 1 );
	EXPECT_EQ( Describe( oneBit.Get() ).Width, 16 );
	// Without a modification the image itself, whatever the options 1 and 8.
	const CBitmapHolder plain( services->CreateBitmap( rgb.Ptr(), nullptr, nullptr, Image::CBO_ToGray, nullptr ) );
	const CBitmapHolder filled( services->FillBitmap( rgb.Ptr(), 0, nullptr ) );
	// CBO_ToGray has no effect when there is no modification: the rows are those of the colour
	// image.
	ExpectSameRows( plain.Get(), filled.Get() );

	// The predicted size is what CreateBitmap writes.
	const struct {
		Image::IImage* Image;
		Image::IImageModification* Modification;
		uint32_t Options;
	} cases[] = {
		{ bw.Ptr(), quarter.Ptr(), 0 },
		{ bw.Ptr(), quarter.Ptr(), Image::CBO_ReduceInGray },
		{ bw.Ptr(), cut.Ptr(), Image::CBO_ReduceInGray },
		{ gray.Ptr(), cut.Ptr(), Image::CBO_Rgb16 },
		{ rgb.Ptr(), cut.Ptr(), 0 },
		{ rgb.Ptr(), cut.Ptr(), Image::CBO_Rgb16 },
		{ rgb.Ptr(), cut.Ptr(), Image::CBO_ToGray },
		{ rgb.Ptr(), quarter.Ptr(), Image::CBO_ToGray | Image::CBO_Rgb16 },
		{ rgb.Ptr(), nullptr, Image::CBO_Rgb16 },
	};
	// The prediction must equal stride times height of the real bitmap. The gray cut gives 28 * 23
	// = 644 bytes, the colour one 80 * 23 = 1840, since 26 * 3 = 78 is rounded to 80. A colour
	// image with CBO_ToGray | CBO_Rgb16 and no modification would not fit this list, as its size
	// is counted in gray.
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Image->GetColorType() << " " << ( c.Modification != nullptr ) << " " << c.Options );
		const CBitmapHolder bitmap( services->CreateBitmap( c.Image, nullptr, c.Modification, c.Options, nullptr ) );
		const CDib dib = Describe( bitmap.Get() );
		EXPECT_EQ( services->GetBitmapDataSize( c.Image, c.Modification, c.Options ), dib.Stride * dib.Height );
	}

	// Band mode hands 16-row bottom-up bands to the callback and returns null.
	CBandCollector collector;
	EXPECT_EQ( services->CreateBitmap( gray.Ptr(), nullptr, cut.Ptr(), Image::CBO_BandMode, &collector ), nullptr );
	ASSERT_EQ( collector.bands.size(), 2u );
	// Band rectangles are in the coordinates of the scaled result and not of the source. The
	// second band holds the 7 rows left over from 23.
	EXPECT_EQ( collector.bands[0].Rect, CRect( 0, 0, 26, 16 ) );
	EXPECT_EQ( collector.bands[1].Rect, CRect( 0, 16, 26, 23 ) );
	EXPECT_FALSE( Describe( collector.bands[0].Bitmap ).TopDown() );
	EXPECT_INTERNAL_ERROR( services->CreateBitmap( gray.Ptr(), nullptr, cut.Ptr(), Image::CBO_BandMode, nullptr ) );
	EXPECT_INTERNAL_ERROR( services->CreateBitmap( nullptr, nullptr, nullptr, 0, nullptr ) );
}

TEST( RegionColorTest, EmptyRegionsAndEmptyClipsAreNeutral )
{
	const CPtr<Image::IImage> gray = Services()->CreateGrayMemoryImage( 20, 10, 300, 4 );
	// The answer when no pixel is left to look at: a middle tone instead of an error.
	const Image::CBlankImageColor neutral{ { 127, 127, 127 }, 128, 0, 0x007F7F7F };
	EXPECT_EQ( Services()->GetRegionColor( gray.Ptr(), false, Image::CreateObject<Image::IRegion>( u"Image.Region" ).Ptr() ), neutral );
	// The region starts at column 20, one past the last column of the image, so it is not empty
	// itself but its clip is. The next one ends at (0, 0), exclusive, just before the first pixel.
	EXPECT_EQ( Services()->GetRegionColor( gray.Ptr(), false, RectRegion( CRect( 20, 0, 30, 5 ) ).Ptr() ), neutral );
	EXPECT_EQ( Services()->GetRegionColor( gray.Ptr(), false, RectRegion( CRect( -5, -5, 0, 0 ) ).Ptr() ), neutral );
	EXPECT_INTERNAL_ERROR( Services()->GetRegionColor( nullptr, false, nullptr ) );
}

// Black has to exceed half the area, rounded up, for the answer to be black. The counts 5 and 6
// lie on either side of that limit.
TEST( RegionColorTest, BlackWhiteImagesTakeTheMajority )
{
	// A 3 x 3 region (area 9) with 5 or 6 black pixels; (9 + 1) / 2 = 5 is still white.
	const struct {
		int Black;
		bool White;
	} cases[] = { { 0, true }, { 5, true }, { 6, false }, { 9, false } };
	const CPtr<Image::IRegion> square = RectRegion( CRect( 2, 1, 5, 4 ) );
	for( const auto& c : cases ) {
		CPixels page( 8, 6, Image::ICT_BlackWhite );
		page.XResolution = page.YResolution = 300;
		for( int i = 0; i < c.Black; i++ ) {
			// Fills the square row by row: i = 4 gives row 2, column 3, the centre. With nine
			// pixels the whole square is black.
			page.Row( 1 + i / 3 )[2 + i % 3] = 1;
		}
		// Black outside the region does not count.
		page.Row( 5 )[7] = 1;
		// The extra pixel would show if it were counted: with five black pixels in the square it
		// would make six and turn the answer from white to black.
		const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
		const Image::CBlankImageColor color = Services()->GetRegionColor( image.Ptr(), false, square.Ptr() );
		EXPECT_EQ( color, c.White ? Image::WhiteBlankImageColor : Image::BlankImageColorFromGray( 255 ) ) << c.Black;
		EXPECT_EQ( color.BlackWhite, c.White ? 1u : 0u );
	}
	// The whole image: 9 black of 48 is mostly white; a region past the image is clipped to it.
	CPixels page( 8, 6, Image::ICT_BlackWhite );
	page.XResolution = page.YResolution = 300;
	// Rows 4 and 5 turn black, 16 of the 48 pixels. The limit for the whole image is 24, so it is
	// still white.
	std::fill( page.Row( 4 ), page.Row( 6 ), 1 );
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
	EXPECT_EQ( Services()->GetRegionColor( image.Ptr(), true, nullptr ), Image::WhiteBlankImageColor );
	// Clipping leaves 8 x 2 pixels, all of them black, so the gray value is full ink. Counted
	// against the unclipped 20 x 16 area, 16 black pixels would be far too few.
	EXPECT_EQ( Services()->GetRegionColor( image.Ptr(), true, RectRegion( CRect( 0, 4, 20, 20 ) ).Ptr() ).Gray, 255 );
}

// Checks which rows are sampled, apart from any image. A range no longer than the window is read
// whole; a longer one is read in eleven bands spread from its top to its bottom.
TEST( RegionColorTest, RowPlansSampleElevenBandsOfTallRanges )
{
	// 300 dpi, 1000 rows: a window of 900 rows gives bands of 81 rows every 91 rows.
	const Twk::CArray<std::pair<int, int>> plan = Image::GetRegionColorRowPlan( 0, 1000, 300, false );
	ASSERT_EQ( plan.size(), 11u );
	for( int i = 0; i < 10; i++ ) {
		// The first band covers rows 0 to 80 and the next starts at 91, so ten rows are skipped
		// between bands.
		EXPECT_EQ( plan[i], std::make_pair( 91 * i, 91 * i + 81 ) ) << i;
	}
	// The last band runs to the end of the range and takes up the rounding: 90 rows instead of 81.
	EXPECT_EQ( plan[10], std::make_pair( 910, 1000 ) );
	// Four ways to get a single band: a range shorter than the window, the flag for all rows, and
	// ranges exactly as long as the window, 300 rows without a resolution and 900 at 300 dpi.
	const struct {
		int Top;
		int Bottom;
		int Resolution;
		bool AllRows;
	} whole[] = { { 0, 100, 300, false }, { 0, 1000, 300, true }, { 50, 350, 0, false }, { 0, 900, 300, false } };
	for( const auto& c : whole ) {
		EXPECT_EQ( Image::GetRegionColorRowPlan( c.Top, c.Bottom, c.Resolution, c.AllRows ),
			( Twk::CArray<std::pair<int, int>>{ { c.Top, c.Bottom } } ) ) << c.Bottom;
	}
	// Without a resolution the window is 300 rows, at least a tenth of the range.
	const Twk::CArray<std::pair<int, int>> offset = Image::GetRegionColorRowPlan( 100, 20100, 0, false );
	ASSERT_EQ( offset.size(), 11u );
	// The range has 20000 rows, and a tenth of it, 2000, is more than 300. A band is 2000 / 11 =
	// 181 rows, so the first runs from 100 to 281, counted from the top of the range and not from
	// 0.
	EXPECT_EQ( offset[0], std::make_pair( 100, 100 + 2000 / 11 ) );
	EXPECT_EQ( offset[10].second, 20100 );
}

// The answer is the tone of the cluster with the most pixels, not an average. An average of the
// first page would give 80, a tone that does not occur in it.
TEST( RegionColorTest, GrayRegionsTakeTheLargestCluster )
{
	// Ink 40 on three quarters, ink 200 on a quarter: the light cluster wins.
	CPixels page( 40, 40, Image::ICT_Gray );
	page.XResolution = page.YResolution = 300;
	for( int y = 0; y < 40; y++ ) {
		std::fill( page.Row( y ), page.Row( y ) + 40, y < 30 ? 40 : 200 );
	}
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( page );
	// Ink 40 fills 30 of the 40 rows, 1200 pixels against 400.
	EXPECT_EQ( Services()->GetRegionColor( image.Ptr(), true, nullptr ), Image::BlankImageColorFromGray( 40 ) );
	// Inside a region of the dark rows only, and one past the image clipped to them.
	EXPECT_EQ( Services()->GetRegionColor( image.Ptr(), false, RectRegion( CRect( 0, 30, 40, 40 ) ).Ptr() ).Gray, 200 );
	EXPECT_EQ( Services()->GetRegionColor( image.Ptr(), false, RectRegion( CRect( 10, 32, 90, 90 ) ).Ptr() ).Gray, 200 );
	// Equal halves: the first cluster, the lighter one.
	for( int y = 0; y < 40; y++ ) {
		// Both tones now cover 800 pixels, so the size of the clusters can't decide and their
		// order does.
		std::fill( page.Row( y ), page.Row( y ) + 40, y < 20 ? 60 : 180 );
	}
	const CPtr<Image::IImage> halves = FormatFixtures::MakeImage( page );
	EXPECT_EQ( Services()->GetRegionColor( halves.Ptr(), true, nullptr ).Gray, 60 );
	// A colour image goes through its gray form: pure blue is dark ink.
	CPixels colour( 4, 4, Image::ICT_Color );
	colour.XResolution = colour.YResolution = 300;
	// Steps from pixel to pixel and sets the first of the three bytes, which is blue.
	for( size_t i = 0; i < colour.Bytes.size(); i += 3 ) {
		colour.Bytes[i] = 255;
	}
	const Image::CBlankImageColor blue = Services()->GetRegionColor( FormatFixtures::MakeImage( colour ).Ptr(), true, nullptr );
	// Blue adds little to brightness, so little light means much ink. The bound leaves room for
	// the exact weights of the conversion.
	EXPECT_GT( blue.Gray, 200 );
	// The result is built from the gray value alone, so the answer for a blue page is a dark gray
	// and not blue.
	EXPECT_EQ( blue, Image::BlankImageColorFromGray( blue.Gray ) );
}

} // namespace
